/*
 * Checks the embedded signature of one thin slice by hashing its code and comparing the result
 * with the hashes the signature records. CheckCodeSignature narrows its view step by step, from
 * slice to superblob to code directory, and each inner offset counts from the start of its own
 * blob. Findings gather in the returned SignatureCheck. A finding that would make later reads or
 * sums meaningless ends the check at once, while a wrong page hash is noted and the next page
 * follows.
 */
#include "code_signature.h"

#include <cstdio>
#include <cstring>

#include "sha256.h"

namespace {

constexpr uint32_t kEmbeddedSignature = 0xfade0cc0;  // the superblob
constexpr uint32_t kCodeDirectory = 0xfade0c02;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint8_t kHashSha256 = 2;
constexpr uint32_t kFlagAdhoc = 0x2;
constexpr uint32_t kFlagLinkerSigned = 0x20000;
// Fields of the code directory, from its start.
constexpr uint32_t kCdVersion = 8, kCdFlags = 12, kCdHashOffset = 16, kCdIdentOffset = 20,
                   kCdSpecialSlots = 24, kCdCodeSlots = 28, kCdCodeLimit = 32, kCdHashSize = 36,
                   kCdHashType = 37, kCdPageSize = 39, kCdCodeLimit64 = 56;
constexpr uint32_t kVersionWithCodeLimit64 = 0x20300;

// `to` is exclusive and must be greater than `from`: 4096 and 8192 give "bytes 4096 to 8191".
std::string Range(uint64_t from, uint64_t to) {
  return "bytes " + std::to_string(from) + " to " + std::to_string(to - 1);
}

// The code directory's offset in the signature, or 0 when the superblob has none.
uint32_t FindCodeDirectory(Bytes blob, std::vector<std::string>* problems) {
  uint32_t magic = 0, length = 0, count = 0;
  Be32(blob, 0, &magic);
  if (magic != kEmbeddedSignature) {
    problems->push_back("the signature is no embedded-signature blob");
    return 0;
  }
  // The entry table starts at byte 12, with 8 bytes per entry. The count is widened before the
  // multiplication because 0x20000000 * 8 would wrap to 0 in 32 bits and let a huge count through
  // to the loop.
  if (!Be32(blob, 4, &length) || !Be32(blob, 8, &count) || length > blob.size ||
      !Inside(blob, 12, uint64_t(count) * 8)) {
    problems->push_back("the signature blob runs past its load command's size");
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0, offset = 0;
    Be32(blob, 12 + 8 * i, &type);
    Be32(blob, 16 + 8 * i, &offset);
    // The first entry of this type wins. Its offset counts from the start of the superblob and is
    // not range-checked here; CheckCodeSignature does that.
    if (type == kSlotCodeDirectory) return offset;
  }
  problems->push_back("the signature holds no code directory");
  return 0;
}

}  // namespace

// Bits other than these two are ignored: 0x20002 gives "ad-hoc, linker-signed", 0 gives "not
// ad-hoc".
std::string SignatureFlagsText(uint32_t flags) {
  std::string text = flags & kFlagAdhoc ? "ad-hoc" : "not ad-hoc";
  if (flags & kFlagLinkerSigned) text += ", linker-signed";
  return text;
}

// Fields are filled in as they are reached, so after an early return the identifier and flags may
// be set while `pages` is still 0.
SignatureCheck CheckCodeSignature(Bytes slice, uint32_t offset, uint32_t size) {
  SignatureCheck check;
  std::vector<std::string>& problems = check.problems;
  if (!Inside(slice, offset, size)) {
    problems.push_back("the signature lies past the end of the slice");
    return check;
  }
  Bytes blob{slice.data + offset, size};
  uint32_t at = FindCodeDirectory(blob, &problems);
  if (at == 0) return check;
  uint32_t magic = 0, length = 0, version = 0, hash_offset = 0, ident_offset = 0;
  uint32_t special = 0, slots = 0, limit32 = 0;
  // The length must reach 40 bytes, one past the page-size field, because the three single-byte
  // fields below are read by plain indexing without a bounds check of their own.
  if (!Be32(blob, at, &magic) || magic != kCodeDirectory || !Be32(blob, at + 4, &length) ||
      !Inside(blob, at, length) || length < kCdPageSize + 1) {
    problems.push_back("the code directory is malformed or runs past the signature");
    return check;
  }
  Bytes cd{blob.data + at, length};
  Be32(cd, kCdVersion, &version);
  Be32(cd, kCdFlags, &check.flags);
  Be32(cd, kCdHashOffset, &hash_offset);
  Be32(cd, kCdIdentOffset, &ident_offset);
  Be32(cd, kCdSpecialSlots, &special);
  Be32(cd, kCdCodeSlots, &slots);
  Be32(cd, kCdCodeLimit, &limit32);
  uint8_t hash_size = cd.data[kCdHashSize], hash_type = cd.data[kCdHashType];
  uint8_t page_shift = cd.data[kCdPageSize];
  uint64_t limit = limit32, limit64 = 0;
  // The 64-bit limit exists only from this version on; in an older directory other data may lie at
  // that offset. Zero means the 32-bit limit holds.
  if (version >= kVersionWithCodeLimit64 && Be64(cd, kCdCodeLimit64, &limit64) && limit64 != 0)
    limit = limit64;
  // Shown in the report, so anything but printable ASCII is shown as \xNN.
  for (uint32_t i = ident_offset; i < length && cd.data[i] != 0; ++i) {
    uint8_t c = cd.data[i];
    char escaped[8];
    // A backslash is escaped too, as \x5c, so a literal one in the identifier cannot be mistaken
    // for the start of an escape.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    check.identifier += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, char(c)) : escaped;
  }
  // The size is pinned to 32 here, which the slot arithmetic and the memcmp below take for
  // granted.
  if (hash_type != kHashSha256 || hash_size != 32) {
    problems.push_back("the code directory's hash is type " + std::to_string(hash_type) + " of " +
                       std::to_string(hash_size) + " bytes; only SHA-256 is checked");
    return check;
  }
  // Allows pages of 512 to 65536 bytes, and keeps the shift below well within 64 bits.
  if (page_shift < 9 || page_shift > 16) {
    problems.push_back("the code directory's page size 2^" + std::to_string(page_shift) +
                       " is none macOS uses");
    return check;
  }
  uint64_t page = uint64_t(1) << page_shift;
  check.page_size = uint32_t(page);
  // The signature covers every byte before it, and macOS maps the code only up to the limit.
  if (limit != offset)
    problems.push_back("the code directory covers " + std::to_string(limit) +
                       " bytes, but the code before the signature is " + std::to_string(offset));
  // A limit that merely differs from the signature's offset is reported and the pages are still
  // hashed. One past the slice must stop here, since the loop below reads up to the limit.
  if (limit > slice.size) {
    problems.push_back("the code directory covers more than the slice holds");
    return check;
  }
  // Rounds up so that a partial last page counts: a limit of 10000 with 4096-byte pages wants 3
  // hashes.
  uint64_t wanted = (limit + page - 1) / page;
  if (slots != wanted) {
    problems.push_back("the code directory has " + std::to_string(slots) + " page hashes for " +
                       std::to_string(wanted) + " pages");
    return check;
  }
  // `hash_offset` points at the hash of page 0; the special slots lie just before it. Two special
  // slots of 32 bytes therefore need an offset of at least 64.
  if (hash_offset < uint64_t(special) * hash_size ||
      !Inside(cd, hash_offset, uint64_t(slots) * 32)) {
    problems.push_back("the code directory's hashes run past its end");
    return check;
  }
  check.pages = slots;
  for (uint32_t i = 0; i < slots; ++i) {
    // The last page ends at the limit and is hashed at its short length, without padding: for a
    // limit of 10000, page 2 is bytes 8192 to 9999.
    uint64_t from = i * page, to = from + page < limit ? from + page : limit;
    Sha256Digest digest = Sha256(slice.data + from, size_t(to - from));
    if (std::memcmp(digest.data(), cd.data + hash_offset + uint64_t(i) * 32, 32) != 0)
      problems.push_back("page " + std::to_string(i) + " (" + Range(from, to) +
                         ") does not match its hash in the code directory");
  }
  return check;
}
