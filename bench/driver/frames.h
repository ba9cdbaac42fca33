// Native-messaging frames as the browser side sees them: a 32-bit native-order length, then the
// body. Reads go through a buffer, as a browser reads, so a burst of replies costs few reads.
#ifndef ORBELIN_BENCH_FRAMES_H
#define ORBELIN_BENCH_FRAMES_H

#include <cstddef>
#include <string>
#include <vector>

// Writes one frame with one write(2). False when the host's input is gone.
bool write_frame(int fd, const std::string& body);

struct FrameReader {
  int fd = -1;
  std::vector<char> buf = std::vector<char>(1 << 16);
  size_t start = 0;  // first unread byte
  size_t end = 0;    // one past the last byte read
};

// Blocks for the next frame. False at end of the host's output.
bool read_frame(FrameReader& reader, std::string& body);

#endif  // ORBELIN_BENCH_FRAMES_H
