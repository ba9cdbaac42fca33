// The state of a bus server (bus_server.h), shared by its thread (server.cpp), its request
// handling (server_requests.cpp) and its public functions (server_api.cpp). Internal to sim/bus.
//
// `mu` guards everything but the thread's own read buffers. Every write to a client socket is made
// with `mu` held, so the lines a client receives are in the order the bus changed; a client that
// sync's therefore has every event sent before the answer. Client sockets are added and closed only
// by the server's thread; other threads mark a client `dead` and wake the thread to drop it.
#ifndef ORBELIN_SIM_BUS_SERVER_STATE_H
#define ORBELIN_SIM_BUS_SERVER_STATE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_server.h"

namespace sim {

struct ServerHolder {
  int client;
  bool seize;
};

// Kept per path, so faults, answers and records outlive an unplug.
struct ServerPath {
  bool fail_writes = false;
  bool hold_writes = false;  // answered "held": the client's platform lets the write time out
  bool refuse_open = false;
  bool gone_on_open = false;  // the next open finds the reader gone (and unplugs it)
  std::deque<std::vector<uint8_t>> feature_answers;
  std::vector<Written> written;
  std::vector<ServerHolder> holders;
};

struct ServerClient {
  int fd = -1;
  bool dead = false;  // a send failed: the thread drops it at its next turn
};

struct BusServer {
  std::string socket_path;
  int listen_fd = -1;
  int wake_read = -1;  // a byte on the wake pipe makes the thread look again
  int wake_write = -1;
  std::thread thread;

  std::mutex mu;
  std::condition_variable changed;  // clients, opens, closes and writes: for server_wait_*
  std::vector<Collection> collections;
  std::map<std::string, ServerPath> paths;
  std::map<int, ServerClient> clients;
  int next_client = 1;
  bool echo = false;
  bool stopping = false;
  std::function<void(const std::string&)> on_event;
  std::vector<std::string> events;  // lines for on_event, handed over outside `mu`
};

namespace server_detail {

// `mu` held for all of these.
void send_to(BusServer& s, int client, const nlohmann::json& message);
bool is_plugged(const BusServer& s, const std::string& path);
bool send_input(BusServer& s, const std::string& path, const std::vector<uint8_t>& report);
void release_holds(BusServer& s, int client);
// Removes the collection at `path` and tells every client; nothing when it is not plugged.
void unplug_locked(BusServer& s, const std::string& path);
void wake(BusServer& s);

// Handles one request line of `client` and sends its answer.
void handle_request(BusServer& s, int client, const std::string& line);

}  // namespace server_detail

}  // namespace sim

#endif  // ORBELIN_SIM_BUS_SERVER_STATE_H
