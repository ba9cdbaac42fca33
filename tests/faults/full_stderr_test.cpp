// A browser that stops draining the host's stderr and then ends it with SIGTERM. The host must
// still end and leave nothing, whether its threads are idle or have just answered a call whose
// lines could not go.
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

struct FullStderr {
  const char* name;
  bool answers_first;  // a call is answered while its lines cannot go (they are dropped)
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
  if (GetParam().answers_first) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));  // none of its lines can go
    EXPECT_EQ(ReadFrame(*host), kVersionReply);
  }
  ASSERT_TRUE(SendSignal(*host, SIGTERM));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(TermSignal(*status), SIGTERM);
  EXPECT_FALSE(SemaphoreExists(name)) << name << " left in the system";
}

INSTANTIATE_TEST_SUITE_P(Writers, SigtermWithFullStderr,
                         ::testing::Values(FullStderr{"NoneWriting", false},
                                           FullStderr{"AfterACallAnswered", true}),
                         [](const ::testing::TestParamInfo<FullStderr>& info) {
                           return std::string(info.param.name);
                         });

// A stderr that nobody reads, a pipe or a FIFO: the protocol goes on as normal, the lines that
// cannot go are dropped, and once stderr drains their count comes first.
struct Undrained {
  const char* name;
  bool fifo;
};

void PrintTo(const Undrained& c, std::ostream* os) {
  *os << c.name;
}

class UndrainedStderr : public FaultTest, public ::testing::WithParamInterface<Undrained> {};

// Everything `fd` (non-blocking) holds now.
std::string ReadAvailable(int fd) {
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<size_t>(n));
  return got;
}

TEST_P(UndrainedStderr, NeverStopsTheProtocolAndCountsWhatItDropped) {
  HostOptions options;
  int fifo_end = -1;
  if (GetParam().fifo) {
    options.stderr_path = bus->folder + "/stderr.fifo";
    ASSERT_EQ(mkfifo(options.stderr_path.c_str(), 0600), 0);
    fifo_end = open(options.stderr_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo_end, 0);
  } else {
    options.stderr_unread = true;
  }
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  const int err = GetParam().fifo ? fifo_end : host->err.fd;
  fcntl(err, F_SETFL, fcntl(err, F_GETFL) | O_NONBLOCK);  // our end only: a new description
  constexpr int kCalls = 400;  // their lines are several times what the pipe holds
  std::string calls;
  for (int i = 0; i < kCalls; ++i) calls += Frame(kGetVersion);
  ASSERT_TRUE(WriteBytes(*host, calls));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(ReadFrame(*host), kVersionReply) << "reply " << i;

  // Drained (while the host may still be writing): the next lines go, the count first.
  std::string log = ReadAvailable(err);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_EQ(ReadFrame(*host), kVersionReply);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status) << "did not end at the end of input";
  EXPECT_EQ(ExitCode(*status), 0);
  const std::string rest = log + ReadAvailable(err);
  std::vector<std::string> counts;
  for (const std::string& line : LinesStartingWith(rest, "")) {
    if (line.size() > 18 && line.compare(line.size() - 18, 18, " log lines dropped") == 0) {
      counts.push_back(line);
    }
  }
  // Once per time stderr drained after lines were lost (it may fill again while we read).
  ASSERT_GE(counts.size(), 1u) << rest;
  for (const std::string& count : counts) EXPECT_GT(std::stol(count), 0) << count;
  EXPECT_NE(rest.find("Done waiting for thread.\n"), std::string::npos);
  if (fifo_end >= 0) close(fifo_end);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UndrainedStderr,
                         ::testing::Values(Undrained{"Pipe", false}, Undrained{"Fifo", true}),
                         [](const ::testing::TestParamInfo<Undrained>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace harness
