// How the host's cost grows with the bus: "getDevices" time and reply size, and the time of an
// "open", against the number of collections the platform lists.
#ifndef ORBELIN_BENCH_SCALING_H
#define ORBELIN_BENCH_SCALING_H

#include <string>
#include <vector>

#include "messaging.h"

struct ScalingRow {
  int collections = 0;
  std::string error;
  std::vector<double> get_devices_us;  // round trips on one host
  size_t reply_bytes = 0;              // the getDevices reply's body
  std::vector<double> open_us;         // one open per fresh host
};

// One row per count: every collection a reader's data collection of its own (so every one is
// listed and is a candidate for the open), served by the driver on a private socket.
std::vector<ScalingRow> measure_scaling(const HostProgram& host, const std::vector<int>& counts,
                                        int get_devices_samples, int open_samples);

#endif  // ORBELIN_BENCH_SCALING_H
