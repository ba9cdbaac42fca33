// What the driver reads of a running host from /proc: never the parent's rusage, whose peak
// resident size Linux carries over from the parent at fork.
#ifndef ORBELIN_BENCH_PROCSTAT_H
#define ORBELIN_BENCH_PROCSTAT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct TaskStat {
  int tid = 0;
  std::string name;        // comm
  uint64_t run_ns = 0;     // time on a processor (schedstat)
  uint64_t voluntary = 0;  // voluntary context switches: the task slept and was woken
  uint64_t involuntary = 0;
  std::string blocked_in;  // the system call the thread sleeps in, or "running"
};

// Peak resident set (VmHWM) in KiB; -1 when the process is gone.
long peak_rss_kib(pid_t pid);
// Every thread of `pid` now.
std::vector<TaskStat> task_stats(pid_t pid);
// Processor time of all threads of `pid` now, in nanoseconds.
uint64_t total_run_ns(pid_t pid);

// Per-thread change between two snapshots, matched by thread id; threads that appeared in
// between count from zero.
std::vector<TaskStat> task_deltas(const std::vector<TaskStat>& before,
                                  const std::vector<TaskStat>& after);

#endif  // ORBELIN_BENCH_PROCSTAT_H
