// The host's framing from the browser's side, and what the host writes on its output pipes.
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"

namespace harness {

// Frames messages for the host and reads what it writes back. A frame is a 4-byte length in the
// machine's own byte order, then that many bytes of body. Writes go straight to the host's stdin;
// output is not read from the pipes here but taken from host.out and host.err, buffers that are
// filled elsewhere and guarded by a mutex, with a condition variable to announce changes.
// out_taken marks how far ReadFrame has got in stdout, and the other functions that look at stdout
// start from it without moving it.
std::string LengthField(uint32_t length) {
  std::string field(sizeof length, '\0');
  memcpy(&field[0], &length, sizeof length);
  return field;
}

std::string Frame(const std::string& body) {
  return LengthField(static_cast<uint32_t>(body.size())) + body;
}

// A pipe may take only part of the bytes, so it goes on from where the last write stopped. An
// interrupted write is repeated; any other failure gives false, with some bytes possibly already
// sent.
bool WriteAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteBytes(Host& host, const std::string& bytes) {
  return WriteAll(host.stdin_fd, bytes);
}

bool WriteFrame(Host& host, const std::string& body) {
  return WriteBytes(host, Frame(body));
}

bool WriteJson(Host& host, const nlohmann::json& message) {
  return WriteFrame(host, message.dump());
}

// Cuts are offsets into bytes, in rising order. With {1, 3, 4, 9, 20} the pieces are 1, 2, 1, 5
// and 11 bytes long, then the rest.
bool WriteInPieces(Host& host, const std::string& bytes, const std::vector<size_t>& cuts,
                   int pause_ms) {
  size_t from = 0;
  for (size_t cut : cuts) {
    // A cut that would make an empty piece is skipped. One that lies before `from` must be too,
    // because cut - from is unsigned and would wrap to a huge length.
    if (cut <= from || cut >= bytes.size()) continue;
    if (!WriteBytes(host, bytes.substr(from, cut - from))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));  // the pause is the point
    from = cut;
  }
  return WriteBytes(host, bytes.substr(from));
}

// The wait's condition does the work: under the lock it takes a whole frame if there is one, and
// moves out_taken past it. The result is empty on a timeout, or when the output closed before a
// frame was complete.
std::optional<std::string> ReadFrame(Host& host, int timeout_ms) {
  std::unique_lock<std::mutex> lock(host.out.mutex);
  std::optional<std::string> body;
  host.out.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    const std::string& bytes = host.out.bytes;
    size_t have = bytes.size() - host.out_taken;
    if (have < 4) return host.out.closed;
    uint32_t length = 0;
    memcpy(&length, bytes.data() + host.out_taken, sizeof length);
    // have is at least 4 here, so the subtraction cannot wrap. A frame still incomplete ends the
    // wait only if no more can come.
    if (have - 4 < length) return host.out.closed;
    body = bytes.substr(host.out_taken + 4, length);
    host.out_taken += 4 + length;
    return true;
  });
  return body;
}

// Parses without exceptions. An empty result means no frame or a body that is not JSON, and in the
// second case the frame has been used up. A body of null is a value, not an empty result.
std::optional<nlohmann::json> ReadJson(Host& host, int timeout_ms) {
  std::optional<std::string> body = ReadFrame(host, timeout_ms);
  if (!body) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(*body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Always sleeps for the full time. Any byte not yet taken makes it false, be it part of a frame or
// a frame that came earlier.
bool NoFrameWithin(Host& host, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard<std::mutex> lock(host.out.mutex);
  return host.out.bytes.size() == host.out_taken;
}

std::string UnreadStdout(Host& host) {
  std::lock_guard<std::mutex> lock(host.out.mutex);
  return host.out.bytes.substr(host.out_taken);
}

std::string Stderr(Host& host) {
  // Lines the host wrote before its last frame are in the pipe by the time the frame was read,
  // but the collector may not have taken them yet: wait until the pipe holds nothing unread.
  std::unique_lock<std::mutex> lock(host.err.mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  int unread = 0;
  while (!host.err.closed && ioctl(host.err.fd, FIONREAD, &unread) == 0 && unread > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    // Waiting releases the lock, without which the collector could not add what it has read. The
    // short limit makes the loop look at the pipe again even if no signal comes.
    host.err.changed.wait_for(lock, std::chrono::milliseconds(5));
  }
  return host.err.bytes;
}

// Matches do not overlap: "aa" is found once in "aaa". The needle must not be empty, since the
// search moves on by its length.
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Counts from the start of stderr, so text logged before the call counts as well.
bool WaitForStderr(Host& host, const std::string& text, size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(host.err.mutex);
  return host.err.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return Count(host.err.bytes, text) >= count; });
}

// Lines come back without their newline. A last line that has none yet is included as far as it
// goes.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) {
      lines.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace harness
