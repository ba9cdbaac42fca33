// Standard output of the in-process host: a pipe onto fd 1, drained by a thread of its own or
// read by the target's thread while it waits for a frame.
#ifndef ORBELIN_FUZZ_FRAME_COLLECTOR_H
#define ORBELIN_FUZZ_FRAME_COLLECTOR_H

#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// Who reads the pipe. kThread: a thread of its own, for a target whose thread may be held by the
// host while the host writes more than the pipe holds (the inbound stream: the frame reader waits
// for room in the queue). kCaller: the thread waiting for a frame, for a target that waits for
// each step's frames before the next; one task switch less per frame than a thread's hand-on.
enum class StdoutReader { kThread, kCaller };

// Once per process, from InitHostSeam.
void StartFrameCollector(StdoutReader reader);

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
