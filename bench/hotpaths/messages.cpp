// The host's per-message hot paths, in-process: reading and parsing a frame, the log form of a
// message, dispatching a call down to its reply frame, and the hand-over through the queue.
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/framing.h"
#include "host/inbound_queue.h"
#include "host/redact.h"
#include "quiet_streams.h"
#include "worker/worker.h"

namespace {

using nlohmann::json;

const std::string kGetVersion = R"({"call":"getVersion"})";

// The data is 64 numbers, 0, 3, 6 up to 189, so the modulo does not wrap at this count. They mix
// one, two and three digits, and the compact text comes to 243 bytes.
std::string WriteRequest() {
  json data = json::array();
  for (int i = 0; i < 64; i++) data.push_back(i * 3 % 256);
  return json{{"call", "write"}, {"data", data}}.dump();
}

// Prefixes the body with its length as four bytes in native order: the 21 bytes of kGetVersion
// become a 25-byte frame.
std::string Frame(const std::string& body) {
  std::string frame(4, '\0');
  uint32_t length = static_cast<uint32_t>(body.size());
  std::memcpy(&frame[0], &length, 4);
  return frame + body;
}

// ReadMessage takes its frames from fd 0: a pipe filled with a batch of frames at a time, the
// refill kept out of the timing.
void ReadFrames(benchmark::State& state, const std::string& body) {
  QuietStreams quiet;
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  // Keeps the real standard input so that it can be put back after the loop; later benchmarks
  // share this process.
  int saved_in = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  const std::string frame = Frame(body);
  // One thread both fills and reads the pipe, so a batch has to fit in it whole or the write would
  // block for good. 32768 bytes is half the usual Linux capacity of 65536. A 25-byte frame gives
  // 1310 per batch and a 247-byte one 132. A frame above 32768 bytes would make the batch 0.
  const size_t batch = 32768 / frame.size();
  std::string frames;
  for (size_t i = 0; i < batch; i++) frames += frame;
  size_t left = 0;
  for (auto _ : state) {
    // `left` counts the frames still in the pipe. Refilling at 0 keeps ReadMessage from waiting on
    // an empty pipe that nobody else would fill.
    if (left == 0) {
      state.PauseTiming();
      if (write(fds[1], frames.data(), frames.size()) != static_cast<ssize_t>(frames.size()))
        state.SkipWithError("refill");
      left = batch;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(ReadMessage());
    left--;
  }
  dup2(saved_in, STDIN_FILENO);
  close(saved_in);
  close(fds[0]);
  close(fds[1]);
}

void BM_ReadMessage_GetVersion(benchmark::State& state) {
  ReadFrames(state, kGetVersion);
}
void BM_ReadMessage_Write64(benchmark::State& state) {
  ReadFrames(state, WriteRequest());
}

// Parses the same body as BM_ReadMessage_GetVersion with no pipe or frame, so the gap between the
// two figures is roughly the cost of reading.
void BM_ParseOnly_GetVersion(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(kGetVersion));
}

void BM_RedactedText_GetVersionReply(benchmark::State& state) {
  json reply = {{"call", "getVersion"},
                {"response",
                 {{"build", 0},
                  {"major", 10},
                  {"minor", 0},
                  {"patch", 2},
                  {"platform", "macos"},
                  {"version", "10.0.2.0"}}}};
  for (auto _ : state) benchmark::DoNotOptimize(RedactedText(reply));
}

// Serialises the same reply as BM_RedactedText_GetVersionReply, as a baseline for what the log
// form costs beyond a plain dump.
void BM_DumpOnly_GetVersionReply(benchmark::State& state) {
  json reply = {{"call", "getVersion"},
                {"response",
                 {{"build", 0},
                  {"major", 10},
                  {"minor", 0},
                  {"patch", 2},
                  {"platform", "macos"},
                  {"version", "10.0.2.0"}}}};
  for (auto _ : state) benchmark::DoNotOptimize(reply.dump());
}

// The request is parsed once, outside the loop, so only RedactedText over the 64-number array is
// timed.
void BM_RedactedText_Write64(benchmark::State& state) {
  json request = json::parse(WriteRequest());
  for (auto _ : state) benchmark::DoNotOptimize(RedactedText(request));
}

// The worker's whole answer to one "getVersion": the log lines, the reply and its frame.
void BM_Dispatch_GetVersion(benchmark::State& state) {
  QuietStreams quiet;
  // One worker state serves every iteration, so its construction is not timed and anything a
  // dispatch leaves in it carries over to the next.
  WorkerState worker;
  InboundMessage request = Inbound(json::parse(kGetVersion));
  for (auto _ : state) benchmark::DoNotOptimize(DispatchMessage(request, worker));
}

// Sends a ready-made reply, so set against BM_Dispatch_GetVersion it shows how much of an answer
// goes into sending.
void BM_SendMessage_GetVersionReply(benchmark::State& state) {
  QuietStreams quiet;
  json reply = {{"call", "getVersion"},
                {"response",
                 {{"build", 0},
                  {"major", 10},
                  {"minor", 0},
                  {"patch", 2},
                  {"platform", "macos"},
                  {"version", "10.0.2.0"}}}};
  for (auto _ : state) SendMessage(reply);
}

// The hand-over: the main thread's QueueMessage and the worker's take, on one thread.
void BM_QueueAndTake(benchmark::State& state) {
  QuietStreams quiet;
  sem_t semaphore;
  sem_init(&semaphore, 0, 0);
  // QueueMessage and TakeMessage work on globals, so both the semaphore pointer and the mutex must
  // be set up before the loop.
  from_browser_notify = &semaphore;
  pthread_mutex_init(&from_browser_mutex, nullptr);
  InboundMessage request = Inbound(json::parse(kGetVersion));
  for (auto _ : state) {
    QueueMessage(request);
    // With no second thread to post, this wait returns only because of the QueueMessage just
    // before it. Each pass adds one message and takes one, so the queue does not grow with the
    // iteration count.
    sem_wait(&semaphore);
    benchmark::DoNotOptimize(TakeMessage());
  }
  pthread_mutex_destroy(&from_browser_mutex);
  // The pointer refers to a semaphore on this stack frame, so it is cleared before that semaphore
  // goes away.
  from_browser_notify = nullptr;
  sem_destroy(&semaphore);
}

}  // namespace

// These run on one thread and keep the library's default of CPU time for choosing the iteration
// count.
BENCHMARK(BM_ReadMessage_GetVersion);
BENCHMARK(BM_ReadMessage_Write64);
BENCHMARK(BM_ParseOnly_GetVersion);
BENCHMARK(BM_RedactedText_GetVersionReply);
BENCHMARK(BM_DumpOnly_GetVersionReply);
BENCHMARK(BM_RedactedText_Write64);
BENCHMARK(BM_Dispatch_GetVersion);
BENCHMARK(BM_SendMessage_GetVersionReply);
BENCHMARK(BM_QueueAndTake);
