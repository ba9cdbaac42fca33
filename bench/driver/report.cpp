/*
 * Turns the finished measurements of one run, held in a RunReport, into Markdown on standard
 * output; it measures nothing and only reads the report. print_report fixes the order of the
 * sections, and each section walks its rows and formats their medians and percentiles. Comparisons
 * go through find and find_sample_row, which give null for a missing or failed host, so that a gap
 * shows as "n/a" or "not measured" instead of a made-up ratio. In the two-element arrays, index 0
 * is the pinned run and index 1 the unpinned one. print_targets works its verdicts out again from
 * the report, not from the printed tables, so a formula that appears in both has to be changed in
 * both.
 */
#include "report.h"

#include <cstdio>
#include <string>

#include "util.h"

namespace {

// The host names are lookup keys as well as labels: they are compared with the host field of the
// rows, so a name that differs from the one the rows were filled with finds nothing.
const char* const kHost = "orbelin-plugin";
const char* const kHandoffLog = "echo-handoff-log";
const char* const kHandoffLogNamed = "echo-handoff-log-named";
// Indexed by the same pin value as the report's arrays, so the order has to stay pinned, then
// unpinned.
const char* const kPinName[2] = {"pinned", "unpinned"};

// A forwarding run's placement: pinned with the driver, or the host on a processor of its own.
std::string run_name(int pin, const ForwardResult& f) {
  // A host_cpu of 0 or more takes precedence over the pin label; a negative one means that the
  // host had no processor of its own.
  if (f.host_cpu >= 0) return "pinned, host on " + std::to_string(f.host_cpu);
  return kPinName[pin];
}

// Each mode other than kNull is printed as the drained pipe, so a new StderrMode needs a branch
// here.
const char* mode_name(StderrMode m) {
  return m == StderrMode::kNull ? "/dev/null" : "drained pipe";
}

// The format must consume exactly one double, since it is passed on unchecked. The result is cut
// at 63 characters, which leaves room for a number and a short unit but not for free text.
std::string fmt(const char* format, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The first row that matches and did not fail, or null. The pointer refers into `rows`, so it
// holds only as long as that vector is not changed.
const MessagingRow* find(const std::vector<MessagingRow>& rows, const std::string& host,
                         StderrMode mode) {
  for (const auto& r : rows)
    if (r.host == host && r.mode == mode && r.result.error.empty()) return &r;
  return nullptr;
}

void print_messaging(const std::vector<MessagingRow>& rows, int pin, int cpu) {
  // The processor number means something only for the pinned run; `cpu` is not used for the other.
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
      // A failed row has no usable figures, so its error takes the third cell and the run of bars
      // closes the remaining eight, which keeps the row at the header's eleven columns.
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
  // Reads the figure from one host's result. ratio_cell calls it for both hosts, so that the two
  // sides of a ratio are always the same quantity.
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

// One table row per entry and stderr mode, in this order: six figures and two modes give twelve
// rows. A new figure needs only a getter and an entry, with is_rate true when a larger value is
// better.
const Ratio kRatios[] = {
    {"start-up median", startup_med, false}, {"round trip median", rtt_med, false},
    {"round trip p99", rtt_p99, false},      {"pipelined replies/s (inverse)", rate, true},
    {"CPU per message", cpu, false},         {"peak RSS", rss, false},
};

std::string ratio_cell(const MessagingRow* host, const MessagingRow* ref, const Ratio& r) {
  if (host == nullptr || ref == nullptr) return "n/a";
  double h = r.value(host->result), f = r.value(ref->result);
  // Zero is what the median of no samples gives, and peak_rss_kib reports -1 for a process that is
  // gone. Neither can stand in a ratio, and the check also keeps the division from a zero divisor.
  if (h <= 0 || f <= 0) return "n/a";
  // A round trip of 60 µs against 50 µs gives 60 / 50 = 1.20. For a rate the division is turned
  // round: 8,000 replies/s against 10,000 gives 10,000 / 8,000 = 1.25, again above 1 for the
  // slower host.
  return fmt("%.2f", r.is_rate ? f / h : h / f);
}

void print_ratios(const std::vector<MessagingRow>& rows, int pin) {
  printf("\n### Ratios to the reference hosts, %s (above 1 is worse)\n\n", kPinName[pin]);
  printf(
      "| figure | stderr | ÷ echo-min | ÷ echo-log | ÷ echo-handoff | ÷ echo-handoff-log |\n"
      "|---|---|--:|--:|--:|--:|\n");
  // Each mode is compared only with reference rows of the same mode, since what happens to
  // standard error is part of what a message costs.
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
  // The header is itself a printf format, so each percent sign meant for the page is written
  // twice.
  printf(
      "| run | stderr | rate/s | seconds | pushed | delivered | dropped (runs) | out of order | "
      "latency median µs | latency p99 µs | latency max µs | host CPU %% | driver CPU %% | "
      "peak RSS KiB | pusher stalls (latest µs) | drop runs after a stall | stolen ms |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (int pin = 0; pin < 2; pin++) {
    // forwarding and forwarding_modes are parallel vectors: entry i of both describes the same
    // run. Whoever adds a run has to append to both, or the mode is read from the wrong entry or
    // past the end.
    for (size_t i = 0; i < report.forwarding[pin].size(); i++) {
      const ForwardResult& f = report.forwarding[pin][i];
      const char* mode = mode_name(report.forwarding_modes[pin][i]);
      if (!f.error.empty()) {
        printf("| %s | %s | %d | failed: %s ||||||||||||\n", run_name(pin, f).c_str(), mode, f.rate,
               f.error.c_str());
        continue;
      }
      // Dropped is pushed minus delivered in unsigned arithmetic, so it relies on delivered not
      // exceeding pushed. The 100th percentile by nearest rank is the largest sample, hence the
      // latency maximum. A negative stolen_ms stands for no figure and prints as "n/a"; the string
      // that fmt returns there lives until printf has finished.
      printf(
          "| %s | %s | %d | %.1f | %llu | %llu | %llu (%llu) | %llu | %.0f | %.0f | %.0f | %.1f | "
          "%.1f | %ld | %llu (%.0f) | %llu | %s |\n",
          run_name(pin, f).c_str(), mode, f.rate, f.seconds,
          static_cast<unsigned long long>(f.pushed), static_cast<unsigned long long>(f.delivered),
          static_cast<unsigned long long>(f.pushed - f.delivered),
          static_cast<unsigned long long>(f.drop_runs),
          static_cast<unsigned long long>(f.out_of_order), median(f.latency_us),
          percentile(f.latency_us, 99), percentile(f.latency_us, 100), f.host_cpu_pct,
          f.driver_cpu_pct, f.rss_kib, static_cast<unsigned long long>(f.stalls), f.max_late_us,
          static_cast<unsigned long long>(f.drop_runs_after_stall),
          f.stolen_ms < 0 ? "n/a" : fmt("%.0f", f.stolen_ms).c_str());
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
        // Share of one processor over the whole run: a thread that ran 1.5e9 ns in 30 s gives 100
        // × 1.5e9 / 30e9 = 5.0 %. Threads on different processors can therefore add up to more
        // than 100.
        double pct = 100.0 * static_cast<double>(t.run_ns) / (f.seconds * 1e9);
        cells += (cells.empty() ? "" : ", ") + t.blocked_in + " " + fmt("%.1f", pct);
      }
      printf("| %s | %s | %d | %s |\n", run_name(pin, f).c_str(),
             mode_name(report.forwarding_modes[pin][i]), f.rate, cells.c_str());
    }
  }
}

// The host's threads in the order they start (thread ids ascending): main, signals, worker, the
// simulated platform's bus client, the HID layer's device thread.
const char* thread_role(size_t index, size_t count) {
  static const char* const kRoles[] = {"main", "signals", "worker", "bus client", "device thread"};
  // The roles rest on position alone, so they apply only when exactly five threads were seen. With
  // another count the positions could be shifted, and null makes the caller fall back to the call
  // the thread sleeps in. A host that starts its threads in another order needs this list changed.
  return count == 5 ? kRoles[index] : nullptr;
}

void print_forwarding_cost(const RunReport& report) {
  printf(
      "\n### Report forwarding: host CPU µs per report, by thread (in brackets its wake-ups per "
      "report)\n\n");
  printf("| run | stderr | rate/s | all threads | threads |\n|---|---|--:|--:|---|\n");
  for (int pin = 0; pin < 2; pin++) {
    for (size_t i = 0; i < report.forwarding[pin].size(); i++) {
      const ForwardResult& f = report.forwarding[pin][i];
      // Every figure below is divided by the delivered reports, so a run that delivered none is
      // left out along with the failed ones.
      if (!f.error.empty() || f.delivered == 0) continue;
      std::string cells;
      double all = 0;
      for (size_t t = 0; t < f.threads.size(); t++) {
        // Nanoseconds to microseconds, then per report: 2.4e9 ns over 240,000 reports is 10.0 µs.
        double us = static_cast<double>(f.threads[t].run_ns) / 1000.0 / f.delivered;
        // Summed before rounding, so the total can differ in its last digit from the sum of the
        // printed cells.
        all += us;
        const char* role = thread_role(t, f.threads.size());
        // Voluntary switches count the times the thread went to sleep and was woken. A figure near
        // 1 means about one wake-up per report; a lower one means that several reports were
        // handled per wake-up.
        double wakes = static_cast<double>(f.threads[t].voluntary) / f.delivered;
        cells += (cells.empty() ? "" : ", ") + std::string(role ? role : f.threads[t].blocked_in) +
                 " " + fmt("%.1f", us) + fmt(" (%.2f)", wakes);
      }
      printf("| %s | %s | %d | %.1f | %s |\n", run_name(pin, f).c_str(),
             mode_name(report.forwarding_modes[pin][i]), f.rate, all, cells.c_str());
    }
  }
}

// Like find, but a row without samples is passed over too: its median would be 0, and callers
// divide by it.
const SideBySideRow* find_sample_row(const std::vector<SideBySideRow>& rows,
                                     const std::string& host, StderrMode mode) {
  for (const auto& r : rows)
    if (r.host == host && r.mode == mode && r.error.empty() && !r.us.empty()) return &r;
  return nullptr;
}

// Hosts measured side by side: each one's spread, and its median over each reference's.
void print_side_by_side(const std::string& title, const std::vector<SideBySideRow>& rows,
                        const std::vector<std::string>& references, const char* format) {
  printf("\n### %s\n\n| host | stderr | samples | median µs | p25 µs | p75 µs | p99 µs |",
         title.c_str());
  // The header, the separator line and every row add one cell per reference; the three loops have
  // to stay in step or the table breaks.
  for (const auto& ref : references) printf(" median ÷ %s |", ref.c_str());
  printf("\n|---|---|--:|--:|--:|--:|--:|");
  for (size_t i = 0; i < references.size(); i++) printf("--:|");
  printf("\n");
  for (const auto& r : rows) {
    if (!r.error.empty() || r.us.empty()) {
      printf("| %s | %s | failed: %s |||||", r.host.c_str(), mode_name(r.mode),
             r.error.empty() ? "no samples" : r.error.c_str());
      for (size_t i = 0; i < references.size(); i++) printf("|");
      printf("\n");
      continue;
    }
    // percentile takes its samples by value, so each figure works on a copy and the rows keep the
    // order in which they were measured.
    printf("| %s | %s | %zu | %s | %s | %s | %s |", r.host.c_str(), mode_name(r.mode), r.us.size(),
           fmt(format, median(r.us)).c_str(), fmt(format, percentile(r.us, 25)).c_str(),
           fmt(format, percentile(r.us, 75)).c_str(), fmt(format, percentile(r.us, 99)).c_str());
    for (const auto& ref : references) {
      // The reference is looked up for this row's own stderr mode. A reference's own row is thus
      // divided by itself and shows 1.000.
      const SideBySideRow* f = find_sample_row(rows, ref, r.mode);
      printf(" %s |", f ? fmt("%.3f", median(r.us) / median(f->us)).c_str() : "n/a");
    }
    printf("\n");
  }
}

// Whether no step costs more than linear: from one count to the next, the time grows by no
// more than the count (a tenth over, for the noise of a shared machine).
bool linear_steps(const std::vector<ScalingRow>& rows, double (*value)(const ScalingRow&)) {
  // Compares neighbours only, so the rows have to be in ascending order of collections; fewer than
  // two rows pass. From 10 to 100 collections the count grows by 10, so the limit is 11: a time
  // going from 200 to 1,900 µs (9.5) passes, one going to 2,400 µs (12) does not. The tenth is
  // allowed anew at each step.
  for (size_t i = 1; i < rows.size(); i++) {
    double grow = value(rows[i]) / value(rows[i - 1]);
    double count = static_cast<double>(rows[i].collections) / rows[i - 1].collections;
    if (grow > count * 1.1) return false;
  }
  return true;
}
double get_devices_med(const ScalingRow& r) {
  return median(r.get_devices_us);
}
double open_med(const ScalingRow& r) {
  return median(r.open_us);
}
double reply_size(const ScalingRow& r) {
  return static_cast<double>(r.reply_bytes);
}

void print_scaling(const RunReport& report) {
  printf("\n### How cost grows with the collections on the bus (pinned, stderr drained)\n\n");
  printf(
      "| collections | getDevices median µs | getDevices p99 µs | µs per collection | "
      "reply bytes | bytes per collection | open median µs | open p99 µs |\n"
      "|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const auto& r : report.scaling) {
    if (!r.error.empty()) {
      printf("| %d | failed: %s |||||||\n", r.collections, r.error.c_str());
      continue;
    }
    // The two per-collection columns show the trend directly: a figure that holds or falls down
    // the table means linear growth or better, while a rising one means that each further
    // collection costs more.
    printf("| %d | %.0f | %.0f | %.1f | %zu | %.1f | %.0f | %.0f |\n", r.collections,
           median(r.get_devices_us), percentile(r.get_devices_us, 99),
           median(r.get_devices_us) / r.collections, r.reply_bytes,
           static_cast<double>(r.reply_bytes) / r.collections, median(r.open_us),
           percentile(r.open_us, 99));
  }
}

void print_idle(const RunReport& report) {
  printf("\n### Idle with a reader open (stderr to a drained pipe)\n\n");
  printf("| run | thread | sleeps in | wake-ups (voluntary switches) | involuntary | CPU ms |\n");
  printf("|---|---|---|--:|--:|--:|\n");
  for (int pin = 0; pin < 2; pin++) {
    // have_idle tells a run that was not made, which gets no row, from one that failed, which gets
    // its error.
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
    // The closing row takes its totals from the result's own wakeups and cpu_ms, not from adding
    // up the thread rows above it.
    printf("| %s | all, over %.1f s | | %llu | | %.3f |\n", kPinName[pin], r.seconds,
           static_cast<unsigned long long>(r.wakeups), r.cpu_ms);
  }
}

// `known` is tested first, so `met` counts only when there was a measurement. Callers rely on
// this: they leave a missing figure at 0, which would pass an "at most" target, and pass `known`
// as false.
void verdict(const char* target, bool known, bool met, const std::string& measured) {
  printf("| %s | %s | %s |\n", target, measured.c_str(),
         !known ? "not measured"
         : met  ? "met"
                : "MISSED");
}

void print_targets(const RunReport& report) {
  // Only the pinned messaging rows are held to targets; the unpinned ones appear in the tables
  // alone.
  const auto& rows = report.messaging[0];
  printf("\n### Targets (pinned, same run)\n\n| target | measured | verdict |\n|---|---|---|\n");
  // Start-up against the floor of a dynamically linked C++ host, as the host is linked; the
  // ratio to the C echo is shown beside it, with no target.
  for (const std::string& name : report.startup_hosts) {
    for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
      const SideBySideRow* h = find_sample_row(report.startups, name, mode);
      const SideBySideRow* c = find_sample_row(report.startups, "echo-cpp", mode);
      const SideBySideRow* m = find_sample_row(report.startups, "echo-min", mode);
      // Stays 0 when either row is missing; `h && c` below then turns the verdict into "not
      // measured". The row for echo-min does not affect the verdict, only whether its ratio is
      // added in brackets.
      double x = h && c ? median(h->us) / median(c->us) : 0;
      verdict(("start-up of " + name + " ≤ 1.15 × echo-cpp, stderr " + mode_name(mode)).c_str(),
              h && c, x <= 1.15,
              fmt("%.3f ×", x) + (h && m ? fmt(" (%.3f × echo-min)", median(h->us) / median(m->us))
                                         : std::string()));
    }
  }
  // The round trip against the design floor: side by side when measured so, else from the
  // messaging table; and against the same floor with the host's kind of semaphore.
  for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
    for (const std::string floor : {kHandoffLog, kHandoffLogNamed}) {
      double x = 0;
      const SideBySideRow* h = find_sample_row(report.round_trips, kHost, mode);
      const SideBySideRow* f = find_sample_row(report.round_trips, floor, mode);
      if (h && f) {
        x = median(h->us) / median(f->us);
      } else if (floor == kHandoffLog) {
        // Only the floor with the unnamed semaphore falls back to the messaging table. For the
        // named one x stays 0 without side-by-side rows, and the target counts as not measured.
        const MessagingRow* hm = find(rows, kHost, mode);
        const MessagingRow* fm = find(rows, floor, mode);
        if (hm && fm) x = rtt_med(hm->result) / rtt_med(fm->result);
      }
      verdict(("getVersion round trip ≤ 1.05 × " + floor + ", stderr " + mode_name(mode)).c_str(),
              x > 0, x <= 1.05, fmt("%.3f ×", x));
    }
  }
  {
    // The largest figure over the host's pinned messaging and forwarding runs, in either stderr
    // mode. Starting from 0 keeps a -1 from a vanished process out, and a peak still at 0 means
    // that nothing was measured. The limit is 5 × 1024 = 5120 KiB.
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
    // The labels below name this rate, so runs at other rates stay in the forwarding tables
    // without a verdict.
    if (f.rate != 8000) continue;
    // The target's run shares the driver's processor; the host apart is shown beside it.
    const std::string apart = f.host_cpu >= 0 ? " (host on a processor of its own)" : "";
    // The check on pushed keeps a run that sent nothing from passing with 0 lost of 0.
    verdict(
        ("8,000 reports/s for " + fmt("%.0f", f.seconds) + " s: no report lost" + apart).c_str(),
        true, f.delivered == f.pushed && f.pushed > 0,
        std::to_string(f.pushed - f.delivered) + " lost of " + std::to_string(f.pushed));
    double p99 = percentile(f.latency_us, 99);
    verdict(("8,000 reports/s: p99 latency < 300 µs" + apart).c_str(), true, p99 < 300,
            fmt("%.0f µs", p99));
    double cpu = 0;
    // The same sum over all threads as in the table of cost per report, so the two figures agree
    // for the same run.
    for (const auto& t : f.threads) cpu += static_cast<double>(t.run_ns) / 1000.0;
    cpu = f.delivered > 0 ? cpu / f.delivered : 0;
    verdict(("host CPU per input report ≤ 50 µs" + apart).c_str(), f.delivered > 0, cpu <= 50,
            fmt("%.1f µs", cpu));
  }
  if (!report.scaling.empty()) {
    bool ok = true;
    // A single failed count makes the target "not measured", not missed. As && stops at the first
    // false operand, linear_steps never sees a row without figures.
    for (const auto& r : report.scaling) ok = ok && r.error.empty();
    bool linear = ok && linear_steps(report.scaling, get_devices_med) &&
                  linear_steps(report.scaling, open_med) &&
                  linear_steps(report.scaling, reply_size);
    verdict("getDevices time and size, open time: no step worse than linear", ok, linear,
            "see the table above");
  }
  if (report.have_idle[0] && report.idle[0].error.empty()) {
    const IdleResult& r = report.idle[0];
    // Scaled to ten seconds whatever the length of the run: 3 wake-ups in 60 s give 3 × 10 / 60 =
    // 0.5, within the limit of 1.
    double per10 = static_cast<double>(r.wakeups) * 10.0 / r.seconds;
    verdict("idle, reader open: ≤ 1 wake-up per 10 s", true, per10 <= 1.0,
            fmt("%.1f per 10 s", per10) + fmt(", %.3f ms CPU", r.cpu_ms));
  }
}

}  // namespace

// Expects a report that is completely filled in. Sections without data are mostly left out by the
// checks here, while print_idle and print_targets are always called and decide row by row what
// they can show.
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
  // The arguments given to the two logging echo hosts are printed next to the host's measured log
  // volume, so that a reader can judge whether the references log as much as the host does.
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
  if (!report.forwarding[0].empty() || !report.forwarding[1].empty()) {
    print_forwarding_threads(report);
    print_forwarding_cost(report);
  }
  if (!report.startups.empty())
    print_side_by_side("Start-up, one sample of each host in turn, pinned to processor " +
                           std::to_string(report.cpu),
                       report.startups, {"echo-min", "echo-cpp"}, "%.0f");
  // The first reference is also the floor of the round-trip target, and the second its variant
  // with a named semaphore; print_targets looks up the same two names in these rows.
  if (!report.round_trips.empty())
    print_side_by_side("getVersion round trips, a block of " + std::to_string(kRoundTripBlock) +
                           " of each host in turn, pinned to processor " +
                           std::to_string(report.cpu),
                       report.round_trips, {kHandoffLog, kHandoffLogNamed}, "%.1f");
  if (!report.scaling.empty()) print_scaling(report);
  print_idle(report);
  print_targets(report);
}
