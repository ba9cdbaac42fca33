// One host with one simulated reader open: a bus served by the driver on a private Unix socket,
// the host started against it, and the page's "open" answered. Owns the server, the socket's
// folder and the child; reader_session_end releases all of them on every path.
#ifndef ORBELIN_BENCH_READER_SESSION_H
#define ORBELIN_BENCH_READER_SESSION_H

#include <memory>
#include <string>

#include "frames.h"
#include "messaging.h"
#include "spawn.h"

namespace sim {
struct BusServer;
}

// The reader's data collection: an Augusta's vendor-defined collection.
extern const char* const kReaderPath;

struct ReaderSession {
  std::string dir;  // private folder holding the socket
  sim::BusServer* server = nullptr;
  std::unique_ptr<Child> child;
  FrameReader reader;
};

// Starts everything and opens the reader. False with `error` set (and everything released).
bool reader_session_begin(ReaderSession& s, const HostProgram& host, StderrMode mode,
                          std::string& error);
// Ends the host, stops the server and removes the socket and its folder. The host's exit status.
int reader_session_end(ReaderSession& s);

#endif  // ORBELIN_BENCH_READER_SESSION_H
