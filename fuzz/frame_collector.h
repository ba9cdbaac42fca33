// Standard output of the in-process host: a pipe onto fd 1 and a thread that drains it, so the
// worker never blocks on a full pipe while the target is busy elsewhere.
#ifndef ORBELIN_FUZZ_FRAME_COLLECTOR_H
#define ORBELIN_FUZZ_FRAME_COLLECTOR_H

#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// Once per process, from InitHostSeam.
void StartFrameCollector();

// The body of the next frame the host wrote, waiting up to `timeout_ms`; nothing on timeout.
std::optional<std::string> NextFrame(int timeout_ms);

// The next frame, failing the input when none comes within a bound no passing input reaches;
// `what` names what was awaited.
std::string Frame(const char* what);

// A getVersion behind what was asked: its reply must be the next frame, so nothing unasked came
// before it.
void Barrier();

// Every frame still to come up to this moment: writes a mark behind them onto stdout and returns
// the bodies before it. Call it once the worker has been joined.
std::vector<std::string> RemainingFrames();

}  // namespace fuzz

#endif  // ORBELIN_FUZZ_FRAME_COLLECTOR_H
