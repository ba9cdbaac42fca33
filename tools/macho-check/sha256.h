// SHA-256 (FIPS 180-4), the hash a code directory gives each page of the code.
#ifndef ORBELIN_MACHO_CHECK_SHA256_H
#define ORBELIN_MACHO_CHECK_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(const uint8_t* data, size_t size);

#endif  // ORBELIN_MACHO_CHECK_SHA256_H
