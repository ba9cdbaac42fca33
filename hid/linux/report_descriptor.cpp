/*
 * Walks a HID report descriptor item by item and records its top-level collections and the owner
 * of each input report id. The main loop decodes an item and passes it to the handler for its
 * type; the handlers share one Parser, where global state lasts until changed or popped and local
 * state ends at the next main item. Main items turn that state into layout entries, which
 * collection_of_input reads later to route reports. Parsing adds to the layout without clearing
 * it, so it expects a newly constructed one.
 */
#include "report_descriptor.h"

namespace hid_linux {
namespace {

// Item types and tags of the short items this parser looks at.
constexpr int kMain = 0, kGlobal = 1, kLocal = 2;
// Tags are unique only within a type: 0x8 is Input as a main item but Report ID as a global one.
constexpr int kInput = 0x8, kCollection = 0xA, kEndCollection = 0xC;
constexpr int kUsagePage = 0x0, kReportId = 0x8, kPush = 0xA, kPop = 0xB;
constexpr int kUsage = 0x0, kUsageMinimum = 0x1;
constexpr uint8_t kLongItem = 0xFE;
// Push without Pop can only come from a broken or hostile descriptor; bound what it costs.
constexpr size_t kMaxPushDepth = 32;

struct GlobalState {
  uint32_t usage_page = 0;
  uint32_t report_id = 0;
};

struct LocalState {
  bool has_usage = false;
  uint32_t usage = 0;
  bool extended = false;  // a 4-byte usage carries its own page in the high half
};

struct Parser {
  ReportLayout* layout;
  GlobalState global;
  std::vector<GlobalState> stack;
  LocalState local;
  int depth = 0;
  // Keeps its value after the collection closes, so it is meaningful only while depth is above 0.
  int top = -1;  // index of the top-level collection being read
};

uint32_t item_value(const uint8_t* p, size_t size) {
  uint32_t value = 0;
  // Little-endian: bytes 01 FF give 0xFF01, and an item without data gives 0.
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
  return value;
}

void open_collection(Parser& parser) {
  if (parser.depth++ > 0) return;
  TopCollection collection;
  // A 4-byte usage 0xFF000001 yields page 0xFF00 and usage 1 whatever the global page; a shorter
  // one takes the page in force at the collection item.
  uint32_t page = parser.local.extended ? parser.local.usage >> 16 : parser.global.usage_page;
  collection.usage_page = static_cast<uint16_t>(page);
  collection.usage = static_cast<uint16_t>(parser.local.usage);
  parser.layout->collections.push_back(collection);
  parser.top = static_cast<int>(parser.layout->collections.size()) - 1;
}

void main_item(Parser& parser, int tag) {
  if (tag == kCollection) {
    open_collection(parser);
  } else if (tag == kEndCollection) {
    // A surplus End Collection is ignored; a negative depth would make a nested collection look
    // top-level.
    if (parser.depth > 0) --parser.depth;
  } else if (tag == kInput && parser.depth > 0) {
    // The index stays within the table because global_item admits ids 1 to 255 only, and 0 stands
    // until one is set. The first collection to declare an id keeps it.
    int& owner = parser.layout->input_owner[parser.global.report_id];
    if (owner < 0) owner = parser.top;
  }
  // Reset after other main items too, so a field's usage cannot name the next collection.
  parser.local = LocalState();
}

bool global_item(Parser& parser, int tag, uint32_t value) {
  switch (tag) {
    case kUsagePage:
      parser.global.usage_page = value;
      return true;
    case kReportId:
      // Id 0 is reserved and ids are one byte: anything else would misroute every report.
      if (value == 0 || value > 255) return false;
      parser.global.report_id = value;
      parser.layout->uses_report_ids = true;
      return true;
    case kPush:
      if (parser.stack.size() >= kMaxPushDepth) return false;
      parser.stack.push_back(parser.global);
      return true;
    case kPop:
      if (parser.stack.empty()) return false;
      parser.global = parser.stack.back();
      parser.stack.pop_back();
      return true;
    default:
      return true;
  }
}

void local_item(Parser& parser, int tag, uint32_t value, size_t size) {
  // A collection is named by the first usage of its local state.
  if ((tag != kUsage && tag != kUsageMinimum) || parser.local.has_usage) return;
  parser.local.has_usage = true;
  parser.local.usage = value;
  parser.local.extended = size == 4;
}

}  // namespace

ReportLayout::ReportLayout() {
  // 0 is a valid collection index, so an unclaimed id needs -1.
  for (int& owner : input_owner) owner = -1;
}

bool parse_report_descriptor(const uint8_t* data, size_t size, ReportLayout* layout) {
  Parser parser;
  parser.layout = layout;
  size_t i = 0;
  while (i < size) {
    uint8_t prefix = data[i];
    if (prefix == kLongItem) {
      if (size - i < 3) return false;
      // Three header bytes plus the count in the second: a count of 5 skips 8 bytes.
      size_t skip = 3 + static_cast<size_t>(data[i + 1]);
      if (size - i < skip) return false;
      i += skip;
      continue;
    }
    static const size_t kSizes[4] = {0, 1, 2, 4};
    // Size code 3 means four bytes. Prefix 0x05 splits into size 1, type 1 (global) and tag 0, a
    // usage page.
    size_t item_size = kSizes[prefix & 3];
    // i is below size here, so the subtraction cannot wrap.
    if (size - i - 1 < item_size) return false;
    int type = (prefix >> 2) & 3;
    int tag = prefix >> 4;
    uint32_t value = item_value(data + i + 1, item_size);
    i += 1 + item_size;
    if (type == kMain) main_item(parser, tag);
    if (type == kGlobal && !global_item(parser, tag, value)) return false;
    if (type == kLocal) local_item(parser, tag, value, item_size);
  }
  return true;
}

int collection_of_input(const ReportLayout& layout, const uint8_t* report, size_t length) {
  // Without ids the first byte is data and must not be used as an index.
  if (layout.collections.empty() || !layout.uses_report_ids) return 0;
  if (length == 0) return -1;
  return layout.input_owner[report[0]];
}

}  // namespace hid_linux
