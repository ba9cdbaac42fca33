// Enumeration records built by hand, for what the macOS backend never gives: absent strings and
// paths, and interface numbers other than -1. The strings are borrowed, never freed.
#ifndef ORBELIN_TESTS_READERS_ENTRIES_H
#define ORBELIN_TESTS_READERS_ENTRIES_H

#include <stdint.h>

#include <vector>

#include "hid.h"

inline hid_device_info Entry(const char* path, uint16_t vendor_id, uint16_t product_id,
                             uint16_t usage_page, uint16_t usage, int interface_number = -1) {
  hid_device_info e{};
  e.path = const_cast<char*>(path);
  e.vendor_id = vendor_id;
  e.product_id = product_id;
  e.usage_page = usage_page;
  e.usage = usage;
  e.interface_number = interface_number;
  return e;
}

// Links the records in vector order and returns the head (NULL for none). The vector must not
// change size afterwards.
inline hid_device_info* Linked(std::vector<hid_device_info>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
  }
  return entries.empty() ? nullptr : &entries[0];
}

#endif  // ORBELIN_TESTS_READERS_ENTRIES_H
