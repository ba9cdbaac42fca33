// Report forwarding in-process: the worker's ForwardInputReport for one 64-byte report, and the
// HID layer's path from a report pushed on the simulated bus to the worker's read.
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <vector>

#include "bus/bus.h"
#include "hid.h"
#include "quiet_streams.h"
#include "worker/worker.h"

namespace {

const char* const kPath = "IOService:/bench/Augusta@1/IOHIDInterface@1";

void BM_ForwardInputReport_64(benchmark::State& state) {
  QuietStreams quiet;
  unsigned char report[64];
  for (int i = 0; i < 64; i++) report[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) ForwardInputReport(report, sizeof report);
}

// Push, the device thread's callback and post, the wait and the non-blocking read: what one
// report costs between the platform and the worker, two threads included.
void BM_ReportThroughHidLayer(benchmark::State& state) {
  sim::reset();
  sim::plug(sim::make_collection(kPath, 0x0ACD, 0x3820, 0xFF00, 0x0001, "Augusta"));
  sem_t semaphore;
  sem_init(&semaphore, 0, 0);
  hid_device* dev = hid_open_path_notify(kPath, &semaphore);
  if (dev == nullptr) {
    state.SkipWithError("open failed");
  } else {
    hid_set_nonblocking(dev, 1);
    const std::vector<uint8_t> report(64, 0x5A);
    unsigned char buffer[256];
    for (auto _ : state) {
      sim::push_input(kPath, report);
      sem_wait(&semaphore);
      benchmark::DoNotOptimize(hid_read(dev, buffer, sizeof buffer));
    }
    hid_close(dev);
  }
  hid_exit();
  sem_destroy(&semaphore);
  sim::reset();
}

}  // namespace

BENCHMARK(BM_ForwardInputReport_64);
BENCHMARK(BM_ReportThroughHidLayer)->UseRealTime();
