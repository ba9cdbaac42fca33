/*
 * Runs a program as a child process and lets a test exchange frames with it at length while its
 * stderr is drained in the background. Start hands stderr to a thread that boils it down to
 * counts, a semaphore name and a bounded tail, all under the host's mutex. The test's own thread
 * writes stdin and takes stdout, which is read here only in NextFrame, so a test that stops
 * calling it lets that pipe fill up. Finish is the orderly end, and the destructor forces one if
 * the child has not been reaped.
 */
#include "streamed_host.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTailBytes = 16384;

const char* const kSanitizerMarkers[] = {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                         "ERROR: LeakSanitizer", "runtime error:"};

// Prefixes are tested independently, so one line can raise several counts: "Dropped 68 input
// reports: queue full" adds to "Dropped " and to its own full text if both are counted.
void TakeLine(StreamedHost& host, const std::string& line) {
  std::lock_guard<std::mutex> lock(host.mutex);
  for (auto& [prefix, count] : host.counts) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  // Searched for anywhere in the line, since sanitizers put a process id or source position before
  // these words.
  for (const char* marker : kSanitizerMarkers) {
    if (line.find(marker) != std::string::npos) ++host.sanitizer_reports;
  }
  const std::string name_line = "semaphore name ";
  if (host.semaphore_name.empty() && line.compare(0, name_line.size(), name_line) == 0) {
    host.semaphore_name = line.substr(name_line.size());
  }
  host.tail += line;
  host.tail += '\n';
  // Trimming waits for 32768 bytes and then keeps the last 16384, so the text is not shifted on
  // every line; the cut may fall inside a line.
  if (host.tail.size() > 2 * kTailBytes) host.tail.erase(0, host.tail.size() - kTailBytes);
}

void DrainStderr(StreamedHost* host, int fd) {
  std::string partial;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    // A read can end mid-line: of "ab\ncd", "ab" is taken now and "cd" waits for the next chunk.
    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      TakeLine(*host, partial.substr(start, end - start));
    }
    partial.erase(0, start);
  }
  if (!partial.empty()) TakeLine(*host, partial);
  close(fd);
}

}  // namespace

std::unique_ptr<StreamedHost> Start(const std::vector<std::string>& command,
                                    const std::string& bus_socket,
                                    const std::vector<std::string>& counted) {
  harness::HostOptions options;
  options.program = command.at(0);
  options.args.assign(command.begin() + 1, command.end());
  options.bus_socket = bus_socket;
  std::optional<harness::SpawnedHost> spawned = harness::SpawnHost(options);
  if (!spawned) return nullptr;
  auto host = std::make_unique<StreamedHost>();
  host->pid = spawned->pid;
  host->stdin_fd = spawned->stdin_fd;
  host->stdout_fd = spawned->stdout_fd;
  // Entries must exist before the thread starts, because TakeLine only raises those it finds.
  // CountOf gives 0 for a prefix not listed here.
  for (const std::string& prefix : counted) host->counts[prefix] = 0;
  // The thread keeps a raw pointer, valid because the object stays put on the heap and its
  // destructor joins. It also closes the stderr descriptor.
  host->err_thread = std::thread(DrainStderr, host.get(), spawned->stderr_fd);
  return host;
}

StreamedHost::~StreamedHost() {
  if (stdin_fd >= 0) close(stdin_fd);
  // A set status means the child was already reaped, and its pid may by now belong to another
  // process.
  if (pid > 0 && !status) {
    kill(pid, SIGKILL);
    int ignored;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdout_fd >= 0) close(stdout_fd);
  // Joined after the kill, as the thread returns only once stderr ends or fails.
  if (err_thread.joinable()) err_thread.join();
}

bool Send(StreamedHost& host, const std::string& bytes) {
  return harness::WriteAll(host.stdin_fd, bytes);
}

// A frame is a four-byte length in native byte order, then the body: a 5-byte body needs 9 pending
// bytes. Surplus bytes stay in pending for the next call. Timeout, end of stream and read errors
// all give nullopt.
std::optional<std::string> NextFrame(StreamedHost& host, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (host.pending.size() >= 4) {
      uint32_t length;
      memcpy(&length, host.pending.data(), 4);
      if (host.pending.size() >= 4 + static_cast<size_t>(length)) {
        std::string body = host.pending.substr(4, length);
        host.pending.erase(0, 4 + static_cast<size_t>(length));
        return body;
      }
    }
    // Recomputed each round, so partial data or signals do not extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{host.stdout_fd, POLLIN, 0};
    int r = poll(&ready, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = read(host.stdout_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    host.pending.append(chunk, static_cast<size_t>(n));
  }
}

// Counts what is still in the pipe, not bytes already moved to pending; -1 on failure.
int UnreadStdoutBytes(StreamedHost& host) {
  int bytes = 0;
  return ioctl(host.stdout_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

size_t CountOf(StreamedHost& host, const std::string& prefix) {
  std::lock_guard<std::mutex> lock(host.mutex);
  auto it = host.counts.find(prefix);
  return it == host.counts.end() ? 0 : it->second;
}

std::string StderrTail(StreamedHost& host) {
  std::lock_guard<std::mutex> lock(host.mutex);
  return host.tail;
}

size_t SanitizerReports(StreamedHost& host) {
  std::lock_guard<std::mutex> lock(host.mutex);
  return host.sanitizer_reports;
}

std::optional<int> Finish(StreamedHost& host, int timeout_ms) {
  if (host.stdin_fd >= 0) close(host.stdin_fd);
  // Keeps the destructor, or a second Finish after a timeout, from closing a descriptor number
  // that may have been reused.
  host.stdin_fd = -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!host.status) {
    int wait_status = 0;
    pid_t done = waitpid(host.pid, &wait_status, WNOHANG);
    if (done == host.pid) {
      host.status = wait_status;
      break;
    }
    // Status stays unset here, so the destructor will still kill and reap the child.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no event for a child's end
  }
  if (host.err_thread.joinable()) host.err_thread.join();  // all of stderr is counted
  return host.status;
}

ProcessUse Use(pid_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) use.rss_kib = std::stol(line.substr(6));
  }
  auto entries = [](const std::string& folder) {
    int count = 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
  };
  use.fds = entries("/proc/" + std::to_string(pid) + "/fd");
  use.threads = entries("/proc/" + std::to_string(pid) + "/task");
  return use;
}

std::string SemaphoreName(StreamedHost& host) {
  std::lock_guard<std::mutex> lock(host.mutex);
  return host.semaphore_name;
}

bool SemaphoreExists(StreamedHost& host) {
  std::string name = SemaphoreName(host);
  if (name.size() < 2) return false;
  // A name "/abc" is looked up as /dev/shm/sem.abc, where Linux keeps named semaphores.
  return access(("/dev/shm/sem." + name.substr(1)).c_str(), F_OK) == 0;
}

std::string SemaphoreMapping(StreamedHost& host) {
  return harness::SemaphoreMappingOf(host.pid);
}

int SemaphoresUnder(pid_t pid) {
  // The closing dash keeps pid 12 from matching the semaphores of pid 123.
  const std::string prefix = "sem.orbl-" + std::to_string(pid) + "-";
  int count = 0;
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace soak
