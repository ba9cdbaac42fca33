// The object model: reference counts, type ids, finalisers, constant strings, and misuse that
// the platform would crash on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cf/cf_sim.h"

namespace {

// An object of a type registered as the IOKit stand-in registers its own.
struct Thing {
  // Must stay the first member: the object calls work on the address of this header, and the
  // finaliser casts that address back to Thing.
  cfsim_object header;
  int payload;
};

// Atomic because the release that finalises may happen on any thread. It is never reset, so tests
// compare it with a value taken beforehand.
std::atomic<int> things_finalised{0};

void finalize_thing(cfsim_object* object) {
  things_finalised += 1;
  // The finaliser frees the memory itself, matching the new in make_thing, so nothing may touch
  // the object after its last release.
  delete reinterpret_cast<Thing*>(object);
}

CFTypeID thing_type() {
  // Registering the same name and finaliser again gives back the first id, so this can be called
  // for every object without caching.
  return cfsim_register_type("TestThing", finalize_thing);
}

// The new object carries one reference, which belongs to the caller and is given up with
// CFRelease.
Thing* make_thing() {
  auto* thing = new Thing{{}, 42};
  cfsim_init_object(&thing->header, thing_type());
  return thing;
}

TEST(Objects, LastReleaseFinalises) {
  // Live objects are counted for the whole process, so only the difference from this start means
  // anything. The references go 1, 2, 1, 0, and the count drops only at 0.
  long start = cfsim_live_objects();
  CFNumberRef number = cfsim_number_create(7);
  EXPECT_EQ(cfsim_live_objects(), start + 1);
  EXPECT_EQ(CFRetain(number), number);
  CFRelease(number);
  EXPECT_EQ(cfsim_live_objects(), start + 1);
  CFRelease(number);
  EXPECT_EQ(cfsim_live_objects(), start);
}

TEST(Objects, RegisteredTypeKeepsItsIdAndIsFinalisedOnce) {
  CFTypeID type = thing_type();
  EXPECT_EQ(cfsim_register_type("TestThing", finalize_thing), type);
  EXPECT_NE(type, CFStringGetTypeID());
  EXPECT_NE(type, CFNumberGetTypeID());
  long start = cfsim_live_objects();
  int finalised_before = things_finalised;
  Thing* thing = make_thing();
  EXPECT_EQ(CFGetTypeID(thing), type);
  EXPECT_EQ(cfsim_live_objects(), start + 1);
  CFRetain(thing);
  CFRelease(thing);
  EXPECT_EQ(things_finalised, finalised_before);
  CFRelease(thing);
  EXPECT_EQ(things_finalised, finalised_before + 1);
  EXPECT_EQ(cfsim_live_objects(), start);
}

TEST(Objects, ConcurrentRetainAndReleaseFinaliseExactlyOnce) {
  int finalised_before = things_finalised;
  Thing* thing = make_thing();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([thing] {
      // Eight threads make 160000 balanced pairs. The test's own reference keeps the count at 1 or
      // more throughout, so a lost update would show as an early finalisation or as none at the
      // last release.
      for (int i = 0; i < 20000; ++i) {
        CFRetain(thing);
        CFRelease(thing);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(things_finalised, finalised_before);
  CFRelease(thing);
  EXPECT_EQ(things_finalised, finalised_before + 1);
}

TEST(Objects, ConstantStringsAreInternedAndIgnoreRetainAndRelease) {
  long start = cfsim_live_objects();
  CFStringRef first = CFSTR("VendorID");
  EXPECT_EQ(CFSTR("VendorID"), first);
  EXPECT_NE(CFSTR("ProductID"), first);
  EXPECT_EQ(CFGetTypeID(first), CFStringGetTypeID());
  // Three releases with no retain would destroy a counted object, yet the string is still used
  // below. Constants do not enter the live count either, even when this test is the first to make
  // them.
  for (int i = 0; i < 3; ++i) CFRelease(first);
  CFRetain(first);
  EXPECT_EQ(CFStringGetLength(first), 8);
  EXPECT_EQ(cfsim_live_objects(), start);
}

TEST(Objects, DefaultModeIsAConstantString) {
  EXPECT_EQ(CFGetTypeID(kCFRunLoopDefaultMode), CFStringGetTypeID());
  EXPECT_EQ(kCFRunLoopDefaultMode, CFSTR("kCFRunLoopDefaultMode"));
}

// Calls the platform crashes on end the process with a line naming the call.
TEST(ObjectsDeathTest, MisuseEndsTheProcess) {
  // This style runs the test binary afresh for each death check instead of only forking, so
  // threads started by earlier tests cannot disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CFRelease(nullptr), "CFRelease: null object");
  EXPECT_DEATH(CFRetain(nullptr), "CFRetain: null object");
  EXPECT_DEATH(CFGetTypeID(nullptr), "CFGetTypeID: null object");
  // The statement runs in the child process, so the number made here never adds to this process's
  // live count.
  EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(cfsim_number_create(1))),
               "CFStringGetLength: object of the wrong type");
}

}  // namespace
