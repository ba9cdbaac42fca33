// Clocks, statistics and processor affinity for the driver.
#ifndef ORBELIN_BENCH_UTIL_H
#define ORBELIN_BENCH_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

// CLOCK_MONOTONIC in nanoseconds.
uint64_t now_ns();
void sleep_ms(int ms);

// Nearest-rank percentile (0 < p <= 100) of `samples`; 0 for none.
double percentile(std::vector<double> samples, double p);
inline double median(const std::vector<double>& samples) {
  return percentile(samples, 50);
}

// Affinity of the calling thread; threads it creates afterwards, and processes it starts,
// inherit it.
bool pin_to_cpu(int cpu);
// Affinity of every thread of process `pid` that exists now; false when one cannot be set.
bool pin_process_threads(int pid, int cpu);
// Back to every processor the driver was allowed when it started.
void unpin();
// Remembers the starting affinity; call first thing in main.
void remember_affinity();
// The allowed processor that was most idle over a short look at /proc/stat.
int quietest_cpu();

// The processor the calling thread is pinned to, or -1 when it may run on several.
int pinned_cpu();
// The hypervisor's stolen time of these processors so far, in ticks of /proc/stat (USER_HZ).
unsigned long long steal_ticks(const std::vector<int>& cpus);

// Cores, kernel and processor model of this machine, for the report.
std::string machine_summary();
// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them: other work on the machine
// shows in every figure.
std::string load_average();

#endif  // ORBELIN_BENCH_UTIL_H
