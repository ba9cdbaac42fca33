// What a macOS release executable must be: the slices named, each naming the oldest macOS it is
// for, and the arm64 slice signed (arm64 macOS runs no unsigned code) with page hashes that
// match its code.
#ifndef ORBELIN_MACHO_CHECK_CHECK_H
#define ORBELIN_MACHO_CHECK_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

struct ExpectedSlice {
  std::string arch;      // "arm64", "x86_64"
  uint32_t min_version;  // packed as in the load commands
};

struct ExecutableReport {
  std::vector<std::string> slices;    // one line per slice that passed
  std::vector<std::string> problems;  // each names its slice; empty: the file passes
};

ExecutableReport CheckExecutable(Bytes file, const std::vector<ExpectedSlice>& expected);

#endif  // ORBELIN_MACHO_CHECK_CHECK_H
