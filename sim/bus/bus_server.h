// A bus served to other processes over a Unix socket: the controlling side of ORBELIN_HID_SIM.
// Tests start one in-process and point the host at it; tools/virtual-reader wraps one with a
// command language. One JSON object per line both ways (see tools/virtual-reader/README.md).
#ifndef ORBELIN_SIM_BUS_BUS_SERVER_H
#define ORBELIN_SIM_BUS_BUS_SERVER_H

#include <functional>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace sim {

struct BusServer;

// Listens on `socket_path` (an old socket file there is replaced) and serves from a thread of its
// own. nullptr when the socket cannot be made.
BusServer* server_start(const std::string& socket_path);
// Disconnects every client, stops the thread and removes the socket file.
void server_stop(BusServer* server);

// The bus: changes reach every connected client, and clients that connect later see them.
void server_plug(BusServer* server, const Collection& collection);
void server_unplug(BusServer* server, const std::string& path);
std::vector<Collection> server_collections(BusServer* server);

// Sends an input report to the client holding `path` open; false when none does.
bool server_send_input(BusServer* server, const std::string& path,
                       const std::vector<uint8_t>& report);
// While on, output and feature reports to `path` are answered with failure.
void server_fail_writes(BusServer* server, const std::string& path, bool on);
// While on, output and feature reports to `path` are not taken (answered "held", not recorded):
// the client's platform fails each once its time-out has passed, as with a reader that has
// stopped taking output reports.
void server_hold_writes(BusServer* server, const std::string& path, bool on);
// The next open of `path` finds the reader gone, as one that drops off the bus while it is being
// opened: answered "no device", and the collection is unplugged.
void server_gone_on_open(BusServer* server, const std::string& path);
// While on, opens of `path` are refused.
void server_refuse_open(BusServer* server, const std::string& path, bool on);
// While on (the default is off), every output report written is answered, after the write has
// completed, with an input report of the same bytes.
void server_echo(BusServer* server, bool on);
// The answer to the next feature-report read of `path`.
void server_answer_feature(BusServer* server, const std::string& path,
                           const std::vector<uint8_t>& report);

// Reports written to `path`, oldest first.
std::vector<Written> server_written(BusServer* server, const std::string& path);
// Whether a client holds `path` open.
bool server_is_open(BusServer* server, const std::string& path);
// Waits until `path` is held open (open = true) or released (false); false on timeout.
bool server_wait_open(BusServer* server, const std::string& path, bool open, int timeout_ms);
// Waits until at least `count` reports were written to `path`; false on timeout.
bool server_wait_written(BusServer* server, const std::string& path, size_t count, int timeout_ms);
// Number of connected clients.
int server_client_count(BusServer* server);
// Waits until exactly `count` clients are connected; false on timeout.
bool server_wait_clients(BusServer* server, int count, int timeout_ms);

// Called on the server's thread with one readable line per event (connect, open, write, ...).
void server_on_event(BusServer* server, std::function<void(const std::string& line)> handler);

}  // namespace sim

#endif  // ORBELIN_SIM_BUS_BUS_SERVER_H
