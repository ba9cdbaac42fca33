#include "host/framing.h"

#include <assert.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <string>
#include <utility>

#include "host/end_process.h"
#include "host/identity.h"
#include "host/log.h"
#include "host/redact.h"
#include "host/write_all.h"

namespace {

// Ten reads in a row without a byte of a length field mean the browser has gone.
constexpr int kEmptyReadsAtEnd = 10;

// The reader's state, main thread only. One fixed buffer for every frame, one byte beyond the
// largest body for the NUL the parser stops at.
union {
  uint32_t u32;
  unsigned char u8[4];
} lenbuff;
char buff[kMaxMessageSize + 1];

// Reads until `count` bytes have arrived or the input ends or fails, like a stdio read: the
// count delivered, short only at end of input or on an error (an error delivers 0, not -1).
int32_t ReadFully(void* to, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = read(STDIN_FILENO, static_cast<char*>(to) + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking stdin with nothing in it yet: the browser has not written, it has not gone.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(STDIN_FILENO, POLLIN)) {
      continue;
    }
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(got);
}

// The length field of the next frame; false at end of input (a partial field is dropped).
bool ReadLength(uint32_t* read_length) {
  unsigned char* buffpos = lenbuff.u8;
  int empty_reads = 0;
  for (;;) {
    int32_t missing = static_cast<int32_t>(sizeof lenbuff - (buffpos - lenbuff.u8));
    // The lines of every frame are put together without printf, which costs more than the rest
    // of the frame's reading; the text is what "%d" makes.
    LogText("Going to read message from stdin " + std::to_string(missing) + " bytes\n");
    int32_t retval = ReadFully(buffpos, static_cast<size_t>(missing));
    LogText("Read " + std::to_string(retval) + " bytes\n");
    if (retval <= 0) {
      if (++empty_reads == kEmptyReadsAtEnd) return false;
      continue;
    }
    empty_reads = 0;
    if (retval == missing) break;
    assert(retval + (buffpos - lenbuff.u8) < 4 && "retval + (buffpos - lenbuff.u8) < 4");
    buffpos += retval;
  }
  *read_length = lenbuff.u32;
  return true;
}

}  // namespace

std::optional<InboundMessage> ReadMessage() {
  for (;;) {
    uint32_t read_length = 0;
    if (!ReadLength(&read_length)) return std::nullopt;
    if (read_length > kMaxMessageSize) {
      Log("Message size too large %ud > %zd\n", read_length, static_cast<ssize_t>(kMaxMessageSize));
      EndProcess(1);
    }
    // "%ud of %zd": the number, a letter d, and the limit.
    LogText("Message size " + std::to_string(read_length) + "d of " +
            std::to_string(kMaxMessageSize) + "\n");

    // A body cut short is the input's end too: what arrived of it is dropped.
    int32_t retval = ReadFully(buff, read_length);
    if (retval < static_cast<int32_t>(read_length)) {
      Log("Input ended inside a message body: %d of %u bytes dropped\n", retval, read_length);
      return std::nullopt;
    }
    buff[read_length] = '\0';

    // The parser stops at the first NUL. A body that is not one JSON text is skipped; its bytes
    // are not shown, since the parser's message would quote them.
    nlohmann::json value;
    try {
      value = nlohmann::json::parse(static_cast<const char*>(buff));
    } catch (const nlohmann::json::exception& error) {
      size_t at = 0;
      if (auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error)) at = parse->byte;
      Log("Read JSON package: (%u bytes, not shown)\n", read_length);
      Log("Message could not be parsed (error near byte %zu), skipped\n", at);
      continue;
    }
    // The parsed value is shown, redacted, never the bytes that came: with a key given twice the
    // body holds a value the host does not act on, and card data could hide there.
    InboundMessage message = Inbound(std::move(value), read_length);
    LogText("Read JSON package: " + message.shown + "\n");
    LogText("Parsed message!\n");
    return message;
  }
}

namespace {

// `text` is the frame's compact JSON text, `shown` its log form.
void SendText(const std::string& text, const std::string& shown) {
  LogText("Outputting JSON " + shown + " of size " + std::to_string(text.size()) + "\n");
  uint32_t length = static_cast<uint32_t>(text.size());
  std::string frame;
  frame.reserve(sizeof length + text.size());
  frame.append(reinterpret_cast<const char*>(&length), sizeof length);
  frame += text;
  // The whole frame, however slowly the browser reads: a frame left half-written would put
  // every later one out of step. A browser that has gone makes it fail, which is ignored
  // (SIGPIPE is ignored for this reason).
  WriteAll(STDOUT_FILENO, frame.data(), frame.size());
}

// Made once, on the first call, as the JSON library writes the object (its members in name
// order), without building one.
const std::string& VersionReplyText() {
  static const std::string text = std::string("{\"call\":\"getVersion\",\"response\":{\"build\":") +
                                  std::to_string(kVersionBuild) +
                                  ",\"major\":" + std::to_string(kVersionMajor) +
                                  ",\"minor\":" + std::to_string(kVersionMinor) +
                                  ",\"patch\":" + std::to_string(kVersionPatch) +
                                  ",\"platform\":" + nlohmann::json(kPlatformName).dump() +
                                  ",\"version\":" + nlohmann::json(kVersion).dump() + "}}";
  return text;
}

}  // namespace

void SendMessage(nlohmann::json value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Without card data the log form is the frame's own text; only card data is serialised twice.
  if (CarriesCardData(value)) {
    SendText(text, RedactedText(value));
  } else {
    SendText(text, text);
  }
}

void SendVersionReply() {
  SendText(VersionReplyText(), VersionReplyText());  // no card data: shown as it is
}

// Written straight from the report's bytes: the text is what the JSON value
// {"call":"receive","response":[...]} serialises to, and the log form hides the whole array.
void SendReceive(const unsigned char* data, size_t count) {
  std::string text = "{\"call\":\"receive\",\"response\":[";
  text.reserve(text.size() + count * 4 + 2);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    unsigned value = data[i];
    if (value >= 100) text += static_cast<char>('0' + value / 100);
    if (value >= 10) text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
  }
  text += "]}";
  const std::string shown = "{\"call\":\"receive\",\"response\":" + HiddenBytesText(count) + "}";
  LogText("Sending read receive " + shown + "\n");
  SendText(text, shown);
}

int SetBinaryMode(FILE* stream, bool) {
#ifdef _WIN32
  // Windows starts the standard streams in text mode, which turns LF into CR LF in a frame. Set
  // on the descriptor the host reads or writes: a stream whose handle was missing at start has
  // none of its own (_fileno gives -2), while its descriptor then reads or discards NUL.
  const int fd = stream == stdin ? STDIN_FILENO : stream == stdout ? STDOUT_FILENO : STDERR_FILENO;
  if (_setmode(fd, _O_BINARY) == -1) {
    Log("Cannot set binary mode: %s\n", strerror(errno));
    return -1;
  }
#endif
  int result = setvbuf(stream, nullptr, _IONBF, 0);
  if (result != 0) {
    int error = errno;
    Log("Cannot set zero buffer: %s\n", strerror(error));
  }
  return result;
}
