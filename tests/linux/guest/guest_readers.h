// The readers that both guest tests make through /dev/uhid: the Linux one against hidraw, the
// Wine one against Wine's HID stack over the same kernel.
#ifndef ORBELIN_TESTS_LINUX_GUEST_GUEST_READERS_H
#define ORBELIN_TESTS_LINUX_GUEST_GUEST_READERS_H

#include <stdint.h>

#include "tests/linux/descriptors.h"
#include "uhid_device.h"

constexpr uint32_t kReaderVendor = 0x0ACD;
constexpr uint32_t kAugusta = 0x3820;
constexpr uint32_t kVp3350NonSred = 0x4651;

// Vendor collection with report ids 1 (data) and 3 (feature), then a keyboard collection.
inline UhidSpec ReaderWithIds() {
  return {"Orbelin Devices Augusta",       "SN-A", 0x03, kReaderVendor, kAugusta,
          test_descriptors::kReaderWithIds};
}
// One vendor collection without report ids.
inline UhidSpec ReaderWithoutIds() {
  return {"Virtual VP3350",
          "",
          0x03,
          kReaderVendor,
          kVp3350NonSred,
          test_descriptors::kReaderWithoutIds};
}

#endif  // ORBELIN_TESTS_LINUX_GUEST_GUEST_READERS_H
