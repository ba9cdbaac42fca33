// Bounds-checked reads of little- and big-endian integers: a Mach-O file's headers are in the
// slice's own byte order (little-endian for both macOS slices), the universal header and the
// code signature are big-endian.
#ifndef ORBELIN_MACHO_CHECK_BYTES_H
#define ORBELIN_MACHO_CHECK_BYTES_H

#include <cstddef>
#include <cstdint>

struct Bytes {
  const uint8_t* data;
  size_t size;
};

// False, leaving *value alone, when the field does not lie wholly inside `bytes`.
bool Le32(Bytes bytes, uint64_t at, uint32_t* value);
bool Be32(Bytes bytes, uint64_t at, uint32_t* value);
bool Be64(Bytes bytes, uint64_t at, uint64_t* value);
// Whether [at, at + size) lies inside `bytes`, without overflow.
bool Inside(Bytes bytes, uint64_t at, uint64_t size);

#endif  // ORBELIN_MACHO_CHECK_BYTES_H
