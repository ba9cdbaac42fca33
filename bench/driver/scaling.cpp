/*
 * Measures how a host's replies slow down and grow as more collections sit on the bus. For each
 * count measure_one serves a new bus, times repeated getDevices calls on one host, then times one
 * open on each of several new hosts. Hosts run one after another, and each is finished before the
 * next starts. The first failure is stored in the row and ends the work for that count only.
 */
#include "scaling.h"

#include <stdlib.h>
#include <unistd.h>

#include "bus/bus.h"
#include "bus/bus_server.h"
#include "frames.h"
#include "util.h"

namespace {

// A private folder with the bus socket; removed with the server.
struct ServedBus {
  std::string dir, socket;
  sim::BusServer* server = nullptr;
  // The server stops before its socket and folder are removed; rmdir needs an empty folder.
  ~ServedBus() {
    if (server != nullptr) sim::server_stop(server);
    if (!dir.empty()) {
      unlink(socket.c_str());
      rmdir(dir.c_str());
    }
  }
};

// On false the bus may be half filled; its destructor clears up whatever was made.
bool serve(ServedBus& bus, int collections) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbelin-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return false;
  bus.dir = pattern;
  bus.socket = bus.dir + "/bus.sock";
  bus.server = sim::server_start(bus.socket);
  if (bus.server == nullptr) return false;
  for (int i = 0; i < collections; i++) {
    // Gives each collection its own path and serial number: the first is Augusta@1 with BENCH1.
    std::string unit = std::to_string(i + 1);
    sim::server_plug(bus.server,
                     sim::make_collection("IOService:/bench/Augusta@" + unit + "/IOHIDInterface@1",
                                          0x0ACD, 0x3820, 0xFF00, 0x0001, "Augusta",
                                          "Orbelin Devices", "BENCH" + unit, 64));
  }
  return true;
}

// Times `request` on a running host; the reply's body in `reply`.
bool timed_call(Child& child, FrameReader& reader, const char* request, std::string& reply,
                double& us) {
  // The time runs from before the request is written until the whole reply is read. `us` is set on
  // failure too, so callers check the result first.
  uint64_t t0 = now_ns();
  bool ok = write_frame(child.to_host, request) && read_frame(reader, reply);
  us = static_cast<double>(now_ns() - t0) / 1000.0;
  return ok;
}

// A host on the bus, warmed by one getVersion; false when it does not answer.
bool start_on_bus(Child& child, FrameReader& reader, const HostProgram& host,
                  const ServedBus& bus) {
  if (!child_prepare(child, StderrMode::kDrainedPipe, 120)) return false;
  reader.fd = child.from_host;
  std::string reply;
  double us = 0;
  // The getVersion time is thrown away; waiting for its reply keeps process start-up out of the
  // first timed call.
  return child_launch(child, host.argv, {"ORBELIN_HID_SIM=" + bus.socket}, {}) &&
         timed_call(child, reader, kGetVersion, reply, us);
}

void measure_one(const HostProgram& host, ScalingRow& row, int get_devices_samples,
                 int open_samples) {
  // Declared before any Child, so it is destroyed last and the bus outlives every host that uses
  // it.
  ServedBus bus;
  if (!serve(bus, row.collections)) {
    row.error = "cannot serve the bus";
    return;
  }
  {
    Child child;
    FrameReader reader;
    if (!start_on_bus(child, reader, host, bus)) row.error = "the host did not start";
    // Runs one call more than asked: 20 samples take 21 calls, with number 0 discarded.
    for (int i = 0; i <= get_devices_samples && row.error.empty(); i++) {
      std::string reply;
      double us = 0;
      if (!timed_call(child, reader, "{\"call\":\"getDevices\"}", reply, us)) {
        row.error = "no getDevices reply";
      } else if (i > 0) {  // the first warms the path
        row.get_devices_us.push_back(us);
        row.reply_bytes = reply.size();
      }
    }
    child_finish(child);
  }
  // Skipped altogether when the getDevices part failed. A fresh host per sample makes each timing
  // a first open.
  for (int i = 0; i < open_samples && row.error.empty(); i++) {
    Child child;
    FrameReader reader;
    std::string reply;
    double us = 0;
    if (!start_on_bus(child, reader, host, bus)) {
      row.error = "the host did not start";
    } else if (!timed_call(child, reader, "{\"call\":\"open\"}", reply, us) ||
               reply.find("Device Open") == std::string::npos) {
      row.error = "the open failed: " + reply;
    } else {
      row.open_us.push_back(us);
    }
    child_finish(child);
  }
}

}  // namespace

std::vector<ScalingRow> measure_scaling(const HostProgram& host, const std::vector<int>& counts,
                                        int get_devices_samples, int open_samples) {
  std::vector<ScalingRow> rows;
  for (int count : counts) {
    ScalingRow row;
    row.collections = count;
    measure_one(host, row, get_devices_samples, open_samples);
    rows.push_back(std::move(row));
  }
  return rows;
}
