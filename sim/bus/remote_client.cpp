// The client of a remote bus (ORBELIN_HID_SIM): one connection per process. Its reader thread
// mirrors the server's collections into the local model and applies the server's events; callers
// of remote_call wait for their answers. Device callbacks never run on the reader thread: it only
// posts work to run loops (detail::notify_*).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "bus/state.h"
#include "bus/wire.h"

namespace sim::detail {

namespace {

// A server that does not answer within this is taken as gone; far above any real round trip.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

struct Remote {
  std::mutex write_mu;  // one writer on the socket at a time; taken before `mu`, never inside it
  std::mutex mu;        // guards the members below
  std::condition_variable cv;
  int fd = -1;
  bool up = false;       // connected, and the server has not closed
  bool closing = false;  // we are dropping the connection: the reader applies nothing more
  long next_request = 1;
  std::map<long, std::optional<nlohmann::json>> waiting;  // request id -> its answer once here
  std::thread reader;

  // The bus is made first, so it outlives the connection whose reader writes into it.
  Remote() { (void)bus(); }
  ~Remote() { remote_disconnect(); }
};

Remote& remote() {
  static Remote instance;
  return instance;
}

void apply_plug(const nlohmann::json& event) {
  auto it = event.find("collection");
  if (it == event.end()) return;
  auto collection = wire::collection_from_json(*it);
  if (!collection) return;
  Bus& b = bus();
  std::lock_guard lock(b.mu);
  plug_locked(b, *collection, true);
}

void apply_unplug(const std::string& path) {
  Bus& b = bus();
  std::vector<std::shared_ptr<DeviceCore>> devices;
  {
    std::lock_guard lock(b.mu);
    auto node = find_plugged_locked(b, path);
    if (node && node->remote) devices = unplug_locked(b, node);
  }
  for (const auto& device : devices) notify_removal(device);
}

void apply_input(const std::string& path, const std::vector<uint8_t>& report) {
  Bus& b = bus();
  std::vector<std::shared_ptr<DeviceCore>> devices;
  {
    std::lock_guard lock(b.mu);
    auto node = find_plugged_locked(b, path);
    if (node && node->remote) devices = open_devices_locked(*node);
  }
  for (const auto& device : devices) notify_input(device, report);
}

// The server is gone: every collection it served is removed.
void drop_remote_collections() {
  Bus& b = bus();
  std::vector<std::shared_ptr<DeviceCore>> devices;
  {
    std::lock_guard lock(b.mu);
    for (const auto& node : std::vector<std::shared_ptr<Node>>(b.plugged)) {
      if (!node->remote) continue;
      auto removed = unplug_locked(b, node);
      devices.insert(devices.end(), removed.begin(), removed.end());
    }
  }
  for (const auto& device : devices) notify_removal(device);
}

void handle_line(Remote& r, const std::string& line) {
  auto message = wire::parse_object(line);
  if (!message) {
    std::fprintf(stderr, "sim bus: ignoring a malformed line from the server\n");
    return;
  }
  if (message->contains("re")) {
    std::lock_guard lock(r.mu);
    auto it = r.waiting.find(static_cast<long>(wire::get_int(*message, "re", 0)));
    if (it != r.waiting.end()) it->second = *message;
    r.cv.notify_all();
    return;
  }
  {
    std::lock_guard lock(r.mu);
    if (r.closing) return;
  }
  const std::string ev = wire::get_string(*message, "ev");
  const std::string path = wire::get_string(*message, "path");
  if (ev == "plug") {
    apply_plug(*message);
  } else if (ev == "unplug") {
    apply_unplug(path);
  } else if (ev == "input") {
    if (auto report = wire::from_hex(wire::get_string(*message, "data")))
      apply_input(path, *report);
  }
}

void read_loop(int fd) {
  Remote& r = remote();
  std::string pending;
  std::vector<std::string> lines;
  bool open = true;
  while (open) {
    lines.clear();
    open = wire::read_lines(fd, pending, lines);
    for (const auto& line : lines) handle_line(r, line);
  }
  bool closing;
  {
    std::lock_guard lock(r.mu);
    r.up = false;
    closing = r.closing;
    r.cv.notify_all();
  }
  if (!closing) drop_remote_collections();
}

}  // namespace

bool remote_connect(const std::string& socket_path) {
  Remote& r = remote();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return false;
  socket_path.copy(address.sun_path, socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  remote_disconnect();  // a previous connection, ended by its server, still has a thread to join
  {
    std::lock_guard lock(r.mu);
    r.fd = fd;
    r.up = true;
    r.closing = false;
    r.reader = std::thread(read_loop, fd);
  }
  // The server sends every collection before answering, so the mirror is complete after this.
  if (!remote_call({{"op", "sync"}})) {
    remote_disconnect();
    return false;
  }
  return true;
}

void remote_disconnect() {
  Remote& r = remote();
  int fd;
  {
    std::lock_guard lock(r.mu);
    fd = r.fd;
    r.closing = true;
    r.up = false;
    r.cv.notify_all();
  }
  if (fd < 0) return;
  ::shutdown(fd,
             SHUT_RDWR);  // ends the reader's read; the descriptor stays ours until closed below
  if (r.reader.joinable()) r.reader.join();
  std::lock_guard write_lock(r.write_mu);
  std::lock_guard lock(r.mu);
  ::close(r.fd);
  r.fd = -1;
}

bool remote_up() {
  Remote& r = remote();
  std::lock_guard lock(r.mu);
  return r.up;
}

namespace {

// Sends `request` with a new id; 0 when the connection is down. `wait` registers for the answer.
long send_request(Remote& r, nlohmann::json& request, bool wait) {
  std::lock_guard write_lock(r.write_mu);
  int fd;
  long id;
  {
    std::lock_guard lock(r.mu);
    if (!r.up) return 0;
    fd = r.fd;
    id = r.next_request++;
    if (wait) r.waiting[id] = std::nullopt;
  }
  request["req"] = id;
  if (wire::send_line(fd, request)) return id;
  std::lock_guard lock(r.mu);
  r.waiting.erase(id);
  return 0;
}

}  // namespace

std::optional<nlohmann::json> remote_call(nlohmann::json request) {
  Remote& r = remote();
  const long id = send_request(r, request, true);
  if (id == 0) return std::nullopt;
  std::unique_lock lock(r.mu);
  r.cv.wait_for(lock, kAnswerTimeout, [&] { return r.waiting[id].has_value() || !r.up; });
  auto answer = std::move(r.waiting[id]);
  r.waiting.erase(id);
  return answer;
}

void remote_send(nlohmann::json request) {
  send_request(remote(), request, false);
}

}  // namespace sim::detail
