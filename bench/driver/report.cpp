#include "report.h"

#include <cstdio>
#include <string>

#include "util.h"

namespace {

const char* const kHost = "orbelin-plugin";
const char* const kPinName[2] = {"pinned", "unpinned"};

const char* mode_name(StderrMode m) {
  return m == StderrMode::kNull ? "/dev/null" : "drained pipe";
}

std::string fmt(const char* format, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, format, v);
  return buf;
}

const MessagingRow* find(const std::vector<MessagingRow>& rows, const std::string& host,
                         StderrMode mode) {
  for (const auto& r : rows)
    if (r.host == host && r.mode == mode && r.result.error.empty()) return &r;
  return nullptr;
}

void print_messaging(const std::vector<MessagingRow>& rows, int pin, int cpu) {
  if (pin == 0)
    printf("\n### Messaging, pinned to processor %d\n\n", cpu);
  else
    printf("\n### Messaging, unpinned\n\n");
  printf(
      "| host | stderr | start-up median µs | start-up p99 µs | round trip median µs | "
      "round trip p99 µs | pipelined replies/s | CPU µs/msg (sequential) | "
      "CPU µs/msg (pipelined) | peak RSS KiB | peak RSS KiB after burst |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const auto& row : rows) {
    const MessagingResult& m = row.result;
    if (!m.error.empty()) {
      printf("| %s | %s | failed: %s |||||||||\n", row.host.c_str(), mode_name(row.mode),
             m.error.c_str());
      continue;
    }
    printf("| %s | %s | %.0f | %.0f | %.1f | %.1f | %.0f | %.1f | %.1f | %ld | %ld |\n",
           row.host.c_str(), mode_name(row.mode), median(m.startup_us),
           percentile(m.startup_us, 99), median(m.rtt_us), percentile(m.rtt_us, 99),
           m.pipelined_per_s, m.cpu_us_per_msg, m.cpu_us_per_msg_pipe, m.rss_kib, m.rss_kib_pipe);
  }
}

// One figure of the host as a ratio to a reference host (times: host ÷ reference; rates:
// reference ÷ host, so that above 1 is always worse).
struct Ratio {
  const char* figure;
  double (*value)(const MessagingResult&);
  bool is_rate;
};

double startup_med(const MessagingResult& m) {
  return median(m.startup_us);
}
double rtt_med(const MessagingResult& m) {
  return median(m.rtt_us);
}
double rtt_p99(const MessagingResult& m) {
  return percentile(m.rtt_us, 99);
}
double rate(const MessagingResult& m) {
  return m.pipelined_per_s;
}
double cpu(const MessagingResult& m) {
  return m.cpu_us_per_msg;
}
double rss(const MessagingResult& m) {
  return static_cast<double>(m.rss_kib);
}

const Ratio kRatios[] = {
    {"start-up median", startup_med, false}, {"round trip median", rtt_med, false},
    {"round trip p99", rtt_p99, false},      {"pipelined replies/s (inverse)", rate, true},
    {"CPU per message", cpu, false},         {"peak RSS", rss, false},
};

std::string ratio_cell(const MessagingRow* host, const MessagingRow* ref, const Ratio& r) {
  if (host == nullptr || ref == nullptr) return "n/a";
  double h = r.value(host->result), f = r.value(ref->result);
  if (h <= 0 || f <= 0) return "n/a";
  return fmt("%.2f", r.is_rate ? f / h : h / f);
}

void print_ratios(const std::vector<MessagingRow>& rows, int pin) {
  printf("\n### Ratios to the reference hosts, %s (above 1 is worse)\n\n", kPinName[pin]);
  printf(
      "| figure | stderr | ÷ echo-min | ÷ echo-log | ÷ echo-handoff | ÷ echo-handoff-log |\n"
      "|---|---|--:|--:|--:|--:|\n");
  for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
    const MessagingRow* host = find(rows, kHost, mode);
    const MessagingRow* min = find(rows, "echo-min", mode);
    const MessagingRow* log = find(rows, "echo-log", mode);
    const MessagingRow* handoff = find(rows, "echo-handoff", mode);
    const MessagingRow* handoff_log = find(rows, "echo-handoff-log", mode);
    for (const Ratio& r : kRatios)
      printf("| %s | %s | %s | %s | %s | %s |\n", r.figure, mode_name(mode),
             ratio_cell(host, min, r).c_str(), ratio_cell(host, log, r).c_str(),
             ratio_cell(host, handoff, r).c_str(), ratio_cell(host, handoff_log, r).c_str());
  }
}

void print_forwarding(const RunReport& report) {
  printf("\n### Report forwarding\n\n");
  printf(
      "| run | stderr | rate/s | seconds | pushed | delivered | dropped (runs) | out of order | "
      "latency median µs | latency p99 µs | latency max µs | host CPU %% | driver CPU %% | "
      "peak RSS KiB |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (int pin = 0; pin < 2; pin++) {
    for (size_t i = 0; i < report.forwarding[pin].size(); i++) {
      const ForwardResult& f = report.forwarding[pin][i];
      const char* mode = mode_name(report.forwarding_modes[pin][i]);
      if (!f.error.empty()) {
        printf("| %s | %s | %d | failed: %s |||||||||\n", kPinName[pin], mode, f.rate,
               f.error.c_str());
        continue;
      }
      printf(
          "| %s | %s | %d | %.1f | %llu | %llu | %llu (%llu) | %llu | %.0f | %.0f | %.0f | %.1f | "
          "%.1f | %ld |\n",
          kPinName[pin], mode, f.rate, f.seconds, static_cast<unsigned long long>(f.pushed),
          static_cast<unsigned long long>(f.delivered),
          static_cast<unsigned long long>(f.pushed - f.delivered),
          static_cast<unsigned long long>(f.drop_runs),
          static_cast<unsigned long long>(f.out_of_order), median(f.latency_us),
          percentile(f.latency_us, 99), percentile(f.latency_us, 100), f.host_cpu_pct,
          f.driver_cpu_pct, f.rss_kib);
    }
  }
}

// Where the host's processor time goes while it forwards: one column per thread, named by the
// call it sleeps in when idle (main: read, signals: rt_sigtimedwait, worker: futex, ...).
void print_forwarding_threads(const RunReport& report) {
  printf("\n### Report forwarding: host CPU %% per thread (thread named by where it sleeps)\n\n");
  printf("| run | stderr | rate/s | threads |\n|---|---|--:|---|\n");
  for (int pin = 0; pin < 2; pin++) {
    for (size_t i = 0; i < report.forwarding[pin].size(); i++) {
      const ForwardResult& f = report.forwarding[pin][i];
      if (!f.error.empty()) continue;
      std::string cells;
      for (const auto& t : f.threads) {
        double pct = 100.0 * static_cast<double>(t.run_ns) / (f.seconds * 1e9);
        cells += (cells.empty() ? "" : ", ") + t.blocked_in + " " + fmt("%.1f", pct);
      }
      printf("| %s | %s | %d | %s |\n", kPinName[pin], mode_name(report.forwarding_modes[pin][i]),
             f.rate, cells.c_str());
    }
  }
}

void print_idle(const RunReport& report) {
  printf("\n### Idle with a reader open (stderr to a drained pipe)\n\n");
  printf("| run | thread | sleeps in | wake-ups (voluntary switches) | involuntary | CPU ms |\n");
  printf("|---|---|---|--:|--:|--:|\n");
  for (int pin = 0; pin < 2; pin++) {
    if (!report.have_idle[pin]) continue;
    const IdleResult& r = report.idle[pin];
    if (!r.error.empty()) {
      printf("| %s | failed: %s ||||\n", kPinName[pin], r.error.c_str());
      continue;
    }
    for (const auto& t : r.tasks)
      printf("| %s | %s (%d) | %s | %llu | %llu | %.3f |\n", kPinName[pin], t.name.c_str(), t.tid,
             t.blocked_in.c_str(), static_cast<unsigned long long>(t.voluntary),
             static_cast<unsigned long long>(t.involuntary), static_cast<double>(t.run_ns) / 1e6);
    printf("| %s | all, over %.1f s | | %llu | | %.3f |\n", kPinName[pin], r.seconds,
           static_cast<unsigned long long>(r.wakeups), r.cpu_ms);
  }
}

void verdict(const char* target, bool known, bool met, const std::string& measured) {
  printf("| %s | %s | %s |\n", target, measured.c_str(),
         !known ? "not measured"
         : met  ? "met"
                : "MISSED");
}

void print_targets(const RunReport& report) {
  const auto& rows = report.messaging[0];
  printf("\n### Targets (pinned, same run)\n\n| target | measured | verdict |\n|---|---|---|\n");
  for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
    const MessagingRow* h = find(rows, kHost, mode);
    const MessagingRow* m = find(rows, "echo-min", mode);
    double x = h && m ? startup_med(h->result) / startup_med(m->result) : 0;
    verdict((std::string("start-up ≤ 1.5 × echo-min, stderr ") + mode_name(mode)).c_str(), h && m,
            x <= 1.5, fmt("%.2f ×", x));
  }
  {
    const MessagingRow* h = find(rows, kHost, StderrMode::kNull);
    const MessagingRow* m = find(rows, "echo-min", StderrMode::kNull);
    double x = h && m ? rtt_med(h->result) / rtt_med(m->result) : 0;
    verdict("round trip ≤ 2 × echo-min, stderr /dev/null", h && m, x <= 2, fmt("%.2f ×", x));
    const MessagingRow* hp = find(rows, kHost, StderrMode::kDrainedPipe);
    const MessagingRow* lp = find(rows, "echo-log", StderrMode::kDrainedPipe);
    double y = hp && lp ? rtt_med(hp->result) / rtt_med(lp->result) : 0;
    verdict("round trip ≤ 1.2 × echo-log, stderr drained pipe", hp && lp, y <= 1.2,
            fmt("%.2f ×", y));
    long peak = 0;
    for (const auto& r : rows)
      if (r.host == kHost && r.result.error.empty()) peak = std::max(peak, r.result.rss_kib);
    for (const auto& f : report.forwarding[0])
      if (f.error.empty()) peak = std::max(peak, f.rss_kib);
    verdict("peak RSS ≤ 5 MiB", peak > 0, peak <= 5 * 1024, std::to_string(peak) + " KiB");
  }
  for (size_t i = 0; i < report.forwarding[0].size(); i++) {
    const ForwardResult& f = report.forwarding[0][i];
    // The targets hold for a host whose stderr a browser drains.
    if (!f.error.empty() || report.forwarding_modes[0][i] != StderrMode::kDrainedPipe) continue;
    if (f.rate == 8000)
      verdict(("8,000 reports/s for " + fmt("%.0f", f.seconds) + " s: no drop").c_str(), true,
              f.delivered == f.pushed && f.pushed > 0,
              std::to_string(f.pushed - f.delivered) + " dropped of " + std::to_string(f.pushed));
    if (f.rate == 1000) {
      double p99 = percentile(f.latency_us, 99);
      verdict("1,000 reports/s: p99 latency < 1 ms", true, p99 < 1000, fmt("%.0f µs", p99));
    }
  }
  if (report.have_idle[0] && report.idle[0].error.empty()) {
    const IdleResult& r = report.idle[0];
    double per10 = static_cast<double>(r.wakeups) * 10.0 / r.seconds;
    verdict("idle, reader open: ≤ 1 wake-up per 10 s", true, per10 <= 1.0,
            fmt("%.1f per 10 s", per10) + fmt(", %.3f ms CPU", r.cpu_ms));
  }
}

}  // namespace

void print_report(const RunReport& report) {
  printf("## Orbelin host benchmark\n\n");
  printf(
      "Machine: %s. Pinned runs use processor %d (the quietest at the start). Load average "
      "%s at the start, %s at the end.\n",
      report.machine.c_str(), report.cpu, report.load_before.c_str(), report.load_after.c_str());
  printf(
      "Logging measured of the host: %.2f lines of %.1f bytes per getVersion; echo-log runs "
      "with",
      report.log_volume.lines_per_message, report.log_volume.bytes_per_line);
  for (const auto& a : report.echo_log_args) printf(" %s", a.c_str());
  printf("; echo-handoff-log with");
  for (const auto& a : report.handoff_log_args) printf(" %s", a.c_str());
  printf(".\n");
  for (int pin = 0; pin < 2; pin++) {
    if (report.messaging[pin].empty()) continue;
    print_messaging(report.messaging[pin], pin, report.cpu);
    print_ratios(report.messaging[pin], pin);
  }
  if (!report.forwarding[0].empty() || !report.forwarding[1].empty()) print_forwarding(report);
  if (!report.forwarding[0].empty() || !report.forwarding[1].empty())
    print_forwarding_threads(report);
  print_idle(report);
  print_targets(report);
}
