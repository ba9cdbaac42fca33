// Starting a host as a browser does: a child process with its standard input and output on
// pipes, its standard error sent to /dev/null or to a pipe that is drained. The driver owns every
// child it starts and ends each one in child_finish, on every path.
#ifndef ORBELIN_BENCH_SPAWN_H
#define ORBELIN_BENCH_SPAWN_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class StderrMode { kNull, kDrainedPipe };

struct Child {
  pid_t pid = -1;
  int to_host = -1;                                // the host's standard input
  int from_host = -1;                              // the host's standard output
  int err_read = -1;                               // our end of its standard error, when drained
  int host_in = -1, host_out = -1, host_err = -1;  // the child's ends until launch
  std::thread drainer;
  std::atomic<uint64_t> err_bytes{0};
  std::atomic<uint64_t> err_lines{0};
  // The watchdog kills a child that outlives its deadline, so that a hung host ends the run's
  // blocking reads (they see end of output) instead of hanging the driver.
  std::thread watchdog;
  std::mutex watchdog_mutex;
  std::condition_variable watchdog_cond;
  bool watchdog_stop = false;
  int watchdog_seconds = 120;
  bool killed = false;
};

// Makes the pipes and starts the helper threads, so that none of it is timed by a start-up
// measurement. False (with nothing left open) when a pipe cannot be made.
bool child_prepare(Child& child, StderrMode mode, int watchdog_seconds);

// Starts `argv` with the prepared pipes; `env_set` entries ("NAME=value") are added to or replace
// the driver's environment, `env_unset` names are removed. False when the program cannot start.
bool child_launch(Child& child, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env_set,
                  const std::vector<std::string>& env_unset);

// Closes the host's input, as a browser does when the page goes, waits for the exit (killing the
// host after `grace_ms`), joins the helper threads and closes every descriptor. Returns the exit
// status, or -1 when the host was killed or never started.
int child_finish(Child& child, int grace_ms = 15000);

#endif  // ORBELIN_BENCH_SPAWN_H
