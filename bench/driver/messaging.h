// Request and reply figures of one host: start-up to the first reply, sequential round trips,
// pipelined replies, processor time per message and peak resident memory.
#ifndef ORBELIN_BENCH_MESSAGING_H
#define ORBELIN_BENCH_MESSAGING_H

#include <string>
#include <vector>

#include "spawn.h"

struct HostProgram {
  std::string name;               // as shown in the tables
  std::vector<std::string> argv;  // argv[0] is the program's path
};

struct MessagingPlan {
  int startups = 40;       // hosts started, one first reply each
  int warmup = 300;        // round trips before the timed ones
  int round_trips = 5000;  // sequential, each timed
  int pipelined = 20000;   // requests written back to back
};

struct MessagingResult {
  std::string error;  // empty when every step worked
  std::vector<double> startup_us;
  std::vector<double> rtt_us;
  double pipelined_per_s = 0;
  double cpu_us_per_msg = 0;       // sequential round trips, all host threads
  double cpu_us_per_msg_pipe = 0;  // pipelined
  long rss_kib = -1;               // peak after the sequential round trips
  long rss_kib_pipe = -1;          // peak after the pipelined burst (inbound backlog included)
};

// The request every host is sent.
extern const char* const kGetVersion;
// Hosts run without a device bus here (the variable unset): the simulated platform starts with an
// empty local one.
extern const std::vector<std::string> kNoBus;

struct FrameReader;

// `count` sequential "getVersion" round trips, each timed into `samples` when given. False at the
// first write, read or reply that fails.
bool round_trips(Child& child, FrameReader& reader, int count, std::vector<double>* samples);

// One start-up: from posix_spawn to the whole reply to a "getVersion" written right after it.
// False with `error` set when the host gave no reply or did not end well.
bool measure_startup(const HostProgram& host, StderrMode mode, double& us, std::string& error);

MessagingResult measure_messaging(const HostProgram& host, StderrMode mode,
                                  const MessagingPlan& plan);

struct LogVolume {
  double lines_per_message = 0;
  double bytes_per_line = 0;
};

// How much the host writes to standard error per "getVersion", from two runs with a drained
// pipe: one with no message and one with `messages`.
LogVolume measure_log_volume(const HostProgram& host, int messages, std::string& error);

#endif  // ORBELIN_BENCH_MESSAGING_H
