// The driver's output: Markdown tables of one run, every host figure beside the reference hosts
// of the same run, and each target with its verdict.
#ifndef ORBELIN_BENCH_REPORT_H
#define ORBELIN_BENCH_REPORT_H

#include <string>
#include <vector>

#include "forwarding.h"
#include "messaging.h"
#include "scaling.h"
#include "side_by_side.h"

struct MessagingRow {
  std::string host;
  StderrMode mode;
  MessagingResult result;
};

struct RunReport {
  std::string machine;
  std::string load_before, load_after;
  int cpu = 0;
  LogVolume log_volume;
  std::vector<std::string> echo_log_args;
  std::vector<std::string> handoff_log_args;
  std::vector<MessagingRow> messaging[2];    // [0] pinned, [1] unpinned
  std::vector<ForwardResult> forwarding[2];  // drained pipe, then /dev/null
  std::vector<StderrMode> forwarding_modes[2];
  IdleResult idle[2];
  bool have_idle[2] = {false, false};
  std::vector<SideBySideRow> startups;     // pinned, alternating; echo-min and echo-cpp first
  std::vector<SideBySideRow> round_trips;  // pinned, blocks alternating
  std::vector<ScalingRow> scaling;         // pinned
  std::vector<std::string> startup_hosts;  // names of the hosts held to the start-up target
};

void print_report(const RunReport& report);

#endif  // ORBELIN_BENCH_REPORT_H
