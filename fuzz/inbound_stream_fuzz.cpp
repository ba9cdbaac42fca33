// Arbitrary bytes on the host's standard input, through the frame reader, the inbound queue and
// the worker's dispatcher, on the simulated platform with a reader attached. Each input is one
// host lifetime: the bytes, then end of input, then the EXIT call and the worker's end.
//
// Checked against a reading of the frames made here: the process ends (status 1) exactly when a
// frame announces more than 16384 bytes; every complete frame whose body parses becomes one
// message; the replies are the ones the messages ask for, in order, up to the first EXIT; each
// written report reaches the device as converted; the reader is closed and nothing of the
// platform is left alive at the end.
#include <stdint.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "frame_collector.h"
#include "host/framing.h"
#include "host/inbound_queue.h"
#include "host_seam.h"
#include "write_oracle.h"

namespace {

using nlohmann::json;

const char* const kDataPath = "IOService:/fuzz/usb@1/IOUSBHostInterface@0/Data";
const char* const kKeyboardPath = "IOService:/fuzz/usb@1/IOUSBHostInterface@1/Keyboard";

void PlugReader() {
  sim::reset();
  sim::plug(sim::make_collection(kKeyboardPath, 0x0ACD, 0x3820, 0x0001, 0x0006, "Augusta",
                                 "Orbelin Devices", "SN1", 8));
  sim::plug(sim::make_collection(kDataPath, 0x0ACD, 0x3820, 0xFF00, 0x0001, "Augusta",
                                 "Orbelin Devices", "SN1", 64));
}

// The frames as the browser meant them: parsed bodies in order, and whether one announced too
// much before the input ended.
struct Stream {
  std::vector<json> messages;
  bool over_long = false;
};

Stream ReadFramesHere(const uint8_t* bytes, size_t size) {
  Stream stream;
  size_t at = 0;
  while (size - at >= 4) {
    uint32_t length;
    memcpy(&length, bytes + at, 4);
    at += 4;
    if (length > kMaxMessageSize) {
      stream.over_long = true;
      break;
    }
    if (size - at < length) break;  // cut short by the end of input
    std::string body(reinterpret_cast<const char*>(bytes + at), length);
    at += length;
    body.resize(strnlen(body.c_str(), body.size()));  // the parser stops at a NUL
    json value = json::parse(body, nullptr, false);
    if (!value.is_discarded()) stream.messages.push_back(std::move(value));
  }
  return stream;
}

// One expected reply: its exact body, or only its call name where the body is the platform's.
struct Reply {
  std::string call;
  std::string body;  // empty: only the call is checked
};

struct Expected {
  std::vector<Reply> replies;
  std::vector<sim::Written> written;
};

Expected ExpectReplies(const std::vector<json>& messages) {
  Expected expected;
  bool open = false;
  for (const json& message : messages) {
    if (!message.is_object() || !message.contains("call") || !message["call"].is_string()) continue;
    const std::string call = message["call"];
    if (call == "EXIT") break;
    if (call == "getVersion") {
      expected.replies.push_back({call, R"({"call":"getVersion","response":{"build":0,"major":10,)"
                                        R"("minor":0,"patch":2,"platform":"macos",)"
                                        R"("version":"10.0.2.0"}})"});
    } else if (call == "getDevices") {
      expected.replies.push_back({call, ""});
    } else if (call == "open") {
      open = true;
      expected.replies.push_back({call, R"({"call":"open","response":{"productId":"14368",)"
                                        R"("success":"Device Open","vendorId":"2765"}})"});
    } else if (call == "write" && open) {
      fuzz::ExpectedWrite write = fuzz::ExpectWrite(message);
      expected.replies.push_back({call, fuzz::WriteReplyBody(write, true)});
      if (write.writes) {
        const auto& report = write.report;
        expected.written.push_back({1, fuzz::ReportId(report), fuzz::BytesOnTheWire(report)});
      }
    }
  }
  return expected;
}

void CheckReplies(const std::vector<std::string>& frames, const Expected& expected) {
  if (frames.size() != expected.replies.size()) {
    fuzz::Fail("%zu replies, %zu expected", frames.size(), expected.replies.size());
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const Reply& reply = expected.replies[i];
    json value = json::parse(frames[i], nullptr, false);
    if (value.is_discarded() || !value.is_object() || value.size() != 2 ||
        value.value("call", "") != reply.call || !value.contains("response")) {
      fuzz::Fail("reply %zu is not a reply to %s: %s", i, reply.call.c_str(), frames[i].c_str());
    }
    if (!reply.body.empty() && frames[i] != reply.body) {
      fuzz::Fail("reply %zu: %s, expected %s", i, frames[i].c_str(), reply.body.c_str());
    }
    if (reply.call == "getDevices" &&
        !(value["response"].is_array() && value["response"].size() == 2)) {
      fuzz::Fail("device list: %s", frames[i].c_str());
    }
  }
  std::vector<sim::Written> written = sim::written(kDataPath);
  if (written.size() != expected.written.size()) {
    fuzz::Fail("%zu reports written, %zu expected", written.size(), expected.written.size());
  }
  for (size_t i = 0; i < written.size(); ++i) {
    const sim::Written& want = expected.written[i];
    if (written[i].type != want.type || written[i].report_id != want.report_id ||
        written[i].data != want.data) {
      fuzz::Fail("report %zu reached the device other than converted", i);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitHostSeam(false, fuzz::StdoutReader::kThread);
  PlugReader();
  size = fuzz::FeedStdin(data, size);
  Stream stream = ReadFramesHere(data, size);

  fuzz::StartWorker();
  std::vector<json> messages;
  bool ended = false;
  try {
    while (std::optional<InboundMessage> message = fuzz::ReadMessageOrEnd()) {
      messages.push_back(message->value);
      QueueMessage(std::move(*message));
    }
  } catch (const fuzz::ProcessEnded& end) {
    if (end.status != 1) fuzz::Fail("the reader ended the process with status %d", end.status);
    ended = true;
  }
  QueueExitCall();
  fuzz::JoinWorker();
  fuzz::ResetQueue();

  if (ended != stream.over_long)
    fuzz::Fail("process end %d, over-long frame %d", ended, stream.over_long);
  if (messages != stream.messages) {
    fuzz::Fail("%zu messages read, %zu frames parse", messages.size(), stream.messages.size());
  }
  CheckReplies(fuzz::RemainingFrames(), ExpectReplies(stream.messages));
  if (sim::is_open(kDataPath) || sim::is_open(kKeyboardPath))
    fuzz::Fail("a collection is left open");
  sim::reset();
  if (sim::live_handles() != 0) fuzz::Fail("%ld platform handles left alive", sim::live_handles());
  return 0;
}
