// Stand-in for the CoreFoundation subset the macOS HID backend calls, on machines without it.
// Declares only what the backend uses, with the names, argument lists and results it relies on.
// C linkage, so the backend's code is the same here as against the platform.
#ifndef ORBELIN_SIM_CF_CF_H
#define ORBELIN_SIM_CF_CF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef double CFTimeInterval;
typedef UInt32 CFStringEncoding;
typedef CFIndex CFNumberType;
typedef CFIndex CFOptionFlags;

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFSet* CFSetRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range = {location, length};
  return range;
}

// The default allocator; the stand-in has only one.
extern const CFAllocatorRef kCFAllocatorDefault;

enum {
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF32LE = 0x1c000100,
};

enum {
  kCFNumberSInt32Type = 3,
};

// Results of CFRunLoopRunInMode.
enum {
  kCFRunLoopRunFinished = 1,       // the mode has no source or scheduled object left
  kCFRunLoopRunStopped = 2,        // CFRunLoopStop was called
  kCFRunLoopRunTimedOut = 3,       // the time passed
  kCFRunLoopRunHandledSource = 4,  // a source was handled and the caller asked to return then
};
typedef SInt32 CFRunLoopRunResult;

// A version-0 source: `perform` runs on the run loop's own thread after the source was signalled
// and the loop runs in one of the source's modes. Only version 0 is supported.
typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
  Boolean (*equal)(const void* info1, const void* info2);
  CFHashCode (*hash)(const void* info);
  void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
  void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
  void (*perform)(void* info);
} CFRunLoopSourceContext;

extern const CFStringRef kCFRunLoopDefaultMode;

// Objects: reference counted; CFRelease of the last reference frees the object.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

// Strings hold UTF-16 code units, as on the platform: lengths and ranges count code units.
CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef theString);
// Converts the code units in `range` into `buffer` (at most maxBufLen bytes; a NULL buffer only
// measures). Returns the number of code units converted; *usedBufLen gets the bytes written.
// A unit that cannot be converted becomes `lossByte` (0: the conversion stops there).
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen);
// A constant string for a literal: never freed, CFRelease on it does nothing.
CFStringRef __CFStringMakeConstantString(const char* cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

CFIndex CFSetGetCount(CFSetRef theSet);
void CFSetGetValues(CFSetRef theSet, const void** values);

// Run loops: one per thread, made on first use. CFRunLoopGetMain is the process's first thread's.
CFRunLoopRef CFRunLoopGetCurrent(void);
CFRunLoopRef CFRunLoopGetMain(void);
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_SIM_CF_CF_H
