// Several hosts side by side: start-ups one sample of each in turn, round trips a block of each
// in turn on hosts that stay running, so that a change in the machine's load between samples
// reaches every host alike.
#ifndef ORBELIN_BENCH_SIDE_BY_SIDE_H
#define ORBELIN_BENCH_SIDE_BY_SIDE_H

#include <string>
#include <vector>

#include "messaging.h"

struct SideBySideRow {
  std::string host;
  StderrMode mode;
  std::string error;       // the first failure; its samples stop there
  std::vector<double> us;  // each sample
};

// `rounds` rounds of one start-up of each host, in order (spawn to the first reply); one row per
// host.
std::vector<SideBySideRow> measure_startups(const std::vector<HostProgram>& hosts, StderrMode mode,
                                            int rounds);

// Round trips of one host between those of the next, in measure_round_trips.
constexpr int kRoundTripBlock = 100;

// Every host started once and warmed up with `warmup` round trips, then `rounds` rounds of
// `block` sequential "getVersion" round trips on each host in turn; one row per host.
std::vector<SideBySideRow> measure_round_trips(const std::vector<HostProgram>& hosts,
                                               StderrMode mode, int warmup, int rounds, int block);

#endif  // ORBELIN_BENCH_SIDE_BY_SIDE_H
