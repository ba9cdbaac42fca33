/*
 * Sends and takes length-prefixed messages over file descriptors, retrying calls that a signal
 * interrupts and treating other errors like a closed pipe. Bytes read past one frame stay in the
 * caller's reader for the next call. One reader therefore has to stay with one descriptor.
 */
#include "frames.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

bool write_frame(int fd, const std::string& body) {
  std::string frame(4 + body.size(), '\0');
  uint32_t length = static_cast<uint32_t>(body.size());
  std::memcpy(&frame[0], &length, 4);
  std::memcpy(&frame[4], body.data(), body.size());
  const char* p = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    // A pipe may take only part of a large frame; the rest goes out from where the last write
    // stopped.
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Makes at least `want` unread bytes available; false at end of output.
bool fill(FrameReader& r, size_t want) {
  if (r.end - r.start >= want) return true;
  if (r.start > 0) {
    // Moving the leftover to the front lets `want` be compared with r.end: start 100, end 103
    // becomes 0 and 3, one byte short of 4.
    std::memmove(r.buf.data(), r.buf.data() + r.start, r.end - r.start);
    r.end -= r.start;
    r.start = 0;
  }
  if (r.buf.size() < want) r.buf.resize(want);
  while (r.end < want) {
    ssize_t n = read(r.fd, r.buf.data() + r.end, r.buf.size() - r.end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    r.end += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool read_frame(FrameReader& reader, std::string& body) {
  if (!fill(reader, 4)) return false;
  uint32_t length = 0;
  std::memcpy(&length, reader.buf.data() + reader.start, 4);
  // Asks for header and body together because `start` still points at the header, and fill may
  // have moved both.
  if (!fill(reader, 4 + static_cast<size_t>(length))) return false;
  body.assign(reader.buf.data() + reader.start + 4, length);
  reader.start += 4 + length;
  return true;
}
