// A host with a reader open on a bus that the driver serves in-process: input reports pushed at
// a fixed rate and timed from push to "receive" frame, and the host's cost while nothing happens.
#ifndef ORBELIN_BENCH_FORWARDING_H
#define ORBELIN_BENCH_FORWARDING_H

#include <cstdint>
#include <string>
#include <vector>

#include "messaging.h"
#include "procstat.h"
#include "spawn.h"

struct ForwardResult {
  std::string error;
  int rate = 0;               // reports per second asked for
  int host_cpu = -1;          // the host's own processor, when it had one
  double seconds = 0;         // pushing time
  uint64_t pushed = 0;        // reports the bus accepted
  uint64_t delivered = 0;     // distinct reports that reached the page
  uint64_t out_of_order = 0;  // frames whose report came before the one received last
  std::vector<double> latency_us;
  uint64_t drop_runs = 0;  // runs of consecutive lost reports: few long runs mean stalls
  uint64_t stalls = 0;     // pushes late by more than the HID queue's span, first of each
  uint64_t drop_runs_after_stall = 0;  // runs within two queues' worth of reports of such a push
  double max_late_us = 0;              // the latest push after its deadline
  double stolen_ms = -1;          // the hypervisor's time on the pinned processors (-1: unpinned)
  double host_cpu_pct = 0;        // processor time of all host threads over the pushing time
  double driver_cpu_pct = 0;      // the driver\'s own: bus server, pusher, receiver, drainer
  std::vector<TaskStat> threads;  // per thread over the pushing time; blocked_in as before it
  long rss_kib = -1;              // peak, reader open
};

struct IdleResult {
  std::string error;
  double seconds = 0;
  std::vector<TaskStat> tasks;  // per-thread change over the idle time
  uint64_t wakeups = 0;         // voluntary context switches of all threads
  double cpu_ms = 0;
  long rss_kib = -1;
};

// With `host_cpu` set, every thread of the host runs on that processor once the reader is open,
// apart from the driver's.
ForwardResult measure_forwarding(const HostProgram& host, StderrMode mode, int rate, double seconds,
                                 int host_cpu = -1);
IdleResult measure_idle(const HostProgram& host, StderrMode mode, double seconds);

#endif  // ORBELIN_BENCH_FORWARDING_H
