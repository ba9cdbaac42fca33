// What a Linux device tells about itself, from one input: its report descriptor, the HID
// device's uevent text (HID_ID, HID_NAME, HID_UNIQ, HID_PHYS among other lines) and the USB
// attributes above it, written into a throwaway sysfs tree that enumerate_nodes reads.
//
// Checked, beyond the sanitizers: the parser's layout against a reading of the descriptor made
// here (the same collections with the pages and usages the descriptor states, the same report
// routing, the same verdict) and against plain bounds; the records against what the files say
// (one per collection, ids, strings from USB or from the uevent, interface and release); and the
// UTF-8 conversion of every string against iconv when the text is valid, and against the rules
// of its result when not.
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fail.h"
#include "hid/linux/backend.h"

namespace {

using hid_linux::ReportLayout;

// ---- The descriptor, read here -------------------------------------------------------------

struct Reading {
  bool ok = true;
  std::vector<hid_linux::TopCollection> collections;
  bool uses_report_ids = false;
  int input_owner[256];
  Reading() {
    for (int& owner : input_owner) owner = -1;
  }
};

// Short items by their prefix byte (size bits cleared); a long item is 0xFE, size, tag, data.
Reading ReadDescriptor(const std::vector<uint8_t>& d) {
  Reading r;
  uint32_t page = 0, id = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pushed;
  bool has_usage = false;  // a Usage or Usage Minimum since the last main item: the first one
  uint32_t usage = 0;
  bool usage_has_page = false;
  int depth = 0;
  size_t at = 0;
  while (at < d.size()) {
    if (d[at] == 0xFE) {
      if (at + 3 > d.size() || at + 3 + d[at + 1] > d.size()) return r.ok = false, r;
      at += 3 + d[at + 1];
      continue;
    }
    size_t n = (d[at] & 3) == 3 ? 4 : (d[at] & 3);
    if (at + 1 + n > d.size()) return r.ok = false, r;
    uint32_t value = 0;
    for (size_t k = n; k > 0; --k) value = value << 8 | d[at + k];
    uint8_t item = d[at] & 0xFC;
    at += 1 + n;
    switch (item) {
      case 0xA0:  // Collection
        if (depth++ == 0) {
          uint32_t its_page = usage_has_page ? usage >> 16 : page;
          r.collections.push_back({uint16_t(its_page), uint16_t(usage)});
        }
        break;
      case 0xC0:  // End Collection
        depth = depth > 0 ? depth - 1 : 0;
        break;
      case 0x80:  // Input
        if (depth > 0 && r.input_owner[id] < 0) r.input_owner[id] = int(r.collections.size()) - 1;
        break;
      case 0x04:  // Usage Page
        page = value;
        break;
      case 0x84:  // Report ID
        if (value < 1 || value > 255) return r.ok = false, r;
        id = value;
        r.uses_report_ids = true;
        break;
      case 0xA4:  // Push
        if (pushed.size() == 32) return r.ok = false, r;
        pushed.push_back({page, id});
        break;
      case 0xB4:  // Pop
        if (pushed.empty()) return r.ok = false, r;
        page = pushed.back().first, id = pushed.back().second;
        pushed.pop_back();
        break;
      case 0x08:  // Usage
      case 0x18:  // Usage Minimum
        if (!has_usage) has_usage = true, usage = value, usage_has_page = n == 4;
        break;
    }
    if ((item & 0x0C) == 0) has_usage = false, usage = 0, usage_has_page = false;  // locals end
  }
  return r;
}

// Values the descriptor states for pages (Usage Page data, the high half of a 4-byte usage) and
// usages (the low half of a Usage or Usage Minimum), 0 for none: any collection's must be among
// them whatever the rules of choosing are.
void CheckStated(const std::vector<uint8_t>& d, const ReportLayout& layout) {
  std::vector<bool> pages(65536), usages(65536);
  pages[0] = usages[0] = true;
  for (size_t at = 0; at < d.size();) {
    if (d[at] == 0xFE) {
      at += 3 + (at + 1 < d.size() ? d[at + 1] : 0);
      continue;
    }
    size_t n = (d[at] & 3) == 3 ? 4 : (d[at] & 3);
    if (at + 1 + n > d.size()) break;
    uint32_t value = 0;
    for (size_t k = n; k > 0; --k) value = value << 8 | d[at + k];
    uint8_t item = d[at] & 0xFC;
    if (item == 0x04) pages[value & 0xFFFF] = true;
    if (item == 0x08 || item == 0x18) {
      usages[value & 0xFFFF] = true;
      if (n == 4) pages[value >> 16] = true;
    }
    at += 1 + n;
  }
  for (const hid_linux::TopCollection& c : layout.collections) {
    if (!pages[c.usage_page] || !usages[c.usage])
      fuzz::Fail("collection %04x:%04x not stated by the descriptor", c.usage_page, c.usage);
  }
}

void CheckLayout(const std::vector<uint8_t>& descriptor,
                 const std::vector<std::vector<uint8_t>>& reports) {
  // A copy of its own, exactly as long: a read past the end shows under ASan.
  std::vector<uint8_t> bytes(descriptor);
  ReportLayout layout;
  bool ok = hid_linux::parse_report_descriptor(bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                               &layout);
  Reading want = ReadDescriptor(descriptor);
  if (ok != want.ok) fuzz::Fail("descriptor verdict %d, read here %d", ok, want.ok);
  if (layout.collections.size() != want.collections.size())
    fuzz::Fail("%zu collections, %zu read here", layout.collections.size(),
               want.collections.size());
  for (size_t i = 0; i < want.collections.size(); ++i) {
    const auto &got = layout.collections[i], &w = want.collections[i];
    if (got.usage_page != w.usage_page || got.usage != w.usage)
      fuzz::Fail("collection %zu: %04x:%04x, read here %04x:%04x", i, got.usage_page, got.usage,
                 w.usage_page, w.usage);
  }
  if (layout.uses_report_ids != want.uses_report_ids) fuzz::Fail("report ids disagree");
  int n = int(layout.collections.size());
  for (int id = 0; id < 256; ++id) {
    if (layout.input_owner[id] != want.input_owner[id])
      fuzz::Fail("input report %d: collection %d, read here %d", id, layout.input_owner[id],
                 want.input_owner[id]);
    if (layout.input_owner[id] < -1 || layout.input_owner[id] >= n)
      fuzz::Fail("input report %d routed to collection %d of %d", id, layout.input_owner[id], n);
  }
  CheckStated(descriptor, layout);
  // Routing of a few reports: every one to a collection the layout has, or to none.
  for (const std::vector<uint8_t>& report : reports) {
    int owner = hid_linux::collection_of_input(layout, report.data(), report.size());
    int expected = n == 0 || !want.uses_report_ids ? 0
                   : report.empty()                ? -1
                                                   : want.input_owner[report[0]];
    if (owner != expected) fuzz::Fail("report routed to %d, read here %d", owner, expected);
  }
}

// ---- UTF-8 ---------------------------------------------------------------------------------

// The code points of `text` by iconv, or nothing when iconv finds it malformed.
std::optional<std::wstring> ByIconv(const std::string& text) {
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == (iconv_t)-1) fuzz::Fail("iconv_open failed");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(text.size() * 4 + 4);
  char* in_at = const_cast<char*>(text.data());
  size_t in_left = text.size(), out_left = out.size();
  char* out_at = out.data();
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == (size_t)-1) return std::nullopt;
  std::wstring result;
  for (char* p = out.data(); p < out_at; p += 4) {
    uint32_t c;
    memcpy(&c, p, 4);
    result.push_back(wchar_t(c));
  }
  return result;
}

std::string Encode(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    uint32_t c = uint32_t(w);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)),
          out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void CheckWide(const std::string& text) {
  std::wstring wide = hid_linux::utf8_to_wide(text);
  if (wide.size() > hid_linux::kMaxStringLength) fuzz::Fail("%zu characters kept", wide.size());
  if (wide.size() > text.size()) fuzz::Fail("more characters than bytes");
  for (wchar_t w : wide) {
    uint32_t c = uint32_t(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fuzz::Fail("U+%X is no scalar value", c);
  }
  if (std::optional<std::wstring> valid = ByIconv(text)) {
    if (valid->size() > hid_linux::kMaxStringLength) valid->resize(hid_linux::kMaxStringLength);
    if (wide != *valid) fuzz::Fail("valid UTF-8 read other than iconv reads it");
  } else if (wide.size() < hid_linux::kMaxStringLength &&
             wide.find(wchar_t(0xFFFD)) == std::wstring::npos) {
    fuzz::Fail("malformed UTF-8 read without a replacement character");
  }
  // What came out is well formed: read again, it stays the same.
  if (hid_linux::utf8_to_wide(Encode(wide)) != wide) fuzz::Fail("conversion not stable");
}

// ---- The sysfs tree ------------------------------------------------------------------------

// root/usb (the USB device), root/usb/intf (its interface), root/usb/intf/hid (the HID device);
// root/class/hidraw/hidraw0/device links to the HID device. Made once, files replaced per input.
struct Tree {
  std::string root, usb, intf, hid, class_root;
};

void Remove(const std::string& root) {
  auto remove_one = [](const char* path, const struct stat*, int, FTW*) { return remove(path); };
  nftw(root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Trees of processes that are gone (a crash skips the removal at exit), removed at the start.
void RemoveStaleTrees(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    long pid = 0;
    if (sscanf(entry->d_name, "orbelin-fuzz-sysfs-%ld", &pid) == 1 && pid > 0 &&
        kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.push_back(base + "/" + entry->d_name);
    }
  }
  closedir(dir);
  for (const std::string& path : stale) Remove(path);
}

const Tree& TheTree() {
  static Tree* tree = [] {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    RemoveStaleTrees(base);
    Tree* t = new Tree;
    t->root = base + "/orbelin-fuzz-sysfs-" + std::to_string(getpid());
    Remove(t->root);
    t->usb = t->root + "/usb";
    t->intf = t->usb + "/intf";
    t->hid = t->intf + "/hid";
    t->class_root = t->root + "/class";
    std::string node = t->class_root + "/hidraw0";
    for (const std::string& dir : {t->root, t->usb, t->intf, t->hid, t->class_root, node}) {
      if (mkdir(dir.c_str(), 0700) != 0) fuzz::Fail("mkdir %s failed", dir.c_str());
    }
    if (symlink(t->hid.c_str(), (node + "/device").c_str()) != 0) fuzz::Fail("symlink failed");
    static std::string root = t->root;
    atexit([] { Remove(root); });
    return t;
  }();
  return *tree;
}

void Put(const std::string& path, const std::optional<std::string>& content) {
  if (!content) {
    unlink(path.c_str());
    return;
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(content->data(), 1, content->size(), file) != content->size())
    fuzz::Fail("cannot write %s", path.c_str());
  fclose(file);
}

// An attribute as sysfs shows it: the text and a newline (sometimes none, sometimes "\r\n").
std::string Attribute(FuzzedDataProvider& in, const std::string& text) {
  static const char* const kEnds[] = {"\n", "", "\r\n", "\n\n"};
  return text + in.PickValueInArray(kEnds);
}

// What a line-based reader keeps of an attribute: the text without trailing line ends.
std::string Kept(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A text without line ends (a uevent value), of any bytes otherwise.
std::string Value(FuzzedDataProvider& in, size_t max) {
  std::string text = in.ConsumeRandomLengthString(max);
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

struct HexNumber {
  std::optional<std::string> file;  // nothing: no such attribute
  std::optional<unsigned long> value;
};

// A hex attribute: well formed in several spellings, empty, or with a stray character.
HexNumber Hex(FuzzedDataProvider& in, uint32_t max) {
  HexNumber h;
  uint32_t v = in.ConsumeIntegralInRange<uint32_t>(0, max);
  char text[32];
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return h;
    case 1:
      snprintf(text, sizeof text, "%x", v), h.value = v;
      break;
    case 2:
      snprintf(text, sizeof text, "%04X", v), h.value = v;
      break;
    case 3:
      snprintf(text, sizeof text, "0x%x", v), h.value = v;
      break;
    case 4:
      snprintf(text, sizeof text, "%xg", v);
      break;
    default:
      text[0] = '\0';
  }
  h.file = Attribute(in, text);
  return h;
}

std::wstring WideCString(const std::string& utf8) {
  std::wstring wide = hid_linux::utf8_to_wide(utf8);
  return wide.substr(0, wide.find(L'\0'));
}

void CheckString(const char* what, const wchar_t* got, const std::wstring& want) {
  if (got == nullptr || want != got) fuzz::Fail("%s other than the files say", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Tree& tree = TheTree();
  FuzzedDataProvider in(data, size);

  // The uevent: a few lines in any order; the first of each key counts.
  std::string uevent;
  std::optional<std::string> name, uniq;
  bool has_id = false;
  uint32_t vendor = 0, product = 0;
  int lines = in.ConsumeIntegralInRange(0, 7);
  for (int i = 0; i < lines; ++i) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0: {
        uint32_t bus = in.ConsumeIntegral<uint16_t>();
        uint32_t v = in.ConsumeBool() ? 0x0ACD : in.ConsumeIntegral<uint32_t>();
        uint32_t p = in.ConsumeIntegral<uint32_t>();
        char text[64];
        snprintf(text, sizeof text, in.ConsumeBool() ? "HID_ID=%04X:%08X:%08X" : "HID_ID=%x:%x:%x",
                 bus, v, p);
        uevent += text;
        if (!has_id) has_id = true, vendor = v, product = p;
        break;
      }
      case 1: {
        std::string value = Value(in, 300);
        uevent += "HID_NAME=" + value;
        if (!name) name = value;
        break;
      }
      case 2: {
        std::string value = Value(in, 80);
        uevent += "HID_UNIQ=" + value;
        if (!uniq) uniq = value;
        break;
      }
      case 3:
        uevent += "HID_PHYS=" + Value(in, 80);
        break;
      default: {
        std::string junk = Value(in, 40);
        if (junk.compare(0, 4, "HID_") == 0) junk[0] = 'X';  // an unknown key, never one of ours
        uevent += junk;
      }
    }
    if (i + 1 < lines || in.ConsumeBool()) uevent += '\n';
  }
  bool has_uevent = in.ConsumeIntegralInRange(0, 15) != 0;
  // The USB device above: present in part, whole, or not at all.
  HexNumber interface_number = Hex(in, in.ConsumeBool() ? 255 : UINT32_MAX);
  HexNumber id_vendor = Hex(in, 0xFFFF);
  HexNumber bcd = Hex(in, 0xFFFF);
  std::optional<std::string> usb_text[3];  // manufacturer, product, serial
  for (auto& text : usb_text) {
    if (in.ConsumeBool()) text = Attribute(in, in.ConsumeRandomLengthString(300));
  }
  bool has_descriptor = in.ConsumeIntegralInRange(0, 7) != 0;
  std::vector<std::vector<uint8_t>> reports(3);
  for (auto& report : reports) report = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 3));
  std::vector<uint8_t> descriptor = in.ConsumeRemainingBytes<uint8_t>();

  CheckLayout(descriptor, reports);
  for (const std::optional<std::string>& text : {name, uniq, usb_text[0], usb_text[1], usb_text[2]})
    if (text) CheckWide(*text);

  Put(tree.hid + "/uevent", has_uevent ? std::optional<std::string>(uevent) : std::nullopt);
  Put(tree.hid + "/report_descriptor",
      has_descriptor ? std::optional<std::string>(std::string(descriptor.begin(), descriptor.end()))
                     : std::nullopt);
  Put(tree.intf + "/bInterfaceNumber", interface_number.file);
  Put(tree.usb + "/idVendor", id_vendor.file);
  Put(tree.usb + "/bcdDevice", bcd.file);
  const char* const kUsbNames[] = {"manufacturer", "product", "serial"};
  for (int i = 0; i < 3; ++i) Put(tree.usb + "/" + kUsbNames[i], usb_text[i]);

  hid_device_info* list = hid_linux::enumerate_nodes(tree.class_root, 0, 0);
  if (!has_uevent || !has_id) {
    if (list != nullptr) fuzz::Fail("a node without a HID_ID listed");
    return 0;
  }
  ReportLayout layout;
  if (has_descriptor)
    hid_linux::parse_report_descriptor(descriptor.data(), descriptor.size(), &layout);
  if (layout.collections.empty()) layout.collections.push_back({});

  bool on_usb = interface_number.value && id_vendor.value;
  auto usb_string = [&](int i) { return usb_text[i] ? WideCString(Kept(*usb_text[i])) : L""; };
  std::wstring want_manufacturer = on_usb ? usb_string(0) : L"";
  std::wstring want_product = on_usb ? usb_string(1) : name ? WideCString(*name) : L"";
  std::wstring want_serial = on_usb ? usb_string(2) : uniq ? WideCString(*uniq) : L"";
  int want_interface = on_usb ? static_cast<int>(*interface_number.value) : -1;
  unsigned short want_release = on_usb && bcd.value ? static_cast<unsigned short>(*bcd.value) : 0;

  size_t i = 0;
  for (const hid_device_info* r = list; r != nullptr; r = r->next, ++i) {
    if (i >= layout.collections.size()) fuzz::Fail("more records than collections");
    if (std::string(r->path) != "/dev/hidraw0#" + std::to_string(i)) fuzz::Fail("path %s", r->path);
    if (r->vendor_id != uint16_t(vendor) || r->product_id != uint16_t(product))
      fuzz::Fail("ids %04x:%04x, the uevent says %x:%x", r->vendor_id, r->product_id, vendor,
                 product);
    if (r->usage_page != layout.collections[i].usage_page ||
        r->usage != layout.collections[i].usage)
      fuzz::Fail("record %zu's usage is not its collection's", i);
    if (r->interface_number != want_interface)
      fuzz::Fail("interface %d, expected %d", r->interface_number, want_interface);
    if (r->release_number != want_release) fuzz::Fail("release %04x", r->release_number);
    CheckString("manufacturer", r->manufacturer_string, want_manufacturer);
    CheckString("product", r->product_string, want_product);
    CheckString("serial number", r->serial_number, want_serial);
  }
  if (i != layout.collections.size())
    fuzz::Fail("%zu records, %zu collections", i, layout.collections.size());
  hid_free_enumeration(list);
  return 0;
}
