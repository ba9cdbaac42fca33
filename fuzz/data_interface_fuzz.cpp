// Data-interface selection over arbitrary sets of collections: ids, usages, interface numbers
// and paths (absent, empty, any bytes, keyboard endings in every case). The choice on a
// hand-built list is compared with the rule as written here; with the input's first bit set,
// the same collections are plugged into the simulated bus and OpenDataInterface must open the
// collection that rule picks from the platform's list, and nothing else: never a keyboard, and
// not a keypad either, which the platform does not let the host seize.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <string.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "hid.h"
#include "host_seam.h"
#include "readers/data_interface.h"

namespace {

struct Entry {
  uint16_t vendor_id, product_id, usage_page, usage;
  int interface_number;
  std::optional<std::string> path;
};

uint16_t Pick(FuzzedDataProvider& in, std::initializer_list<uint16_t> likely) {
  std::vector<uint16_t> values(likely);
  size_t at = in.ConsumeIntegralInRange<size_t>(0, values.size());
  return at < values.size() ? values[at] : in.ConsumeIntegral<uint16_t>();
}

std::optional<std::string> Path(FuzzedDataProvider& in) {
  static const char* const kEndings[] = {"\\kbd", "\\KBD", "\\Kbd", "\\kBD", "kbd", "\\", ""};
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return std::nullopt;
    case 1:
      return std::string();
    case 2:
      return in.PickValueInArray(kEndings);
    default:
      return in.ConsumeRandomLengthString(24) + in.PickValueInArray(kEndings);
  }
}

Entry MakeEntry(FuzzedDataProvider& in) {
  Entry e;
  e.vendor_id = Pick(in, {0x0ACD, 0x0ACD, 0});
  e.product_id = Pick(in, {0x3820, 0x4650, 0x4651, 0});
  e.usage_page = Pick(in, {0xFF00, 0x0001, 0x000C, 0xFF01});
  e.usage = Pick(in, {0x0006, 0x0001, 0x0002});
  e.interface_number = in.PickValueInArray({-1, 0, 1, 2});
  e.path = Path(in);
  return e;
}

// The rule, read again: keyboards are usage 1:6 or a path ending in "\kbd" or "\KBD"; of the
// others with exactly the asked ids, the highest score wins, the first of equals.
bool KeyboardHere(uint16_t usage_page, uint16_t usage, const char* path) {
  if (usage_page == 0x0001 && usage == 0x0006) return true;
  if (path == nullptr) return false;
  std::string p(path);
  if (p.size() < 4) return false;
  std::string tail = p.substr(p.size() - 4);
  return tail == "\\kbd" || tail == "\\KBD";
}

const hid_device_info* ChooseHere(const hid_device_info* list, uint16_t vid, uint16_t pid) {
  const hid_device_info* best = nullptr;
  int best_score = -1;
  for (const hid_device_info* e = list; e; e = e->next) {
    if (e->vendor_id != vid || e->product_id != pid) continue;
    if (KeyboardHere(e->usage_page, e->usage, e->path)) continue;
    int score = (e->usage_page == 0xFF00 ? 2 : 0) + (e->interface_number == 0 ? 1 : 0);
    if (score > best_score) best = e, best_score = score;
  }
  return best;
}

void CheckHandBuiltList(std::vector<Entry>& entries, uint16_t vid, uint16_t pid) {
  std::vector<hid_device_info> list(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    list[i] = hid_device_info{};
    list[i].path = e.path ? const_cast<char*>(e.path->c_str()) : nullptr;
    list[i].vendor_id = e.vendor_id;
    list[i].product_id = e.product_id;
    list[i].usage_page = e.usage_page;
    list[i].usage = e.usage;
    list[i].interface_number = e.interface_number;
    list[i].next = i + 1 < entries.size() ? &list[i + 1] : nullptr;
    if (IsKeyboardCollection(list[i]) != KeyboardHere(e.usage_page, e.usage, list[i].path)) {
      fuzz::Fail("keyboard test disagrees on entry %zu", i);
    }
  }
  const hid_device_info* head = list.empty() ? nullptr : &list[0];
  const hid_device_info* best = ChooseHere(head, vid, pid);
  const char* expected = best != nullptr ? best->path : nullptr;
  if (ChooseDataInterface(head, vid, pid) != expected) fuzz::Fail("another collection chosen");
}

void CheckOnTheBus(const std::vector<Entry>& entries, uint16_t vid, uint16_t pid) {
  sim::reset();
  std::set<std::string> paths;
  for (const Entry& e : entries) {
    // Registry paths are C strings; there is no entry at an empty one, and a path names one
    // collection.
    std::optional<std::string> path;
    if (e.path && !e.path->empty() && (*e.path)[0] != '\0') path = std::string(e.path->c_str());
    if (path && !paths.insert(*path).second) continue;
    sim::Collection c =
        sim::make_collection(path.value_or(""), e.vendor_id, e.product_id, e.usage_page, e.usage);
    c.path = path;
    sim::plug(c);
  }
  hid_device_info* listed = hid_enumerate(vid, pid);
  const hid_device_info* best = ChooseHere(listed, vid, pid);
  std::string chosen = best != nullptr ? best->path : "";
  // A keypad is no keyboard by the rule, so it may be chosen; the platform lets no unprivileged
  // process seize one, and there is no fallback to another collection.
  bool refused = !chosen.empty() && best->usage_page == 0x0001 && best->usage == 0x0007;
  OpenFailure why;
  hid_device* device = OpenDataInterface(vid, pid, &why);
  const std::string& reason = why.text;
  if ((device != nullptr) != (!chosen.empty() && !refused))
    fuzz::Fail("open %p, chosen \"%s\"", (void*)device, chosen.c_str());
  if (refused && reason.find("kIOReturnNotPrivileged") == std::string::npos)
    fuzz::Fail("keypad \"%s\" refused for another reason: %s", chosen.c_str(), reason.c_str());
  for (const std::string& path : paths) {
    if (sim::is_open(path) != (device != nullptr && path == chosen)) {
      fuzz::Fail("\"%s\" open: %d", path.c_str(), sim::is_open(path));
    }
  }
  hid_close(device);
  hid_free_enumeration(listed);
  hid_exit();
  sim::reset();
  if (sim::live_handles() != 0) fuzz::Fail("%ld platform handles left alive", sim::live_handles());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool on_the_bus = in.ConsumeBool();
  uint16_t vid = Pick(in, {0x0ACD, 0x0ACD, 0});
  uint16_t pid = Pick(in, {0x3820, 0x4650, 0x4651, 0});
  std::vector<Entry> entries;
  while (in.remaining_bytes() > 0 && entries.size() < 16) entries.push_back(MakeEntry(in));
  CheckHandBuiltList(entries, vid, pid);
  if (on_the_bus) CheckOnTheBus(entries, vid, pid);
  return 0;
}
