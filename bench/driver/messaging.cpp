/*
 * Times hosts by sending them the same small request over pipes and waiting for the replies. Each
 * measurement prepares a child, launches it, exchanges frames and finishes it, in that order.
 * Start-up samples use a new process each, while warm-up, sequential trips and the pipelined burst
 * share one, so that the later steps meet a warm host. The first error is the one kept, and later
 * steps are skipped once it is set.
 */
#include "messaging.h"

#include <signal.h>

#include <thread>

#include "frames.h"
#include "procstat.h"
#include "util.h"

const char* const kGetVersion = "{\"call\":\"getVersion\"}";
const std::vector<std::string> kNoBus = {"ORBELIN_HID_SIM"};

namespace {

// The host's reply carries the version; an echo host's is the request itself.
bool is_reply(const std::string& body) {
  // Both forms are accepted whichever host runs, so the same loops serve them all.
  return body == kGetVersion || body.find("\"10.0.2.0\"") != std::string::npos;
}

}  // namespace

bool measure_startup(const HostProgram& host, StderrMode mode, double& us, std::string& error) {
  Child child;
  if (!child_prepare(child, mode, 30)) {
    error = "cannot make pipes";
    return false;
  }
  FrameReader reader;
  reader.fd = child.from_host;
  std::string body;
  // The clock starts once the pipes exist and stops before child_finish, which keeps pipe set-up
  // and the host's exit out of the figure.
  uint64_t t0 = now_ns();
  bool ok = child_launch(child, host.argv, {}, kNoBus) && write_frame(child.to_host, kGetVersion) &&
            read_frame(reader, body);
  uint64_t t1 = now_ns();
  int status = child_finish(child);
  if (!ok || !is_reply(body))
    error = "no reply to the first getVersion";
  else if (status != 0)
    error = "exit status " + std::to_string(status);
  us = static_cast<double>(t1 - t0) / 1000.0;
  // The result rests on `error` alone, so the caller has to pass it in empty.
  return error.empty();
}

bool round_trips(Child& child, FrameReader& reader, int count, std::vector<double>* samples) {
  std::string body;
  for (int i = 0; i < count; i++) {
    uint64_t t0 = now_ns();
    // The next request waits for this reply, so at most one is under way; samples taken before a
    // failure stay in the vector.
    if (!write_frame(child.to_host, kGetVersion) || !read_frame(reader, body) || !is_reply(body))
      return false;
    if (samples) samples->push_back(static_cast<double>(now_ns() - t0) / 1000.0);
  }
  return true;
}

namespace {

// Requests written back to back by a second thread while this one takes the replies.
bool pipelined(Child& child, FrameReader& reader, int count, double& per_s) {
  uint64_t t0 = now_ns();
  // With one thread writing everything first, unread replies could fill the host's output pipe,
  // the host would stop reading, and both sides would block.
  std::thread writer([&child, count] {
    for (int i = 0; i < count; i++)
      if (!write_frame(child.to_host, kGetVersion)) return;
  });
  std::string body;
  int got = 0;
  while (got < count && read_frame(reader, body) && is_reply(body)) got++;
  uint64_t t1 = now_ns();
  if (got < count) {  // the writer may be stuck on a full pipe of a host that stopped reading
    child.killed = true;
    kill(child.pid, SIGKILL);
  }
  // The lambda holds a reference to `child`, and destroying an unjoined thread would end the
  // driver, so every path joins here.
  writer.join();
  per_s = got / (static_cast<double>(t1 - t0) / 1e9);
  return got == count;
}

}  // namespace

MessagingResult measure_messaging(const HostProgram& host, StderrMode mode,
                                  const MessagingPlan& plan) {
  MessagingResult r;
  for (int i = 0; i < plan.startups && r.error.empty(); i++) {
    double us = 0;
    if (measure_startup(host, mode, us, r.error)) r.startup_us.push_back(us);
  }
  if (!r.error.empty()) return r;

  Child child;
  if (!child_prepare(child, mode, 120)) {
    r.error = "cannot make pipes";
    return r;
  }
  FrameReader reader;
  reader.fd = child.from_host;
  if (!child_launch(child, host.argv, {}, kNoBus)) r.error = "cannot start";
  if (r.error.empty() && !round_trips(child, reader, plan.warmup, nullptr)) r.error = "warm-up";
  if (r.error.empty()) {
    // Read after the warm-up, so start-up work is not charged to the messages. A rise of 250 ms
    // over 5000 trips gives 50 µs each.
    uint64_t cpu0 = total_run_ns(child.pid);
    if (!round_trips(child, reader, plan.round_trips, &r.rtt_us)) r.error = "round trips";
    uint64_t cpu1 = total_run_ns(child.pid);
    r.cpu_us_per_msg = static_cast<double>(cpu1 - cpu0) / 1000.0 / plan.round_trips;
    r.rss_kib = peak_rss_kib(child.pid);
  }
  if (r.error.empty()) {
    uint64_t cpu0 = total_run_ns(child.pid);
    if (!pipelined(child, reader, plan.pipelined, r.pipelined_per_s)) r.error = "pipelined";
    uint64_t cpu1 = total_run_ns(child.pid);
    r.cpu_us_per_msg_pipe = static_cast<double>(cpu1 - cpu0) / 1000.0 / plan.pipelined;
    // The kernel's peak covers the whole life of the process, so this includes what the sequential
    // trips reached.
    r.rss_kib_pipe = peak_rss_kib(child.pid);
  }
  // Reached after a failed step too, so the child is finished on every path past the launch.
  int status = child_finish(child);
  if (r.error.empty() && status != 0) r.error = "exit status " + std::to_string(status);
  return r;
}

LogVolume measure_log_volume(const HostProgram& host, int messages, std::string& error) {
  uint64_t lines[2] = {0, 0}, bytes[2] = {0, 0};
  for (int run = 0; run < 2 && error.empty(); run++) {
    Child child;
    if (!child_prepare(child, StderrMode::kDrainedPipe, 60)) {
      error = "cannot make pipes";
      break;
    }
    FrameReader reader;
    reader.fd = child.from_host;
    if (!child_launch(child, host.argv, {}, kNoBus)) error = "cannot start";
    // The first run sends nothing, which leaves just the lines of starting and ending; subtracting
    // them isolates the cost of messages.
    if (error.empty() && !round_trips(child, reader, run == 0 ? 0 : messages, nullptr))
      error = "round trips";
    int status = child_finish(child);  // joins the drainer: every line is counted
    if (error.empty() && status != 0) error = "exit status " + std::to_string(status);
    lines[run] = child.err_lines;
    bytes[run] = child.err_bytes;
  }
  LogVolume v;
  // Without extra lines the division below would be by zero. The zeros returned make main fall
  // back on its own defaults.
  if (!error.empty() || lines[1] <= lines[0]) return v;
  // With 20 lines in the empty run and 8020 after 500 messages, this is 8000 / 500 = 16; 320000
  // extra bytes would then give 40 per line.
  v.lines_per_message = static_cast<double>(lines[1] - lines[0]) / messages;
  v.bytes_per_line =
      static_cast<double>(bytes[1] - bytes[0]) / static_cast<double>(lines[1] - lines[0]);
  return v;
}
