// Start-up of several hosts side by side: one sample of each in turn, so that a change in the
// machine's load between samples reaches every host alike.
#ifndef ORBELIN_BENCH_STARTUP_H
#define ORBELIN_BENCH_STARTUP_H

#include <string>
#include <vector>

#include "messaging.h"

struct StartupRow {
  std::string host;
  StderrMode mode;
  std::string error;       // the first failure; its samples stop there
  std::vector<double> us;  // spawn to the first reply
};

// `rounds` rounds of one start-up of each host, in order; one row per host.
std::vector<StartupRow> measure_startups(const std::vector<HostProgram>& hosts, StderrMode mode,
                                         int rounds);

#endif  // ORBELIN_BENCH_STARTUP_H
