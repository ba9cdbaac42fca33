/*
 * Reads a thin or universal Mach-O file into a list of slices, each with its architecture, minimum
 * system version and signature place. ParseMachO tells the two kinds apart by the first four bytes
 * and hands each slice that fits in the file to ParseSlice, which sees only that slice's bytes. A
 * failure of the whole file goes into `error`, while a fault in one slice of a universal file
 * stays in that slice's `problems`, so the others are still parsed. The packed version numbers
 * found here are converted to and from text by VersionText and ParseVersion.
 */
#include "macho.h"

#include <cstdio>

namespace {

constexpr uint32_t kFatMagic = 0xcafebabe;    // big-endian, 32-bit offsets
constexpr uint32_t kFatMagic64 = 0xcafebabf;  // big-endian, 64-bit offsets
constexpr uint32_t kMagic64 = 0xfeedfacf;     // mach_header_64, in the slice's order
constexpr uint32_t kMagic32 = 0xfeedface;
// Combined with a CPU family number to mark its 64-bit form: 12 becomes 0x0100000c for arm64.
constexpr uint32_t kCpuArch64 = 0x01000000;
constexpr uint32_t kCpuX86_64 = 7 | kCpuArch64;
constexpr uint32_t kCpuArm64 = 12 | kCpuArch64;
constexpr uint32_t kHeaderSize64 = 32;
constexpr uint32_t kCodeSignature = 0x1d;
constexpr uint32_t kVersionMinMacosx = 0x24;
constexpr uint32_t kBuildVersion = 0x32;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Looks at the CPU type alone, not the subtype, so an arm64e slice is named "arm64" too. An
// unknown type still gets a non-empty name, which ParseMachO relies on.
std::string ArchName(uint32_t cputype) {
  if (cputype == kCpuX86_64) return "x86_64";
  if (cputype == kCpuArm64) return "arm64";
  return "cpu type " + Hex(cputype);
}

// The header and load commands of one thin slice.
void ParseSlice(Bytes slice, Slice* out) {
  uint32_t magic = 0, cputype = 0, ncmds = 0, sizeofcmds = 0;
  Le32(slice, 0, &magic);
  // The magic is read little-endian, so a big-endian slice is reported as having no Mach-O header.
  if (magic != kMagic64) {
    out->problems.push_back(magic == kMagic32 ? "a 32-bit Mach-O slice"
                                              : "no Mach-O header (magic " + Hex(magic) + ")");
    return;
  }
  if (!Le32(slice, 4, &cputype) || !Le32(slice, 16, &ncmds) || !Le32(slice, 20, &sizeofcmds) ||
      !Inside(slice, kHeaderSize64, sizeofcmds)) {
    out->problems.push_back("its load commands run past its end");
    return;
  }
  std::string arch = ArchName(cputype);
  // The name is empty only for a thin file; for a universal one ParseMachO has set it from the fat
  // header, and the two must agree.
  if (out->arch.empty()) {
    out->arch = arch;
  } else if (out->arch != arch) {
    out->problems.push_back("the universal header says " + out->arch + ", the slice " + arch);
  }
  uint64_t at = kHeaderSize64, end = kHeaderSize64 + uint64_t(sizeofcmds);
  for (uint32_t i = 0; i < ncmds; ++i) {
    uint32_t cmd = 0, cmdsize = 0;
    // The order matters: once `at + 8 <= end` holds, `end - at` cannot wrap. A size of at least 8
    // moves the walk past the command's own two fields, and the upper bound keeps the command
    // inside the table.
    if (at + 8 > end || !Le32(slice, at, &cmd) || !Le32(slice, at + 4, &cmdsize) || cmdsize < 8 ||
        cmdsize % 8 != 0 || cmdsize > end - at) {
      out->problems.push_back("load command " + std::to_string(i) + " is malformed");
      return;
    }
    // Each size floor covers the last field read in its branch, here the four bytes at offset 12.
    // A repeated command overwrites what an earlier one set.
    if (cmd == kCodeSignature && cmdsize >= 16) {
      out->signed_ = true;
      Le32(slice, at + 8, &out->signature_offset);
      Le32(slice, at + 12, &out->signature_size);
    } else if (cmd == kBuildVersion && cmdsize >= 24) {
      out->min.command = "LC_BUILD_VERSION";
      Le32(slice, at + 8, &out->min.platform);
      Le32(slice, at + 12, &out->min.version);
    } else if (cmd == kVersionMinMacosx && cmdsize >= 16) {
      out->min.command = "LC_VERSION_MIN_MACOSX";
      // This command has no platform field, being for macOS alone, so the LC_BUILD_VERSION value
      // for macOS is filled in.
      out->min.platform = 1;
      Le32(slice, at + 8, &out->min.version);
    }
    at += cmdsize;
  }
}

}  // namespace

MachO ParseMachO(Bytes file) {
  MachO result;
  uint32_t magic = 0;
  if (!Be32(file, 0, &magic)) {
    result.error = "too short for a Mach-O file";
    return result;
  }
  if (magic != kFatMagic && magic != kFatMagic64) {
    Slice slice;
    slice.size = file.size;
    ParseSlice(file, &slice);
    // ParseSlice names the architecture once the header is read, so an empty name means the header
    // failed and the file as a whole is refused. Later faults, such as a malformed load command,
    // stay with the slice.
    if (slice.arch.empty()) {
      result.error = slice.problems.empty() ? "no Mach-O file" : slice.problems.front();
      return result;
    }
    result.slices.push_back(slice);
    return result;
  }
  result.universal = true;
  uint32_t count = 0;
  Be32(file, 4, &count);
  bool wide = magic == kFatMagic64;
  uint64_t entry_size = wide ? 32 : 20;
  // `entry_size` is 64-bit, so the product cannot wrap. Two 32-bit entries need 8 + 40 = 48 bytes.
  if (count == 0 || !Inside(file, 8, entry_size * count)) {
    result.error =
        "the universal header lists " + std::to_string(count) + " slices, more than the file holds";
    return result;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = 8 + entry_size * i;
    uint32_t cputype = 0, offset32 = 0, size32 = 0;
    Slice slice;
    Be32(file, at, &cputype);
    if (wide) {
      Be64(file, at + 8, &slice.offset);
      Be64(file, at + 16, &slice.size);
    } else {
      Be32(file, at + 8, &offset32);
      Be32(file, at + 12, &size32);
      slice.offset = offset32;
      slice.size = size32;
    }
    slice.arch = ArchName(cputype);
    // A slice out of range is still listed, with its architecture, so the caller can name it along
    // with the problem.
    if (!Inside(file, slice.offset, slice.size)) {
      slice.problems.push_back("the slice runs past the end of the file");
    } else {
      ParseSlice(Bytes{file.data + slice.offset, size_t(slice.size)}, &slice);
    }
    result.slices.push_back(slice);
  }
  return result;
}

// 0x000a0d04 gives "10.13.4"; a zero patch is left out, so 0x000b0000 gives "11.0".
std::string VersionText(uint32_t version) {
  std::string text = std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff);
  if (version & 0xff) text += "." + std::to_string(version & 0xff);
  return text;
}

bool ParseVersion(const std::string& text, uint32_t* version) {
  unsigned major = 0, minor = 0, patch = 0;
  int used = 0;
  // %n records how far the scan got, first after the minor number and again after a patch.
  // Comparing it with the length refuses trailing text: "10.13" uses 5 of 5 characters, "10.13x" 5
  // of 6. The limits on each number keep it from spilling into its neighbour when packed.
  int fields = std::sscanf(text.c_str(), "%u.%u%n.%u%n", &major, &minor, &used, &patch, &used);
  if (fields < 2 || size_t(used) != text.size() || major > 0xffff || minor > 0xff || patch > 0xff)
    return false;
  *version = major << 16 | minor << 8 | patch;
  return true;
}
