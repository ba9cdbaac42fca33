#include "forwarding.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bus/bus_server.h"
#include "reader_session.h"
#include "util.h"

namespace {

// Processor time of the whole driver process so far, in nanoseconds.
uint64_t driver_cpu_ns() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  auto ns = [](const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull +
           static_cast<uint64_t>(t.tv_usec) * 1000ull;
  };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

// The reports the HID layer keeps for a reader that is not read: more in a burst are lost.
constexpr uint64_t kHidQueuedReports = 32;

// Report layout: a marker, the sequence number and the push time, both little-endian, then zeros.
constexpr uint8_t kMarker = 0xB7;
constexpr size_t kReportSize = 64;

std::vector<uint8_t> make_report(uint32_t seq, uint64_t pushed_ns) {
  std::vector<uint8_t> r(kReportSize, 0);
  r[0] = kMarker;
  for (int i = 0; i < 4; i++) r[1 + i] = static_cast<uint8_t>(seq >> (8 * i));
  for (int i = 0; i < 8; i++) r[5 + i] = static_cast<uint8_t>(pushed_ns >> (8 * i));
  return r;
}

// The first 13 bytes of a "receive" frame's "response", read straight off the compact text.
bool parse_receive(const std::string& body, uint32_t& seq, uint64_t& pushed_ns) {
  if (body.compare(0, 17, "{\"call\":\"receive\"") != 0) return false;
  size_t at = body.find('[');
  if (at == std::string::npos) return false;
  const char* p = body.c_str() + at + 1;
  uint8_t bytes[13];
  for (int i = 0; i < 13; i++) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v < 0 || v > 255) return false;
    bytes[i] = static_cast<uint8_t>(v);
    p = end + 1;
  }
  if (bytes[0] != kMarker) return false;
  seq = 0;
  pushed_ns = 0;
  for (int i = 0; i < 4; i++) seq |= static_cast<uint32_t>(bytes[1 + i]) << (8 * i);
  for (int i = 0; i < 8; i++) pushed_ns |= static_cast<uint64_t>(bytes[5 + i]) << (8 * i);
  return true;
}

struct Receiver {
  FrameReader* reader = nullptr;
  std::vector<bool> seen;
  std::vector<double> latency_us;
  std::atomic<uint64_t> delivered{0};
  uint64_t out_of_order = 0;
};

void receive(Receiver* rx) {
  std::string body;
  long last = -1;
  while (read_frame(*rx->reader, body)) {
    uint64_t now = now_ns();
    uint32_t seq;
    uint64_t pushed;
    if (!parse_receive(body, seq, pushed) || seq >= rx->seen.size() || rx->seen[seq]) continue;
    rx->seen[seq] = true;
    rx->latency_us.push_back(static_cast<double>(now - pushed) / 1000.0);
    if (static_cast<long>(seq) < last) rx->out_of_order++;
    last = seq;
    rx->delivered++;
  }
}

void sleep_until(uint64_t deadline_ns) {
  timespec ts{static_cast<time_t>(deadline_ns / 1000000000ull),
              static_cast<long>(deadline_ns % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// Ends the host and lets the receiver see the end of its output before the pipe is closed.
int end_with_receiver(ReaderSession& s, std::thread& receiver) {
  close(s.child->to_host);
  s.child->to_host = -1;
  receiver.join();
  return reader_session_end(s);
}

}  // namespace

ForwardResult measure_forwarding(const HostProgram& host, StderrMode mode, int rate, double seconds,
                                 int host_cpu) {
  ForwardResult r;
  r.rate = rate;
  r.host_cpu = host_cpu;
  ReaderSession s;
  if (!reader_session_begin(s, host, mode, r.error)) return r;
  // Every host thread exists once the reader is open: main, signals, worker, bus client, device.
  if (host_cpu >= 0 && !pin_process_threads(s.child->pid, host_cpu)) {
    r.error = "cannot move the host to processor " + std::to_string(host_cpu);
    reader_session_end(s);
    return r;
  }
  uint64_t total = static_cast<uint64_t>(rate * seconds);
  Receiver rx;
  rx.reader = &s.reader;
  rx.seen.assign(total, false);
  rx.latency_us.reserve(total);
  std::thread receiver(receive, &rx);

  prctl(PR_SET_TIMERSLACK, 1UL);  // pace to the microsecond, not the default 50 µs slack
  sleep_ms(300);                  // the open's own work done, every thread sleeps where it idles
  auto before = task_stats(s.child->pid);
  std::vector<int> pinned;
  if (const int driver_cpu = pinned_cpu(); driver_cpu >= 0) pinned.push_back(driver_cpu);
  if (host_cpu >= 0) pinned.push_back(host_cpu);
  const unsigned long long steal0 = steal_ticks(pinned);
  uint64_t driver0 = driver_cpu_ns();
  uint64_t t0 = now_ns() + 1000000;
  uint64_t period = 1000000000ull / static_cast<uint64_t>(rate);
  std::vector<uint64_t> late_ns(total, 0);
  for (uint64_t i = 0; i < total; i++) {
    const uint64_t deadline = t0 + i * period;
    sleep_until(deadline);
    const uint64_t at = now_ns();
    late_ns[i] = at - deadline;
    if (sim::server_send_input(s.server, kReaderPath, make_report(static_cast<uint32_t>(i), at)))
      r.pushed++;
  }
  uint64_t t1 = now_ns();
  r.seconds = static_cast<double>(t1 - t0) / 1e9;
  // Let the last reports arrive: wait while they still come, at most two quiet seconds.
  uint64_t seen = rx.delivered, quiet_since = now_ns();
  while (rx.delivered < r.pushed && now_ns() - quiet_since < 2000000000ull) {
    sleep_ms(5);
    if (rx.delivered != seen) {
      seen = rx.delivered;
      quiet_since = now_ns();
    }
  }
  r.threads = task_deltas(before, task_stats(s.child->pid));
  if (!pinned.empty())
    r.stolen_ms = static_cast<double>(steal_ticks(pinned) - steal0) * 1000.0 /
                  static_cast<double>(sysconf(_SC_CLK_TCK));
  r.driver_cpu_pct =
      100.0 * static_cast<double>(driver_cpu_ns() - driver0) / static_cast<double>(t1 - t0);
  for (auto& t : r.threads) {
    for (const auto& b : before)
      if (b.tid == t.tid) t.blocked_in = b.blocked_in;  // its role shows in where it slept
    r.host_cpu_pct += 100.0 * static_cast<double>(t.run_ns) / static_cast<double>(t1 - t0);
  }
  r.rss_kib = peak_rss_kib(s.child->pid);
  int status = end_with_receiver(s, receiver);
  r.delivered = rx.delivered;
  r.out_of_order = rx.out_of_order;
  // A push later than the HID layer's queue lasts at this rate comes after the driver's processor
  // stalled, and with those it owed, as a burst the queue cannot hold.
  const uint64_t queue_ns = kHidQueuedReports * period;
  for (uint64_t i = 0; i < total; i++) {
    r.max_late_us = std::max(r.max_late_us, static_cast<double>(late_ns[i]) / 1000.0);
    if (late_ns[i] > queue_ns && (i == 0 || late_ns[i - 1] <= queue_ns)) r.stalls++;
  }
  for (uint64_t i = 0; i < r.pushed; i++) {
    if (rx.seen[i] || (i > 0 && !rx.seen[i - 1])) continue;
    r.drop_runs++;
    const uint64_t from = i > 2 * kHidQueuedReports ? i - 2 * kHidQueuedReports : 0;
    const uint64_t to = std::min<uint64_t>(total, i + 2 * kHidQueuedReports);
    for (uint64_t k = from; k < to; k++) {
      if (late_ns[k] > queue_ns) {
        r.drop_runs_after_stall++;
        break;
      }
    }
  }
  r.latency_us = std::move(rx.latency_us);
  if (status != 0) r.error = "exit status " + std::to_string(status);
  return r;
}

IdleResult measure_idle(const HostProgram& host, StderrMode mode, double seconds) {
  IdleResult r;
  ReaderSession s;
  if (!reader_session_begin(s, host, mode, r.error)) return r;
  sleep_ms(1000);  // let the open's own work settle
  auto before = task_stats(s.child->pid);
  uint64_t t0 = now_ns();
  sleep_ms(static_cast<int>(seconds * 1000));
  auto after = task_stats(s.child->pid);
  r.seconds = static_cast<double>(now_ns() - t0) / 1e9;
  r.tasks = task_deltas(before, after);
  for (const auto& t : r.tasks) {
    r.wakeups += t.voluntary;
    r.cpu_ms += static_cast<double>(t.run_ns) / 1e6;
  }
  r.rss_kib = peak_rss_kib(s.child->pid);
  int status = reader_session_end(s);
  if (status != 0) r.error = "exit status " + std::to_string(status);
  return r;
}
