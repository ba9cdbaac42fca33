// The parts of a Mach-O executable that decide whether macOS runs it: the slices of a universal
// (fat) file, and in each the minimum system version and the code signature's place. The layouts
// are the public ones of <mach-o/fat.h> and <mach-o/loader.h>.
#ifndef ORBELIN_MACHO_CHECK_MACHO_H
#define ORBELIN_MACHO_CHECK_MACHO_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

struct MinVersion {
  const char* command = nullptr;  // "LC_BUILD_VERSION", "LC_VERSION_MIN_MACOSX"; null: none
  uint32_t platform = 0;          // LC_BUILD_VERSION's platform (1: macOS)
  uint32_t version = 0;           // X.Y.Z as xxxx.yy.zz nibbles
};

struct Slice {
  std::string arch;     // "arm64", "x86_64", or "cpu type 0x..."
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;
  MinVersion min;
  bool signed_ = false;           // an LC_CODE_SIGNATURE command
  uint32_t signature_offset = 0;  // in the slice
  uint32_t signature_size = 0;
  std::vector<std::string> problems;  // what is malformed in its headers
};

struct MachO {
  bool universal = false;
  std::vector<Slice> slices;
  std::string error;  // set when the file is no 64-bit Mach-O executable at all
};

MachO ParseMachO(Bytes file);

// "10.13", "11.0", "10.13.4".
std::string VersionText(uint32_t version);
// "10.13" or "10.13.4" to the packed form; false when it is none.
bool ParseVersion(const std::string& text, uint32_t* version);

#endif  // ORBELIN_MACHO_CHECK_MACHO_H
