#include "host/framing.h"
#include "worker/worker.h"

// The frame and both its log lines come from the host's sender, which alone decides what a
// line shows of a report.
void ForwardInputReport(const unsigned char* data, size_t count) {
  SendReceive(data, count);
}
