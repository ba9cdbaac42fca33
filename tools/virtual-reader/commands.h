// The virtual reader's command language on stdin, one command per line (see README.md), and its
// output: one line per event on stdout, flushed at once so that a test or a script can follow.
#ifndef ORBELIN_TOOLS_VIRTUAL_READER_COMMANDS_H
#define ORBELIN_TOOLS_VIRTUAL_READER_COMMANDS_H

#include <string>
#include <vector>

#include "bus/bus_server.h"
#include "devices.h"

namespace vreader {

struct Context {
  sim::BusServer* server;
  std::vector<Device> devices;  // those of the devices file, which `plug NAME` names
};

// Writes one line to stdout and flushes it; callable from the server's thread too.
void say(const std::string& line);

// Plugs every collection of `device`, telling each.
void plug_device(Context& context, const Device& device);

// Runs one command; false for `quit`.
bool run_command(Context& context, const std::string& line);

}  // namespace vreader

#endif  // ORBELIN_TOOLS_VIRTUAL_READER_COMMANDS_H
