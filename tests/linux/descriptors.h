// Report descriptors of the test devices, shared by the parser's tests and the devices made
// through /dev/uhid in the guest, so both read the same bytes.
#ifndef ORBELIN_TESTS_LINUX_DESCRIPTORS_H
#define ORBELIN_TESTS_LINUX_DESCRIPTORS_H

#include <stdint.h>

#include <vector>

namespace test_descriptors {

// A card reader: a vendor-defined collection (page 0xFF00) with numbered input and output
// report 1 (63 data bytes) and feature report 3 (7 bytes), then a keyboard collection whose
// input report is number 2. The keyboard's own page (0x07) comes after its Collection item.
inline const std::vector<uint8_t> kReaderWithIds = {
    0x06, 0x00, 0xFF,                                            // Usage Page (0xFF00)
    0x09, 0x01,                                                  // Usage (1)
    0xA1, 0x01,                                                  // Collection (Application)
    0x85, 0x01,                                                  //   Report ID (1)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,        // 0..255, 8 bits, 63 of them
    0x09, 0x01, 0x81, 0x02,                                      // Usage (1), Input
    0x09, 0x01, 0x91, 0x02,                                      // Usage (1), Output
    0x85, 0x03, 0x95, 0x07,                                      // Report ID (3), 7 of them
    0x09, 0x01, 0xB1, 0x02,                                      // Usage (1), Feature
    0xC0,                                                        // End Collection
    0x05, 0x01,                                                  // Usage Page (Generic Desktop)
    0x09, 0x06,                                                  // Usage (Keyboard)
    0xA1, 0x01,                                                  // Collection (Application)
    0x85, 0x02,                                                  //   Report ID (2)
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,  // modifier keys
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //   Input (8 bits)
    0x19, 0x00, 0x29, 0x65, 0x25, 0x65, 0x75, 0x08, 0x95, 0x06,  // key codes
    0x81, 0x00,                                                  //   Input (6 bytes)
    0xC0,                                                        // End Collection
};

// A card reader without report ids: one vendor collection, 64-byte input, output and feature.
inline const std::vector<uint8_t> kReaderWithoutIds = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,              // Usage Page, Usage, Collection
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,  // 0..255, 8 bits, 64 of them
    0x09, 0x01, 0x81, 0x02,                                // Input
    0x09, 0x01, 0x91, 0x02,                                // Output
    0x09, 0x01, 0xB1, 0x02,                                // Feature
    0xC0,
};

// An ordinary boot keyboard: modifiers, a reserved byte, six key codes, and the LED output.
inline const std::vector<uint8_t> kKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,                          // Generic Desktop, Keyboard
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,  // modifier keys
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //   Input
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                          // reserved byte
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x75, 0x01,  // LEDs
    0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              //   Output and padding
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x25, 0x65, 0x95, 0x06, 0x75, 0x08,  // key codes
    0x81, 0x00,                                                              //   Input
    0xC0,
};

}  // namespace test_descriptors

#endif  // ORBELIN_TESTS_LINUX_DESCRIPTORS_H
