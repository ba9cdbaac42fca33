/*
 * Puts integers together one byte at a time, most significant first, after a shared bounds check,
 * so the machine's own byte order and alignment play no part.
 */
#include "bytes.h"

namespace {

bool Read(Bytes bytes, uint64_t at, int width, bool big, uint64_t* value) {
  if (!Inside(bytes, at, width)) return false;
  uint64_t result = 0;
  for (int i = 0; i < width; ++i) {
    // Width 4 at offset 8 takes bytes 8, 9, 10, 11 when big-endian and 11, 10, 9, 8 when
    // little-endian.
    uint64_t byte = bytes.data[at + (big ? i : width - 1 - i)];
    result = result << 8 | byte;
  }
  *value = result;
  return true;
}

}  // namespace

bool Inside(Bytes bytes, uint64_t at, uint64_t size) {
  // The first test keeps the subtraction from wrapping. Of 10 bytes, offset 8 leaves 2: size 2
  // passes, 3 fails.
  return at <= bytes.size && size <= bytes.size - at;
}

bool Le32(Bytes bytes, uint64_t at, uint32_t* value) {
  uint64_t wide;
  if (!Read(bytes, at, 4, false, &wide)) return false;
  *value = uint32_t(wide);
  return true;
}

bool Be32(Bytes bytes, uint64_t at, uint32_t* value) {
  uint64_t wide;
  if (!Read(bytes, at, 4, true, &wide)) return false;
  *value = uint32_t(wide);
  return true;
}

bool Be64(Bytes bytes, uint64_t at, uint64_t* value) {
  return Read(bytes, at, 8, true, value);
}
