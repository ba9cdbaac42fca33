// The public functions of bus_server.h: changes to the served bus and what tests ask of it.
#include <algorithm>
#include <chrono>

#include "bus/server_state.h"
#include "bus/wire.h"

namespace sim {

using namespace server_detail;

// A collection without a path is always added, and since an empty optional equals no string,
// unplug_locked can never match it. Appending and announcing under one lock matters: accept_client
// registers a client and replays the list under that lock, so each client learns of the collection
// by replay or by broadcast, not both.
void server_plug(BusServer* server, const Collection& collection) {
  std::lock_guard lock(server->mu);
  // A second collection at one path would be ambiguous for every request: it is ignored.
  if (collection.path && is_plugged(*server, *collection.path)) return;
  server->collections.push_back(collection);
  const nlohmann::json event = {{"ev", "plug"},
                                {"collection", wire::collection_to_json(collection)}};
  // send_to only marks a failing client dead and leaves the map alone, so this loop's iterators
  // stay valid.
  for (const auto& [id, client] : server->clients) send_to(*server, id, event);
}

void server_unplug(BusServer* server, const std::string& path) {
  std::lock_guard lock(server->mu);
  unplug_locked(*server, path);
}

void server_gone_on_open(BusServer* server, const std::string& path) {
  std::lock_guard lock(server->mu);
  // Indexing creates the path's entry, so the flag can be set before anything is plugged there.
  // The next open request clears it again.
  server->paths[path].gone_on_open = true;
}

namespace server_detail {

// Needs `mu` held: server_unplug takes it, and the open request handler already runs under it, so
// locking here would deadlock.
void unplug_locked(BusServer& s, const std::string& path) {
  if (!is_plugged(s, path)) return;
  auto& list = s.collections;
  list.erase(
      std::remove_if(list.begin(), list.end(), [&](const Collection& c) { return c.path == path; }),
      list.end());
  // Whoever held it has lost it with the device.
  auto it = s.paths.find(path);
  // Only the holders go; the entry keeps its flags, queued answers and written reports for a later
  // plug. Waiters for a closed path wake on the notify below.
  if (it != s.paths.end()) it->second.holders.clear();
  s.changed.notify_all();
  const nlohmann::json event = {{"ev", "unplug"}, {"path", path}};
  for (const auto& [id, client] : s.clients) send_to(s, id, event);
}

}  // namespace server_detail

std::vector<Collection> server_collections(BusServer* server) {
  std::lock_guard lock(server->mu);
  return server->collections;
}

bool server_send_input(BusServer* server, const std::string& path,
                       const std::vector<uint8_t>& report) {
  std::lock_guard lock(server->mu);
  // True means somebody holds the path, not that the report arrived: a failed send only marks that
  // client dead.
  return send_input(*server, path, report);
}

void server_fail_writes(BusServer* server, const std::string& path, bool on) {
  std::lock_guard lock(server->mu);
  // Stays in force until switched off. set_report tests it before hold_writes, so with both on the
  // client is told "write failed".
  server->paths[path].fail_writes = on;
}

void server_hold_writes(BusServer* server, const std::string& path, bool on) {
  std::lock_guard lock(server->mu);
  server->paths[path].hold_writes = on;
}

void server_refuse_open(BusServer* server, const std::string& path, bool on) {
  std::lock_guard lock(server->mu);
  server->paths[path].refuse_open = on;
}

void server_echo(BusServer* server, bool on) {
  std::lock_guard lock(server->mu);
  server->echo = on;
}

void server_answer_feature(BusServer* server, const std::string& path,
                           const std::vector<uint8_t>& report) {
  std::lock_guard lock(server->mu);
  // Answers queue in order and each serves one get_report; once the queue is empty, requests fail
  // with "no answer".
  server->paths[path].feature_answers.push_back(report);
}

std::vector<Written> server_written(BusServer* server, const std::string& path) {
  std::lock_guard lock(server->mu);
  auto it = server->paths.find(path);
  // Looks up with find, so asking about an unknown path adds no entry.
  return it == server->paths.end() ? std::vector<Written>{} : it->second.written;
}

namespace {

bool held_locked(BusServer& s, const std::string& path) {
  auto it = s.paths.find(path);
  return it != s.paths.end() && !it->second.holders.empty();
}

size_t written_count_locked(BusServer& s, const std::string& path) {
  auto it = s.paths.find(path);
  return it == s.paths.end() ? 0 : it->second.written.size();
}

}  // namespace

bool server_is_open(BusServer* server, const std::string& path) {
  std::lock_guard lock(server->mu);
  return held_locked(*server, path);
}

bool server_wait_open(BusServer* server, const std::string& path, bool open, int timeout_ms) {
  std::unique_lock lock(server->mu);
  // The predicate is tested before any waiting and once more at the timeout, and its last value is
  // returned, so a timeout of 0 is a plain check. Waiting releases `mu`, which lets the server
  // thread make the change.
  return server->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return held_locked(*server, path) == open; });
}

bool server_wait_written(BusServer* server, const std::string& path, size_t count, int timeout_ms) {
  std::unique_lock lock(server->mu);
  // Counts every report recorded for the path since the server started, not since this call: with
  // 3 already written, pass 4 to wait for the next one.
  return server->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return written_count_locked(*server, path) >= count; });
}

int server_client_count(BusServer* server) {
  std::lock_guard lock(server->mu);
  return static_cast<int>(std::count_if(server->clients.begin(), server->clients.end(),
                                        [](const auto& entry) { return !entry.second.dead; }));
}

bool server_wait_clients(BusServer* server, int count, int timeout_ms) {
  std::unique_lock lock(server->mu);
  return server->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // The match is exact, so waiting for 1 while 2 are connected goes on until one leaves. A
    // client counts as gone once a send to it fails, before the thread closes its socket.
    return std::count_if(server->clients.begin(), server->clients.end(),
                         [](const auto& entry) { return !entry.second.dead; }) == count;
  });
}

void server_on_event(BusServer* server, std::function<void(const std::string& line)> handler) {
  std::lock_guard lock(server->mu);
  // The handler runs on the server thread without `mu`, so it may call these functions, except
  // server_stop, which joins that very thread. Lines flushed while no handler is set are
  // discarded.
  server->on_event = std::move(handler);
}

}  // namespace sim
