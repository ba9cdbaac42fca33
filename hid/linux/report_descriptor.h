// The part of a HID report descriptor that the backend needs: its top-level collections (usage
// page and usage of each) and which collection each numbered input report belongs to. The kernel
// gives one hidraw node per device, so these are what splits a node into one record per
// collection and routes the node's input reports to the collection's handle.
#ifndef ORBELIN_HID_LINUX_REPORT_DESCRIPTOR_H
#define ORBELIN_HID_LINUX_REPORT_DESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace hid_linux {

struct TopCollection {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};

struct ReportLayout {
  std::vector<TopCollection> collections;  // in descriptor order
  bool uses_report_ids = false;            // any Report ID item: every report starts with its id
  int input_owner[256];                    // collection index of each input report id; -1: none
  ReportLayout();
};

// Parses `size` bytes of a report descriptor into `layout`. False when the descriptor is cut
// short or malformed; `layout` then holds what was read before the fault.
bool parse_report_descriptor(const uint8_t* data, size_t size, ReportLayout* layout);

// Index of the collection that an input report read from the node belongs to, or -1. Reports
// of a device without report ids, and every report of a descriptor without collections, belong
// to collection 0.
int collection_of_input(const ReportLayout& layout, const uint8_t* report, size_t length);

}  // namespace hid_linux

#endif  // ORBELIN_HID_LINUX_REPORT_DESCRIPTOR_H
