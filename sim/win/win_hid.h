// The Windows stand-in: the subset of the kernel's handles and overlapped I/O, SetupAPI and
// hid.dll that the Windows HID backend (hid/win) calls, with the platform's names and argument
// lists, over the device bus of sim/. Declared from the platform's documentation of these calls;
// only what the backend uses. Built on Linux only (on Windows the backend includes the SDK's
// headers instead).
#ifndef ORBELIN_SIM_WIN_WIN_HID_H
#define ORBELIN_SIM_WIN_WIN_HID_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Basic types, at the platform's sizes.
typedef int BOOL;
typedef unsigned char BOOLEAN;
// Fixed-width because `unsigned long` is 8 bytes on 64-bit Linux, while the platform's DWORD is 4.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef char CHAR;
// Not `wchar_t`, which is 4 bytes on Linux: get_string and FormatMessageW copy char16_t text into
// WCHAR buffers byte for byte.
typedef char16_t WCHAR;
typedef uintptr_t ULONG_PTR;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef DWORD* LPDWORD;
typedef int32_t NTSTATUS;
// `sim_module` stays an incomplete type, so a caller can compare and pass the handle but not look
// inside it.
typedef struct sim_module* HMODULE;
typedef intptr_t (*FARPROC)(void);

#define TRUE 1
#define FALSE 0
// All bits set, not null: SetupDiGetClassDevsA fails with this value, so a null test would miss
// the failure.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Must be tested before it is used as a duration: taken as milliseconds it would end after about
// 49.7 days.
#define INFINITE 0xFFFFFFFFu

// CreateFileA.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
// The same bit as GENERIC_WRITE, but for another argument of CreateFileA; the compiler will not
// notice a mix-up.
#define FILE_FLAG_OVERLAPPED 0x40000000u

// Waits.
#define WAIT_OBJECT_0 0x00000000u
// Also serves as an error code: GetOverlappedResultEx sets it as the last error, and
// FormatMessageW has a text for it.
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// The error codes these calls set.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_MR_MID_NOT_FOUND 317u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_NOT_FOUND 1168u
#define ERROR_TIMEOUT 1460u
#define ERROR_INVALID_USER_BUFFER 1784u

// 4 + 2 + 2 + 8 = 16 bytes with no padding, which lets is_hid_guid compare whole structs with
// memcmp.
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  unsigned char Data4[8];
} GUID;

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Internal is the request's status (STATUS_PENDING while it runs), InternalHigh its byte count.
typedef struct _OVERLAPPED {
  // Pointer-sized, while a status has 32 bits: result_of narrows it before comparing, so a
  // sign-extended negative status still matches.
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  // Must stay open until the request completes: check_event_unused_locked aborts the process for
  // the event of a pending one.
  HANDLE hEvent;
} OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

DWORD GetLastError(void);
BOOL CloseHandle(HANDLE object);
// Of the loaded modules only ntdll.dll, which exports nothing the stand-in knows unless it plays
// Wine (sim::win_play_wine): then its "wine_get_version".
HMODULE GetModuleHandleA(LPCSTR module_name);
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes_transferred,
                         BOOL wait);
// A time-out of 0 returns before finish_cancels_locked runs, so polling does not itself complete a
// held write's cancel; a longer time-out does.
BOOL GetOverlappedResultEx(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes_transferred,
                           DWORD milliseconds, BOOL alertable);
// Succeeds even when the calling thread has no read pending, where CancelIoEx would give
// ERROR_NOT_FOUND.
BOOL CancelIo(HANDLE file);
// A null `overlapped` chooses every request of the file. Reads complete inside the call; asking
// again for a write already being cancelled counts as nothing found.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

// The system's message text for an error code.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
// `size` counts WCHARs, and the result leaves out the final 0 but includes CR LF: "Access is
// denied." returns 19 and needs a size of 20.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPWSTR buffer, DWORD size, va_list* arguments);

// SetupAPI.
typedef PVOID HDEVINFO;
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_DEVICEINTERFACE 0x00000010u

typedef struct _SP_DEVICE_INTERFACE_DATA {
  // The caller sets this before enumerating; any other size is refused with
  // ERROR_INVALID_USER_BUFFER.
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  // Holds the index plus one, so it has meaning only with the set that filled it.
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA;
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  // The path runs on past the struct's end. A 10-character path needs 4 + 10 + 1 = 15 bytes, yet
  // cbSize must be the struct's padded size, 8.
  CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A;
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A* PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

typedef struct _SP_DEVINFO_DATA SP_DEVINFO_DATA;
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;
typedef void* HWND;

HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, LPCSTR enumerator, HWND parent, DWORD flags);
// Called with index 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS: a set of two paths gives it at
// index 2.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* guid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA data);
// Called twice: with a null `detail` and size 0 it fails with ERROR_INSUFFICIENT_BUFFER but stores
// the size for the second call.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                      LPDWORD required_size, PSP_DEVINFO_DATA device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// hid.dll.
typedef struct _HIDD_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
} HIDD_ATTRIBUTES;
typedef HIDD_ATTRIBUTES* PHIDD_ATTRIBUTES;

typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef struct _HIDP_CAPS {
  USHORT Usage;
  USHORT UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  // HidP_GetCaps zeroes the whole struct and fills only the usages and report lengths, so the
  // counts from here on read 0.
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} HIDP_CAPS;
typedef HIDP_CAPS* PHIDP_CAPS;

// Not zero, so a caller must compare with this constant instead of testing for 0.
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001)

void HidD_GetHidGuid(GUID* guid);
BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
// `buffer_length` is in bytes: a three-letter string needs (3 + 1) * 2 = 8, and 7 is refused.
BOOLEAN HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG buffer_length);
BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG buffer_length);
BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG buffer_length);
BOOLEAN HidD_GetIndexedString(HANDLE device, ULONG string_index, PVOID buffer, ULONG buffer_length);
// The result holds its own reference to the node, so HidP_GetCaps does not need the file any more.
// It lives until HidD_FreePreparsedData.
BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed_data);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed_data);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed_data, PHIDP_CAPS capabilities);
BOOLEAN HidD_SetFeature(HANDLE device, PVOID report_buffer, ULONG report_buffer_length);
// Each success uses up one queued answer. With a feature length of 9, a 5-byte answer fills bytes
// 1 to 5 and leaves 6 to 8 zero.
BOOLEAN HidD_GetFeature(HANDLE device, PVOID report_buffer, ULONG report_buffer_length);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_SIM_WIN_WIN_HID_H
