// The message path with a simulated reader open: arbitrary "write" requests and arbitrary input
// reports, one at a time or in bursts, mixed, with writes the device refuses and re-opens. The
// worker is the host's own; this thread queues its messages and pushes the reader's reports.
//
// Each step ends when everything it must produce has come, and nothing else may come: a write's
// reply is exactly what its request asks for and the device gets the converted report; every
// report comes back as one "receive" of its first 256 bytes, in order; in a burst of more than
// 32 the newest 32 always arrive; a refused write closes the reader, after which writes get no
// reply and reports are not forwarded until the next "open".
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "frame_collector.h"
#include "host/inbound_queue.h"
#include "host_seam.h"
#include "write_oracle.h"

namespace {

using nlohmann::json;

const char* const kDataPath = "IOService:/fuzz/usb@1/IOUSBHostInterface@0/Data";
constexpr int kMaxInputReportSize = 512;  // larger than the worker's buffer, to see the cut
const std::string kOpenedReply =
    R"({"call":"open","response":{"productId":"14368","success":"Device Open","vendorId":"2765"}})";

struct Session {
  bool open = false;
  size_t written = 0;  // reports the device has received so far
};

std::string ReceiveBody(const std::vector<uint8_t>& report) {
  return fuzz::ReceiveBody(report, kMaxInputReportSize);
}

// The number a flood's report carries in its first two bytes, read from a "receive" frame;
// nothing when the frame is no receive of at least two bytes.
std::optional<size_t> FloodNumber(const std::string& frame) {
  static const std::string kStart = R"({"call":"receive","response":[)";
  if (frame.compare(0, kStart.size(), kStart) != 0) return std::nullopt;
  unsigned low = 0, high = 0;
  int used = 0;
  if (sscanf(frame.c_str() + kStart.size(), "%3u,%3u%n", &low, &high, &used) != 2 || used == 0)
    return std::nullopt;
  return low | (high << 8);
}

json Element(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return in.ConsumeIntegral<int64_t>();
    case 1:
      return in.ConsumeIntegral<uint64_t>();
    case 2:
      return in.ConsumeFloatingPointInRange<double>(-1e12, 1e12);
    case 3:
      return in.ConsumeBool();
    case 4:
      return in.ConsumeRandomLengthString(8);
    case 5:
      return nullptr;
    case 6:
      return json::array({in.ConsumeIntegral<uint8_t>()});
    default:
      return in.ConsumeIntegralInRange<int>(-300, 300);
  }
}

json WriteRequest(FuzzedDataProvider& in) {
  json request{{"call", "write"}};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      break;  // no "data"
    case 1:
      request["data"] = in.ConsumeRandomLengthString(16);
      break;
    case 2:
      request["data"] = json::object({{"0", 1}});
      break;
    case 3:
      request["data"] = in.ConsumeIntegral<int>();
      break;
    default: {
      json data = json::array();
      size_t count = in.ConsumeIntegralInRange<size_t>(0, 70);
      bool bytes_only = in.ConsumeBool();
      for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        data.push_back(bytes_only ? json(in.ConsumeIntegral<uint8_t>()) : Element(in));
      }
      request["data"] = std::move(data);
    }
  }
  if (in.ConsumeBool()) request["arguments"] = in.ConsumeRandomLengthString(8);
  return request;
}

// The device has received one more report (`sent`), equal to `expected`'s, or none.
void CheckWritten(Session& session, bool sent, const fuzz::ExpectedWrite& expected) {
  std::vector<sim::Written> written = sim::written(kDataPath);
  size_t want = session.written + (sent ? 1 : 0);
  if (written.size() != want) fuzz::Fail("%zu reports written, %zu expected", written.size(), want);
  if (sent) {
    const sim::Written& last = written.back();
    if (last.type != 1 || last.report_id != fuzz::ReportId(expected.report) ||
        last.data != fuzz::BytesOnTheWire(expected.report)) {
      fuzz::Fail("the device got the report other than converted");
    }
  }
  session.written = written.size();
}

// One write; `refuse`: the device fails it, which must close the reader.
void Write(FuzzedDataProvider& in, Session& session, bool refuse) {
  json request = WriteRequest(in);
  fuzz::ExpectedWrite expected = fuzz::ExpectWrite(request);
  bool reaches_device = session.open && expected.writes;
  bool refused = refuse && reaches_device;
  if (refused) sim::fail_next_write(kDataPath);
  QueueMessage(Inbound(request));
  if (session.open) {
    std::string frame = fuzz::Frame("a write reply");
    std::string want = fuzz::WriteReplyBody(expected, !refused);
    if (frame != want) fuzz::Fail("write reply %s, expected %s", frame.c_str(), want.c_str());
  }
  if (refused) session.open = false;
  fuzz::Barrier();
  CheckWritten(session, reaches_device && !refused, expected);  // a refused report is not kept
}

// Reports that must all come back, in order (at most 32 since the queue was last empty).
void Reports(FuzzedDataProvider& in, Session& session) {
  size_t count = in.ConsumeIntegralInRange<size_t>(1, 32);
  std::vector<std::string> expected;
  for (size_t i = 0; i < count; ++i) {
    size_t length = in.ConsumeIntegralInRange<size_t>(0, 600);
    std::vector<uint8_t> report = in.ConsumeBytes<uint8_t>(length);
    sim::push_input(kDataPath, report);
    if (session.open && !report.empty()) expected.push_back(ReceiveBody(report));
  }
  for (const std::string& want : expected) {
    std::string frame = fuzz::Frame("a receive");
    if (frame != want) fuzz::Fail("receive %s, expected %s", frame.c_str(), want.c_str());
  }
  fuzz::Barrier();
}

// A flood: more than the queue holds, each report marked with its number. Those that arrive
// come in order, and the newest 32 always do. A write may be queued in the middle of it.
void Flood(FuzzedDataProvider& in, Session& session) {
  size_t count = in.ConsumeIntegralInRange<size_t>(33, 200);
  size_t length = in.ConsumeIntegralInRange<size_t>(2, 300);
  size_t write_at = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, count - 1) : count;
  json request = WriteRequest(in);
  std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(length);
  fill.resize(length, 0x5A);
  for (size_t i = 0; i < count; ++i) {
    if (i == write_at) QueueMessage(Inbound(request));
    fill[0] = static_cast<uint8_t>(i);
    fill[1] = static_cast<uint8_t>(i >> 8);
    sim::push_input(kDataPath, fill);
  }
  bool reply_due = write_at < count && session.open;
  fuzz::ExpectedWrite expected = fuzz::ExpectWrite(request);
  size_t next = 0;  // the lowest number that may still come
  bool last_seen = !session.open;
  const std::string write_reply = fuzz::WriteReplyBody(expected, true);
  while (!last_seen || reply_due) {
    std::string frame = fuzz::Frame("the flood's reports");
    if (reply_due && frame == write_reply) {
      reply_due = false;
      continue;
    }
    std::optional<size_t> number = FloodNumber(frame);
    if (!number) fuzz::Fail("unexpected frame in a flood: %s", frame.c_str());
    if (*number < next || *number >= count) {
      fuzz::Fail("report %zu out of order (next %zu)", *number, next);
    }
    // Lost are next .. number - 1; none of them may be among the newest 32.
    if (*number > next && *number + 31 >= count)
      fuzz::Fail("report %zu of the newest 32 lost", *number - 1);
    fill[0] = static_cast<uint8_t>(*number);
    fill[1] = static_cast<uint8_t>(*number >> 8);
    if (frame != ReceiveBody(fill)) fuzz::Fail("report %zu changed on its way", *number);
    next = *number + 1;
    last_seen = next == count;
  }
  fuzz::Barrier();
  CheckWritten(session, expected.writes && write_at < count && session.open, expected);
}

void Open(Session& session) {
  QueueMessage(Inbound(json{{"call", "open"}}));
  std::string frame = fuzz::Frame("the open reply");
  if (frame != kOpenedReply) fuzz::Fail("open reply %s", frame.c_str());
  session.open = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitHostSeam(false, fuzz::StdoutReader::kCaller);
  FuzzedDataProvider in(data, size);
  sim::reset();
  sim::plug(sim::make_collection(kDataPath, 0x0ACD, 0x3820, 0xFF00, 0x0001, "Augusta",
                                 "Orbelin Devices", "SN1", kMaxInputReportSize));
  fuzz::StartWorker();
  Session session;
  Open(session);
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
      case 2:
        Write(in, session, false);
        break;
      case 3:
        Write(in, session, true);
        break;
      case 4:
      case 5:
        Reports(in, session);
        break;
      case 6:
        Flood(in, session);
        break;
      case 7:
        Open(session);
        break;
    }
  }
  QueueExitCall();
  fuzz::JoinWorker();
  fuzz::ResetQueue();
  std::vector<std::string> rest = fuzz::RemainingFrames();
  if (!rest.empty()) fuzz::Fail("%zu frames after the last step: %s", rest.size(), rest[0].c_str());
  if (sim::is_open(kDataPath)) fuzz::Fail("the reader is left open");
  sim::reset();
  if (sim::live_handles() != 0) fuzz::Fail("%ld platform handles left alive", sim::live_handles());
  return 0;
}
