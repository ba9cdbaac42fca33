/*
 * Sets up and tears down one benchmark session around a single simulated reader.
 * reader_session_begin builds in dependency order: folder, bus server, plugged reader, host
 * process, then the "open" exchange. A failure after the folder is made goes through
 * reader_session_end, which works on a half-filled session because it tests each member before
 * releasing it.
 */
#include "reader_session.h"

#include <stdlib.h>
#include <unistd.h>

#include "bus/bus.h"
#include "bus/bus_server.h"

const char* const kReaderPath =
    "IOService:/ACPIPlatformExpert/PCI0/XHC1/Augusta@14100000/IOHIDInterface@1";

bool reader_session_begin(ReaderSession& s, const HostProgram& host, StderrMode mode,
                          std::string& error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbelin-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    error = "cannot make a folder for the bus socket";
    return false;
  }
  // Stored only once mkdtemp has succeeded and replaced the X's in place; a non-empty dir is what
  // tells reader_session_end to remove a folder.
  s.dir = pattern;
  std::string socket = s.dir + "/bus.sock";
  s.server = sim::server_start(socket);
  if (s.server == nullptr) {
    error = "cannot serve the bus";
    reader_session_end(s);
    return false;
  }
  sim::server_plug(s.server, sim::make_collection(kReaderPath, 0x0ACD, 0x3820, 0xFF00, 0x0001,
                                                  "Augusta", "Orbelin Devices", "BENCH0001", 64));
  s.child = std::make_unique<Child>();
  if (!child_prepare(*s.child, mode, 120)) {
    error = "cannot make pipes";
    reader_session_end(s);
    return false;
  }
  s.reader.fd = s.child->from_host;
  std::string reply;
  // The operands run left to right and stop at the first failure. The reply alone is not enough:
  // the server must also see the reader opened.
  if (!child_launch(*s.child, host.argv, {"ORBELIN_HID_SIM=" + socket}, {}) ||
      !write_frame(s.child->to_host, "{\"call\":\"open\"}") || !read_frame(s.reader, reply) ||
      reply.find("Device Open") == std::string::npos ||
      !sim::server_wait_open(s.server, kReaderPath, true, 5000)) {
    error = "the reader did not open (reply: " + reply + ")";
    reader_session_end(s);
    return false;
  }
  return true;
}

// A second call releases nothing and returns -1.
int reader_session_end(ReaderSession& s) {
  int status = -1;
  if (s.child) {
    status = child_finish(*s.child);
    s.child.reset();
  }
  if (s.server != nullptr) sim::server_stop(s.server);
  s.server = nullptr;
  if (!s.dir.empty()) {
    unlink((s.dir + "/bus.sock").c_str());
    rmdir(s.dir.c_str());
    s.dir.clear();
  }
  return status;
}
