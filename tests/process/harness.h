// Process-level test harness: starts the built host as a browser does (pipes on all three
// standard streams, no terminal, a new session), speaks its framing, collects what it writes,
// and serves it a simulated HID bus from this process (ORBELIN_HID_SIM).
//
// Threads: each Host has two collector threads that drain its stdout and stderr as they arrive,
// so a chatty host never blocks on a full pipe. Everything else runs on the test's thread. A Host
// and a Bus own what they start: destroying them ends the process, joins the threads, stops the
// server and removes the temporary folder, on every path out of a test.
#ifndef ORBELIN_TESTS_PROCESS_HARNESS_H
#define ORBELIN_TESTS_PROCESS_HARNESS_H

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_server.h"

namespace harness {

// Generous: sanitizer builds on a loaded two-core machine are slow. Tests wait for a condition,
// so a passing test never waits this long.
constexpr int kTimeoutMs = 10000;

// The host built with this tree (set by CMake).
const char* HostProgram();

struct HostOptions {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // set on top of this process's environment
  std::vector<std::string> unset_env;      // removed from it
  std::string bus_socket;                  // becomes ORBELIN_HID_SIM unless empty
  std::string program;                     // empty: HostProgram()
  long stack_limit_kib = 0;                // RLIMIT_STACK of the host when > 0
  // When > 0 (and this process is root): the host runs as an unprivileged user of its own with
  // RLIMIT_NPROC at this many, so it cannot start more threads than that.
  long unprivileged_thread_limit = 0;
  bool stdout_closed = false;  // our end of its stdout is closed at once, as by a browser gone
  // A slow browser: when > 0, stdout is read at most 4 KiB at a time with this pause after each.
  int stdout_pause_ms = 0;
  // Nobody reads its stderr: no collector, the pipe fills; Host::err.fd is the read end.
  bool stderr_unread = false;
  // Its stderr opened from this path (a FIFO the test made) instead of a pipe; nothing collected.
  std::string stderr_path;
  std::vector<int> nonblocking;      // its standard descriptors (0, 1, 2) given O_NONBLOCK
  std::vector<int> closed;           // its standard descriptors (0, 1, 2) closed before exec
  std::vector<int> ignored_signals;  // set to SIG_IGN before exec, as nohup does for SIGHUP
};

// Bytes collected from one output pipe of the host, appended by its collector thread.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  bool closed = false;  // the pipe reached end of file
  bool paused = false;  // the collector reads no further until it is cleared (SetCollecting)
  int fd = -1;          // the pipe's read end while open; closed under `mutex`
  std::thread collector;
};

struct Host {
  pid_t pid = -1;
  int stdin_fd = -1;  // our end of the host's standard input; -1 once closed
  Collected out;
  Collected err;
  size_t out_taken = 0;       // bytes of `out` already returned as frames (test thread only)
  std::optional<int> status;  // wait status, once the process has been reaped
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();  // kills a host that is still running, reaps it, joins the collectors
};

// Sanitizer reports found on the stderr of hosts destroyed so far in this process (each is
// also copied to our stderr): a sanitizer build of the host reports there, and a test that
// never looks at its exit status would miss it.
int SanitizerReports();

// nullptr when the pipes or the process cannot be made.
// Our ends of a started host's standard streams; whoever asked for them closes them and reaps
// the process.
struct SpawnedHost {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end
  int stdout_fd = -1;  // read end
  int stderr_fd = -1;  // read end
};
// Starts the host as a browser does: its own session, the three streams on pipes, the browser's
// signal defaults. Nothing when the pipes or the process cannot be made.
std::optional<SpawnedHost> SpawnHost(const HostOptions& options);

std::unique_ptr<Host> StartHost(const HostOptions& options = {});

// Frames. The length field is 32 bits in native byte order.
std::string LengthField(uint32_t length);
std::string Frame(const std::string& body);
// Writes the bytes as they are (several frames in one write make a burst); false on error.
// Writes all of `bytes` to `fd`; false when the pipe refuses them (the reader has gone).
bool WriteAll(int fd, const std::string& bytes);
bool WriteBytes(Host& host, const std::string& bytes);
bool WriteFrame(Host& host, const std::string& body);
bool WriteJson(Host& host, const nlohmann::json& message);
// Writes `bytes` in pieces cut at the given offsets, pausing `pause_ms` between pieces.
bool WriteInPieces(Host& host, const std::string& bytes, const std::vector<size_t>& cuts,
                   int pause_ms);
void CloseStdin(Host& host);
// Stops or resumes reading one of the host's output pipes (a browser that stops reading its
// stdout): the collector finishes the read it is in, then waits. Resumed on the host's end.
void SetCollecting(Collected& pipe, bool on);

// The body of the next frame on stdout; nothing when none is complete within the timeout.
std::optional<std::string> ReadFrame(Host& host, int timeout_ms = kTimeoutMs);
// The next frame parsed; nothing on timeout or when the body is no JSON.
std::optional<nlohmann::json> ReadJson(Host& host, int timeout_ms = kTimeoutMs);
// True when no byte of a further frame arrives within `ms` (a check that nothing is answered;
// the one place a test waits a fixed time, since absence has no event).
bool NoFrameWithin(Host& host, int ms);
// Stdout bytes that arrived and were not yet returned as frames.
std::string UnreadStdout(Host& host);

// Everything on stderr so far.
std::string Stderr(Host& host);
// Waits until `text` occurs at least `count` times on stderr; false on timeout.
bool WaitForStderr(Host& host, const std::string& text, size_t count = 1,
                   int timeout_ms = kTimeoutMs);
size_t Count(const std::string& haystack, const std::string& needle);
// The stderr lines that begin with `prefix`, without the line end, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

// Waits for the process to end; its wait status, or nothing on timeout.
std::optional<int> WaitExit(Host& host, int timeout_ms = kTimeoutMs);
// The exit code for a normal exit, else -1.
int ExitCode(int status);
// The signal that ended the process, else 0.
int TermSignal(int status);
bool SendSignal(Host& host, int signal);

// The host's wake-up semaphore name from its "semaphore name " line (waits for it); "" when the
// line does not come.
std::string SemaphoreName(Host& host);
// Whether a named semaphore of that name exists in the system.
bool SemaphoreExists(const std::string& name);
// Whether the running `host` holds its semaphore `name` and nothing else can reach it: on POSIX
// the name is gone while the host still maps the semaphore; on Windows the object exists.
bool SemaphoreOnlyInHost(Host& host, const std::string& name);
#ifndef ORBELIN_HOST_LAUNCHER
// The semaphore files in /dev/shm whose names carry process id `pid`, as "sem.orbl-PID-...".
std::vector<std::string> SemaphoreFilesOf(pid_t pid);
// Where process `pid` maps a semaphore whose file has no name left (a host's, once it runs):
// "/proc/PID/map_files/START-END", or "" when it maps none.
std::string SemaphoreMappingOf(pid_t pid);
#endif
#ifdef ORBELIN_HOST_LAUNCHER
// Runs the Windows semaphore probe (tests/windows/probe) with `args`; its exit code.
int RunSemaphoreProbe(const std::vector<std::string>& args);
#endif

// A bus server on a socket in a fresh temporary folder.
struct Bus {
  std::string folder;
  std::string socket;
  sim::BusServer* server = nullptr;
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();  // stops the server and removes the folder
};
std::unique_ptr<Bus> StartBus();

// The supported readers' product ids, in catalogue order, and their vendor.
constexpr uint16_t kVendor = 0x0ACD;
constexpr uint16_t kAugusta = 0x3820;
constexpr uint16_t kSredReader = 0x4650;
constexpr uint16_t kNonSredReader = 0x4651;

// Registry paths of one attached reader's collections; `unit` tells readers of one model apart.
std::string DataPath(uint16_t product_id, int unit = 1);
std::string KeyboardPath(uint16_t product_id, int unit = 1);
// The collections a reader presents, in the platform's order: its keyboard collection
// (0x0001:0x0006) and its vendor-defined data collection (0xFF00:0x0001, 64-byte reports).
std::vector<sim::Collection> ReaderCollections(uint16_t product_id, int unit = 1,
                                               const std::string& serial = "SN0001");
// Plugs a whole reader into the bus; returns its data collection's path.
std::string PlugReader(Bus& bus, uint16_t product_id, int unit = 1);
// A device that is no reader: a mouse of another vendor.
sim::Collection Mouse(const std::string& path = "IOService:/orbelin-sim/usb@9/mouse");

}  // namespace harness

#endif  // ORBELIN_TESTS_PROCESS_HARNESS_H
