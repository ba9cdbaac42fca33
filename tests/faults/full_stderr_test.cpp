// A browser that stops draining the host's stderr and then ends it with SIGTERM. The host must
// still end and remove its semaphore's name, whether its threads are idle or one of them is
// stuck writing a line with the log held.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "fault_test.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// What `fd` delivers until `text` has come; nothing when it does not come in time.
std::optional<std::string> ReadUntil(int fd, const std::string& text) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (got.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) return {};
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Fills the pipe of the host's stderr to the last byte through a write end of our own (opened
// anew, so the host's stays blocking): its next line has to wait.
bool FillStderr(pid_t pid) {
  int fd = open(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const std::string chunk(4096, 'f');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fd, "f", 1) > 0) {  // the rest of a page that a whole chunk did not fit
  }
  close(fd);
  return true;
}

// Whether a thread of `pid` sits in write(2) on `fd`, within a generous wait.
bool WaitUntilWriting(pid_t pid, int fd) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::string wanted = std::to_string(SYS_write) + " 0x" + std::to_string(fd) + " ";
  auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (Clock::now() < deadline) {
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool writing = false;
    while (dirent* entry = readdir(dir)) {
      std::ifstream file(tasks + "/" + entry->d_name + "/syscall");
      std::string line;
      if (std::getline(file, line) && line.rfind(wanted, 0) == 0) writing = true;
    }
    closedir(dir);
    if (writing) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no event for "now blocked"
  }
  return false;
}

struct FullStderr {
  const char* name;
  bool writer_waits;  // a thread is stuck in its write, holding the log
};

void PrintTo(const FullStderr& c, std::ostream* os) {
  *os << c.name;
}

class SigtermWithFullStderr : public FaultTest, public ::testing::WithParamInterface<FullStderr> {};

TEST_P(SigtermWithFullStderr, EndsTheHostAndRemovesTheName) {
  HostOptions options;
  options.stderr_unread = true;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  // Read up to the point where the main thread waits for input and nobody writes.
  std::optional<std::string> early =
      ReadUntil(host->err.fd, "Going to read message from stdin 4 bytes\n");
  ASSERT_TRUE(early);
  std::vector<std::string> line = LinesStartingWith(*early, "semaphore name ");
  ASSERT_EQ(line.size(), 1u) << *early;
  const std::string name = line[0].substr(std::string("semaphore name ").size());
  ASSERT_TRUE(SemaphoreOnlyInHost(*host, name));

  ASSERT_TRUE(FillStderr(host->pid));
  if (GetParam().writer_waits) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));  // its "Read 4 bytes" line cannot go
    ASSERT_TRUE(WaitUntilWriting(host->pid, STDERR_FILENO));
  }
  ASSERT_TRUE(SendSignal(*host, SIGTERM));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(TermSignal(*status), SIGTERM);
  EXPECT_FALSE(SemaphoreExists(name)) << name << " left in the system";
}

INSTANTIATE_TEST_SUITE_P(Writers, SigtermWithFullStderr,
                         ::testing::Values(FullStderr{"NoneWriting", false},
                                           FullStderr{"OneWaitingToWrite", true}),
                         [](const ::testing::TestParamInfo<FullStderr>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace harness
