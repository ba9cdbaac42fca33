// The bus server's socket and thread: listening, accepting clients, reading their requests and
// dropping them when they go. See server_state.h for the locking.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bus/server_state.h"
#include "bus/wire.h"

namespace sim {

namespace server_detail {

void send_to(BusServer& s, int client, const nlohmann::json& message) {
  auto it = s.clients.find(client);
  if (it == s.clients.end() || it->second.dead) return;
  if (!wire::send_line(it->second.fd, message)) {
    it->second.dead = true;
    s.changed.notify_all();
    wake(s);
  }
}

bool is_plugged(const BusServer& s, const std::string& path) {
  return std::any_of(s.collections.begin(), s.collections.end(),
                     [&](const Collection& c) { return c.path == path; });
}

bool send_input(BusServer& s, const std::string& path, const std::vector<uint8_t>& report) {
  auto it = s.paths.find(path);
  if (it == s.paths.end() || it->second.holders.empty()) return false;
  const nlohmann::json event = {{"ev", "input"}, {"path", path}, {"data", wire::to_hex(report)}};
  // While a client has seized the collection, the shared holders receive nothing.
  const auto& holders = it->second.holders;
  const bool seized =
      std::any_of(holders.begin(), holders.end(), [](const ServerHolder& h) { return h.seize; });
  for (const auto& holder : holders)
    if (holder.seize || !seized) send_to(s, holder.client, event);
  return true;
}

void release_holds(BusServer& s, int client) {
  for (auto& [path, state] : s.paths) {
    auto& holders = state.holders;
    auto gone = std::remove_if(holders.begin(), holders.end(),
                               [&](const ServerHolder& h) { return h.client == client; });
    if (gone == holders.end()) continue;
    holders.erase(gone, holders.end());
    s.events.push_back("close " + std::to_string(client) + " " + path);
  }
  s.changed.notify_all();
}

void wake(BusServer& s) {
  const char byte = 1;
  // The pipe is non-blocking: when it is full the thread is already due to look.
  [[maybe_unused]] ssize_t n = ::write(s.wake_write, &byte, 1);
}

}  // namespace server_detail

namespace {

using namespace server_detail;

// A client that stops reading for this long is dropped, so one stuck peer cannot stall the bus.
constexpr int kSendTimeoutSeconds = 5;

void accept_client(BusServer& s) {
  const int fd = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  timeval timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::lock_guard lock(s.mu);
  const int id = s.next_client++;
  s.clients[id].fd = fd;
  s.events.push_back("connect " + std::to_string(id));
  s.changed.notify_all();
  for (const auto& collection : s.collections)
    send_to(s, id, {{"ev", "plug"}, {"collection", wire::collection_to_json(collection)}});
}

void drop_client_locked(BusServer& s, int id) {
  ::close(s.clients[id].fd);
  s.clients.erase(id);
  release_holds(s, id);
  s.events.push_back("disconnect " + std::to_string(id));
  s.changed.notify_all();
}

void flush_events(BusServer& s) {
  std::vector<std::string> events;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(s.mu);
    events.swap(s.events);
    handler = s.on_event;
  }
  if (handler)
    for (const auto& line : events) handler(line);
}

// One pass: what to watch, or an empty list when the server is stopping.
std::vector<pollfd> watch_list(BusServer& s, std::vector<int>& ids) {
  std::lock_guard lock(s.mu);
  if (s.stopping) return {};
  std::vector<int> dead;
  for (const auto& [id, client] : s.clients)
    if (client.dead) dead.push_back(id);
  for (int id : dead) drop_client_locked(s, id);
  std::vector<pollfd> fds = {{s.wake_read, POLLIN, 0}, {s.listen_fd, POLLIN, 0}};
  ids.clear();
  for (const auto& [id, client] : s.clients) {
    fds.push_back({client.fd, POLLIN, 0});
    ids.push_back(id);
  }
  return fds;
}

void serve(BusServer* server) {
  BusServer& s = *server;
  std::map<int, std::string> pending;  // partial lines per client, the thread's own
  std::vector<int> ids;
  for (;;) {
    auto fds = watch_list(s, ids);
    flush_events(s);
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(s.wake_read, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept_client(s);
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int id = ids[i - 2];
      std::vector<std::string> lines;
      const bool open = wire::read_lines(fds[i].fd, pending[id], lines);
      std::lock_guard lock(s.mu);
      for (const auto& line : lines) handle_request(s, id, line);
      if (!open) {
        drop_client_locked(s, id);
        pending.erase(id);
      }
    }
    flush_events(s);
  }
}

// Binds a listening socket at `path`, replacing an old socket there but nothing else.
int listen_at(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  struct stat old;
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) return -1;
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

BusServer* server_start(const std::string& socket_path) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  const int fd = listen_at(socket_path);
  if (fd < 0) {
    ::close(wake[0]);
    ::close(wake[1]);
    return nullptr;
  }
  auto* server = new BusServer;
  server->socket_path = socket_path;
  server->listen_fd = fd;
  server->wake_read = wake[0];
  server->wake_write = wake[1];
  server->thread = std::thread(serve, server);
  return server;
}

void server_stop(BusServer* server) {
  if (!server) return;
  {
    std::lock_guard lock(server->mu);
    server->stopping = true;
    wake(*server);
  }
  server->thread.join();
  // Closing the connections is what tells every client that its collections are gone.
  for (const auto& [id, client] : server->clients) ::close(client.fd);
  ::close(server->listen_fd);
  ::unlink(server->socket_path.c_str());
  ::close(server->wake_read);
  ::close(server->wake_write);
  delete server;
}

}  // namespace sim
