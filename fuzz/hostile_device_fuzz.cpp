// A hostile device through the whole host on the simulated macOS platform: the input describes
// up to four collections (registry paths of any bytes and length or none, every numeric
// property of any value including 0, negative and huge report sizes, usage pages, ids, strings
// of any UTF-16 units and length, properties missing, of the wrong type, or only on the parent)
// and then what the page asks: getDevices, open, writes, and input reports the device sends.
//
// Checked: every frame the host sends is a well-formed message (JSON in UTF-8, an object of a
// "call" and a "response") answering what was asked, in order, with nothing unasked; the device
// list has one element per collection, each of four strings; an open succeeds only on a
// catalogue reader's collection that is no keyboard or keypad, and that collection alone is
// open; each write's reply is the one its request asks for; each receive is a prefix of a report
// the device sent, in order; no report or write data reaches the log; nothing is left open or
// alive at the end.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "frame_collector.h"
#include "host/inbound_queue.h"
#include "host_seam.h"
#include "log_collector.h"
#include "write_oracle.h"

namespace {

using nlohmann::json;

const char* const kNumbers[] = {"VendorID",         "ProductID",    "VersionNumber",
                                "PrimaryUsagePage", "PrimaryUsage", "MaxInputReportSize"};
const char* const kStrings[] = {"Manufacturer", "Product", "SerialNumber"};
const uint16_t kCatalogue[] = {0x3820, 0x4650, 0x4651};

long long Number(FuzzedDataProvider& in, const char* name, bool reader) {
  static const long long kEdges[] = {0,       1,        -1,      2,       6,         7,
                                     8,       64,       256,     512,     0xFF00,    0xFFFF,
                                     0x10000, -0x10000, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN};
  std::string n = name;
  if (reader && in.ConsumeIntegralInRange(0, 7) != 7) {
    if (n == "VendorID") return 0x0ACD;
    if (n == "ProductID") return in.PickValueInArray(kCatalogue);
    if (n == "PrimaryUsagePage") return in.PickValueInArray({0xFF00, 0x0001, 0x000C});
    if (n == "PrimaryUsage") return in.PickValueInArray({0x01, 0x06, 0x07});
    if (n == "MaxInputReportSize") return in.PickValueInArray({64, 0, 8, 300, 512});
    if (n == "VersionNumber") return 0x0100;
  }
  return in.ConsumeBool() ? in.PickValueInArray(kEdges) : in.ConsumeIntegral<long long>();
}

// A few units of any value, repeated to a length of any size up to past the backend's buffers.
std::u16string Units(FuzzedDataProvider& in) {
  std::u16string pattern(in.ConsumeIntegralInRange<size_t>(0, 6), u'a');
  for (char16_t& unit : pattern) {
    unit = in.ConsumeBool()
               ? in.ConsumeIntegral<uint16_t>()
               : in.PickValueInArray<char16_t>({0x41, 0xE9, 0, 0xD800, 0xDC00, 0xFFFF});
  }
  size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 600) : pattern.size();
  std::u16string units;
  for (size_t i = 0; i < length && !pattern.empty(); ++i) units += pattern[i % pattern.size()];
  return units;
}

sim::Property Value(FuzzedDataProvider& in, const char* name, bool is_number, bool reader) {
  bool wrong_type = in.ConsumeIntegralInRange(0, 9) == 9;
  if (is_number != wrong_type) return Number(in, name, reader);
  return Units(in);
}

// A reader-like collection mostly says what a reader would; any other says anything.
sim::Collection MakeCollection(FuzzedDataProvider& in, int index) {
  sim::Collection c;
  bool reader = !in.ConsumeBool();
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 8:
      break;  // not in the plane
    case 9:   // longer than the registry's paths
      c.path = "IOService:/h" + std::to_string(index) +
               std::string(in.ConsumeIntegralInRange(500, 600), 'p');
      break;
    default: {
      std::string tail = in.ConsumeRandomLengthString(40);
      c.path = "IOService:/h" + std::to_string(index) + "/" + tail.substr(0, tail.find('\0'));
    }
  }
  auto place = [&](const char* name, bool is_number) {
    switch (in.ConsumeIntegralInRange(0, 11)) {
      case 10:
        break;  // missing
      case 11:
        c.parent_props[name] = Value(in, name, is_number, reader);  // the USB device has it
        break;
      default:
        c.props[name] = Value(in, name, is_number, reader);
    }
  };
  for (const char* name : kNumbers) place(name, true);
  for (const char* name : kStrings) place(name, false);
  return c;
}

// A number as the backend reads it: signed 32 bits (the platform cuts a larger value to its low
// 32), 0 when missing or no number. The collection's own property first, then its parent's.
int32_t NumberOf(const sim::Collection& c, const char* name) {
  for (const auto* props : {&c.props, &c.parent_props}) {
    auto it = props->find(name);
    if (it == props->end()) continue;
    const long long* value = std::get_if<long long>(&it->second);
    return value != nullptr ? static_cast<int32_t>(static_cast<uint32_t>(*value)) : 0;
  }
  return 0;
}

uint16_t Low16(const sim::Collection& c, const char* name) {
  return static_cast<uint16_t>(NumberOf(c, name));
}

// Never opened: a keyboard by the host's rule (usage 1:6, a path ending in "\kbd" or "\KBD"),
// or a keypad (1:7), which the platform does not let the host seize.
bool KeyboardOrKeypad(const sim::Collection& c) {
  uint16_t page = Low16(c, "PrimaryUsagePage"), usage = Low16(c, "PrimaryUsage");
  if (page == 0x0001 && (usage == 0x0006 || usage == 0x0007)) return true;
  const std::string path = c.path.value_or("");
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  return tail == "\\kbd" || tail == "\\KBD";
}

bool Catalogued(const sim::Collection& c) {
  bool listed = false;
  for (uint16_t id : kCatalogue) listed = listed || Low16(c, "ProductID") == id;
  return listed && Low16(c, "VendorID") == 0x0ACD;
}

struct Host {
  std::vector<sim::Collection> plugged;
  std::string open_path;                        // the collection the host holds, if any
  std::vector<std::vector<uint8_t>> card_data;  // reports and write data, never to be logged
};

json Parse(const std::string& frame, const char* call) {
  json value = json::parse(frame, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != 2 || !value.contains("call") ||
      !value.contains("response") || value["call"] != call) {
    fuzz::Fail("not a well-formed %s reply: %s", call, frame.c_str());
  }
  return value;
}

void GetDevices(Host& host) {
  QueueMessage(Inbound(json{{"call", "getDevices"}}));
  json reply = Parse(fuzz::Frame("the device list"), "getDevices");
  const json& list = reply["response"];
  if (host.plugged.empty() ? !list.is_null()
                           : !list.is_array() || list.size() != host.plugged.size())
    fuzz::Fail("device list of %zu collections: %s", host.plugged.size(), list.dump().c_str());
  if (!list.is_array()) return;
  std::multiset<std::string> vendors, expected_vendors;
  for (const json& element : list) {
    if (!element.is_object() || element.size() != 4)
      fuzz::Fail("element %s", element.dump().c_str());
    for (const char* member : {"productName", "manufacturerName", "vendorId", "productId"})
      if (!element.contains(member) || !element[member].is_string())
        fuzz::Fail("element without a string %s", member);
    vendors.insert(element["vendorId"].get<std::string>());
  }
  for (const sim::Collection& c : host.plugged)
    expected_vendors.insert(std::to_string(Low16(c, "VendorID")));
  if (vendors != expected_vendors) fuzz::Fail("vendor ids other than the collections'");
}

void Open(Host& host) {
  QueueMessage(Inbound(json{{"call", "open"}}));
  json reply = Parse(fuzz::Frame("the open reply"), "open");
  std::vector<const sim::Collection*> open;
  for (const sim::Collection& c : host.plugged)
    if (c.path && sim::is_open(*c.path)) open.push_back(&c);
  const json& response = reply["response"];
  // One reader collection that may be opened, and only one: it must open.
  std::vector<const sim::Collection*> candidates;
  for (const sim::Collection& c : host.plugged)
    if (Catalogued(c) && !KeyboardOrKeypad(c)) candidates.push_back(&c);
  bool must_open = candidates.size() == 1 && candidates[0]->path &&
                   candidates[0]->path->size() < 512 &&
                   candidates.size() ==
                       size_t(std::count_if(host.plugged.begin(), host.plugged.end(), Catalogued));
  if (response == json{{"error", "Unable to open device"}}) {
    if (!open.empty()) fuzz::Fail("open failed, yet %s is open", open[0]->path->c_str());
    if (must_open) fuzz::Fail("%s did not open", candidates[0]->path->c_str());
    host.open_path.clear();
    return;
  }
  if (open.size() != 1) fuzz::Fail("open succeeded with %zu collections open", open.size());
  const sim::Collection& c = *open[0];
  json want{{"success", "Device Open"},
            {"vendorId", "2765"},
            {"productId", std::to_string(Low16(c, "ProductID"))}};
  if (response != want)
    fuzz::Fail("open reply %s for %s", response.dump().c_str(), c.path->c_str());
  if (!Catalogued(c) || KeyboardOrKeypad(c)) fuzz::Fail("%s opened", c.path->c_str());
  host.open_path = *c.path;
}

void Write(FuzzedDataProvider& in, Host& host) {
  json request{{"call", "write"}};
  std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 64));
  request["data"] = data;
  if (data.size() >= 6) host.card_data.push_back(data);
  fuzz::ExpectedWrite expected = fuzz::ExpectWrite(request);
  size_t before = host.open_path.empty() ? 0 : sim::written(host.open_path).size();
  QueueMessage(Inbound(request));
  if (!host.open_path.empty()) {
    std::string frame = fuzz::Frame("a write reply");
    Parse(frame, "write");
    bool sent = frame == fuzz::WriteReplyBody(expected, true);
    if (!sent && frame != fuzz::WriteReplyBody(expected, false))
      fuzz::Fail("write reply %s", frame.c_str());
    size_t after = sim::written(host.open_path).size();
    if (after != before + (sent && expected.writes ? 1 : 0))
      fuzz::Fail("%zu reports written", after - before);
    if (!sent) host.open_path.clear();  // a refused write closes the reader
  }
  fuzz::Barrier();
}

// Reports the device sends to one collection: the open one's come back in order, each cut to
// the collection's size and to the host's 256 bytes, or give nothing when that leaves none.
void Reports(FuzzedDataProvider& in, Host& host) {
  const sim::Collection& to =
      host.plugged[in.ConsumeIntegralInRange<size_t>(0, host.plugged.size() - 1)];
  if (!to.path) return;
  size_t size = static_cast<size_t>(std::max<int32_t>(NumberOf(to, "MaxInputReportSize"), 0));
  std::vector<std::string> expected;
  int count = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> report = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(1, 600));
    if (report.size() >= 6) host.card_data.push_back(report);
    sim::push_input(*to.path, report);
    if (*to.path == host.open_path && std::min(report.size(), size) > 0)
      expected.push_back(fuzz::ReceiveBody(report, size));
  }
  for (const std::string& want : expected) {
    std::string frame = fuzz::Frame("a receive");
    Parse(frame, "receive");
    if (frame != want) fuzz::Fail("receive %s, expected %s", frame.c_str(), want.c_str());
  }
  fuzz::Barrier();
}

// Decimal and hex spellings of a report's first six bytes: none may be in the log, unless the
// device's own strings or paths spell them too.
void CheckLog(const Host& host, const std::string& log) {
  std::string outside;
  for (const sim::Collection& c : host.plugged) {
    outside += c.path.value_or("");
    for (const auto& [name, value] : c.props)
      if (const auto* text = std::get_if<std::u16string>(&value))
        outside += std::string(text->begin(), text->end());
  }
  for (const std::vector<uint8_t>& bytes : host.card_data) {
    std::string decimal, spaced, hex;
    for (size_t i = 0; i < 6; ++i) {
      char part[8];
      decimal += (i ? "," : "") + std::to_string(bytes[i]);
      snprintf(part, sizeof part, "%s%02x", i ? " " : "", bytes[i]);
      spaced += part;
      snprintf(part, sizeof part, "%02x", bytes[i]);
      hex += part;
    }
    for (const std::string& form : {decimal, spaced, hex}) {
      if (log.find(form) != std::string::npos && outside.find(form) == std::string::npos)
        fuzz::Fail("card data in the log: %s", form.c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitHostSeam(true, fuzz::StdoutReader::kCaller);
  FuzzedDataProvider in(data, size);
  sim::reset();
  Host host;
  int count = in.ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < count; ++i) {
    host.plugged.push_back(MakeCollection(in, i));
    sim::plug(host.plugged.back());
  }
  fuzz::TakeLog();
  fuzz::StartWorker();
  for (int step = 0; step < 16 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        Open(host);
        break;
      case 4:
        Write(in, host);
        break;
      case 5:
        GetDevices(host);
        break;
      default:
        Reports(in, host);
    }
  }
  QueueExitCall();
  fuzz::JoinWorker();
  fuzz::ResetQueue();
  std::vector<std::string> rest = fuzz::RemainingFrames();
  if (!rest.empty()) fuzz::Fail("%zu frames after the last step: %s", rest.size(), rest[0].c_str());
  for (const sim::Collection& c : host.plugged)
    if (c.path && sim::is_open(*c.path)) fuzz::Fail("%s is left open", c.path->c_str());
  CheckLog(host, fuzz::TakeLog());
  sim::reset();
  if (sim::live_handles() != 0) fuzz::Fail("%ld platform handles left alive", sim::live_handles());
  return 0;
}
