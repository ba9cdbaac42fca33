// Standard error of the in-process host, for the targets that check its log: a pipe onto fd 2
// that this thread drains at each step, keeping the text and passing it on to where stderr went
// before (libFuzzer's -close_fd_mask=2 makes that /dev/null). Sanitizer reports and failed
// checks go straight to that earlier stderr, never through the pipe.
//
// No thread of its own: a step logs far less than the pipe holds, so the host never waits on a
// full pipe between two drains, and a line costs the host one write and nothing more.
#ifndef ORBELIN_FUZZ_LOG_COLLECTOR_H
#define ORBELIN_FUZZ_LOG_COLLECTOR_H

#include <string>

namespace fuzz {

// Once per process, from InitHostSeam.
void StartLogCollector();

// Moves what the host has logged so far out of the pipe; does nothing without a collector.
void DrainLog();

// Everything logged since the last call. Whole only when no thread of the host is running.
std::string TakeLog();

}  // namespace fuzz

#endif  // ORBELIN_FUZZ_LOG_COLLECTOR_H
