// The local device model behind the IOKit stand-in: internal to sim/, shared by the bus (control
// surface, remote client) and the IOKit functions that serve from it. Not for the backend.
//
// Locking. `Bus::mu` guards the model. The IOKit stand-in's device objects have a mutex of their
// own, always taken after (never around) `Bus::mu`. Neither lock is held while calling into the
// CoreFoundation stand-in (run-loop attach, detach, post) or while waiting for a remote answer, so
// a callback running on a run loop may call back into IOKit without deadlock.
#ifndef ORBELIN_SIM_BUS_STATE_H
#define ORBELIN_SIM_BUS_STATE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace sim::detail {

struct DeviceCore;  // a device object's state, defined by the IOKit stand-in (iokit/device.h)
struct WinFile;     // an open file of the Windows stand-in (win/objects.h)

// One open of a collection: by a device object (`owner`), exclusive when `seize`.
struct Hold {
  const void* owner;
  bool seize;
};

// A plugged collection, kept after its removal while device objects or registry references use it.
struct Node {
  uint32_t id = 0;        // its registry entry, also its service; never reused
  Collection collection;  // fixed once plugged
  bool remote = false;    // mirrored from a remote bus: opens and reports go to the server
  // Guarded by Bus::mu.
  bool removed = false;
  long entry_refs = 0;  // references handed out by IORegistryEntryFromPath
  std::vector<Hold> holds;
  std::vector<std::shared_ptr<DeviceCore>> devices;  // every live device object of it
  std::vector<std::shared_ptr<WinFile>> win_files;   // every open file of the Windows stand-in
};

// Faults, answers and records are kept per path, so they survive an unplug and a plug again.
struct PathState {
  bool fail_next_write = false;
  bool fail_writes = false;
  bool refuse_open = false;
  bool hold_writes = false;  // the reader takes no output or feature report
  std::deque<std::vector<uint8_t>> feature_answers;
  std::vector<Written> written;
};

enum class Mode { undecided, local, remote };

struct Bus {
  std::mutex mu;
  std::vector<std::shared_ptr<Node>> plugged;         // in plug order
  std::map<uint32_t, std::shared_ptr<Node>> entries;  // plugged, or removed and still referenced
  std::map<std::string, PathState> paths;
  uint32_t next_id = 0x1001;
  bool fail_manager = false;
  Mode mode = Mode::undecided;
  std::atomic<long> devices_alive{0};

  ~Bus();
};

// The process's one bus, made on first use and torn down (remote connection included) at exit.
Bus& bus();

// Model changes, Bus::mu held. Each returns the device objects to notify, which the caller hands
// to notify_input / notify_removal once the lock is released.
bool plug_locked(Bus& b, const Collection& collection, bool remote);
std::vector<std::shared_ptr<DeviceCore>> unplug_locked(Bus& b, const std::shared_ptr<Node>& node);
std::shared_ptr<Node> find_plugged_locked(Bus& b, const std::string& path);
std::vector<std::shared_ptr<DeviceCore>> open_devices_locked(const Node& node);

// Implemented by the IOKit stand-in: queue the event on the run loop where the device object is
// scheduled (dropped when it is not scheduled or has no callback). Call without Bus::mu held.
void notify_input(const std::shared_ptr<DeviceCore>& device, const std::vector<uint8_t>& report);
void notify_removal(const std::shared_ptr<DeviceCore>& device);
// reset's part in the IOKit stand-in's writes: forgets the completions kept back by
// hold_completions, and waits until every thread that waits on a held report has posted its
// completion and ended (each ends once its collection is removed). Without Bus::mu held.
void settle_writes();
// The same for the Windows stand-in's open files (win/file.cpp), also without Bus::mu held.
void win_notify_input(const std::shared_ptr<WinFile>& file, const std::vector<uint8_t>& report);
void win_notify_removal(const std::shared_ptr<WinFile>& file);

// The remote bus (remote_client.cpp). connect makes the initial round trip so that the mirror
// holds every collection of the server when it returns true.
bool remote_connect(const std::string& socket_path);
void remote_disconnect();
bool remote_up();
// Sends a request and waits for its answer; nullopt when the connection is down or times out.
std::optional<nlohmann::json> remote_call(nlohmann::json request);
// Sends a request whose answer nobody waits for.
void remote_send(nlohmann::json request);

}  // namespace sim::detail

#endif  // ORBELIN_SIM_BUS_STATE_H
