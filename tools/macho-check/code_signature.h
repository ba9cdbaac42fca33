// The embedded code signature of one slice: the superblob its LC_CODE_SIGNATURE command points
// at, and in it the code directory, whose hashes must match the slice's pages as macOS reads
// them. The blob layouts are the publicly documented ones (big-endian throughout).
#ifndef ORBELIN_MACHO_CHECK_CODE_SIGNATURE_H
#define ORBELIN_MACHO_CHECK_CODE_SIGNATURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

struct SignatureCheck {
  std::string identifier;
  uint32_t flags = 0;
  uint32_t pages = 0;
  uint32_t page_size = 0;
  std::vector<std::string> problems;  // empty: every page matches its hash
};

// `slice` is the whole thin slice; the signature lies at [offset, offset + size) inside it.
SignatureCheck CheckCodeSignature(Bytes slice, uint32_t offset, uint32_t size);

// "ad-hoc, linker-signed" from the code directory's flags.
std::string SignatureFlagsText(uint32_t flags);

#endif  // ORBELIN_MACHO_CHECK_CODE_SIGNATURE_H
