// A host for the long runs. The process harness keeps everything a host writes, which a million
// calls would turn into a gigabyte; here the test reads stdout as it comes and keeps nothing,
// and a thread drains stderr keeping only counts of chosen lines and its last lines. The test
// can also stop reading stdout, so the worker blocks on a full pipe (a slow consumer).
#ifndef ORBELIN_TESTS_SOAK_STREAMED_HOST_H
#define ORBELIN_TESTS_SOAK_STREAMED_HOST_H

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace soak {

struct StreamedHost {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  std::string pending;  // stdout bytes not yet returned as frames (test thread only)
  std::optional<int> status;

  // Filled by the stderr thread.
  std::thread err_thread;
  std::mutex mutex;
  std::map<std::string, size_t> counts;  // line prefix -> lines seen that begin with it
  std::string tail;                      // the last few KiB, for failure messages
  std::string semaphore_name;            // from the host's "semaphore name " line
  size_t sanitizer_reports = 0;

  StreamedHost() = default;
  StreamedHost(const StreamedHost&) = delete;
  StreamedHost& operator=(const StreamedHost&) = delete;
  ~StreamedHost();  // kills a host still running, reaps it, joins the thread
};

// Starts `command` (the host, or a tool that runs it) on the bus at `bus_socket`, counting the
// stderr lines that begin with any of `counted`. nullptr when it cannot be started.
std::unique_ptr<StreamedHost> Start(const std::vector<std::string>& command,
                                    const std::string& bus_socket,
                                    const std::vector<std::string>& counted);

bool Send(StreamedHost& host, const std::string& bytes);
// The next frame's body; nothing on timeout or at end of stdout.
std::optional<std::string> NextFrame(StreamedHost& host, int timeout_ms);
// Bytes waiting unread in the host's stdout pipe.
int UnreadStdoutBytes(StreamedHost& host);

size_t CountOf(StreamedHost& host, const std::string& prefix);
std::string StderrTail(StreamedHost& host);
size_t SanitizerReports(StreamedHost& host);

// Closes stdin and waits for the process; its wait status, or nothing on timeout.
std::optional<int> Finish(StreamedHost& host, int timeout_ms);

// What the process holds, from /proc/<pid>: resident memory, open descriptors and threads.
struct ProcessUse {
  long rss_kib = -1;
  int fds = -1;
  int threads = -1;
};
ProcessUse Use(pid_t pid);
// Whether the host's named semaphore exists (in /dev/shm). Not found by process id: hosts
// killed outright leave theirs, and process ids come round again.
bool SemaphoreExists(StreamedHost& host);
std::string SemaphoreName(StreamedHost& host);
// Where the running host maps its semaphore, whose name went as it was made:
// "/proc/PID/map_files/START-END", or "" when it maps none.
std::string SemaphoreMapping(StreamedHost& host);
// Named semaphores in /dev/shm under this process id, stale ones of dead processes included:
// for a count that must not grow.
int SemaphoresUnder(pid_t pid);

}  // namespace soak

#endif  // ORBELIN_TESTS_SOAK_STREAMED_HOST_H
