// Standard error of the in-process host, for the targets that check its log: a pipe onto fd 2
// and a thread that drains it, keeping the text and passing it on to where stderr went before
// (libFuzzer's -close_fd_mask=2 makes that /dev/null). Sanitizer reports and failed checks go
// straight to that earlier stderr, never through the pipe.
#ifndef ORBELIN_FUZZ_LOG_COLLECTOR_H
#define ORBELIN_FUZZ_LOG_COLLECTOR_H

#include <string>

namespace fuzz {

// Once per process, from InitHostSeam.
void StartLogCollector();

// Everything the host logged since the last call, up to this moment.
std::string TakeLog();

}  // namespace fuzz

#endif  // ORBELIN_FUZZ_LOG_COLLECTOR_H
