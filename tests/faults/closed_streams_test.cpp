// A launcher that starts the host with a standard descriptor closed: the next descriptor the host
// opens (its bus connection) must not take the free number, or log lines and frames would reach
// the bus as requests and the bus would be read as the browser's input. Each closed stream acts
// as /dev/null: a closed stdin is the end of input, a closed stdout or stderr discards.
#include <glob.h>

#include <algorithm>
#include <mutex>

#include "fault_test.h"

namespace harness {
namespace {

constexpr int kBrowserPatienceMs = 2000;

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
  *os << c.name;
}

bool Has(const std::vector<int>& fds, int fd) {
  return std::find(fds.begin(), fds.end(), fd) != fds.end();
}

// The host's semaphore names still in the system: it names them after its process id.
size_t SemaphoresOf(pid_t pid) {
  glob_t found{};
  std::string pattern = "/dev/shm/sem.orbl-" + std::to_string(pid) + "-*";
  size_t count = glob(pattern.c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
  globfree(&found);
  return count;
}

// Every event line the bus server reports while it lives, so that a test can tell whether a
// line reached the bus that no request made.
struct BusLines {
  explicit BusLines(sim::BusServer* server) : server(server) {
    sim::server_on_event(server, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      events.push_back(line);
    });
  }
  ~BusLines() { Stop(); }
  void Stop() { sim::server_on_event(server, nullptr); }
  void ExpectNoStrayLine() {
    std::lock_guard lock(mutex);
    for (const std::string& event : events) {
      EXPECT_EQ(event.rfind("bad-line", 0), std::string::npos) << "the bus got a stray line";
    }
  }
  sim::BusServer* server;
  std::mutex mutex;
  std::vector<std::string> events;
};

class ClosedStandardStream : public FaultTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedStandardStream, ActsAsDevNullAndNothingStraysOntoTheBus) {
  const ClosedCase& c = GetParam();
  const std::string path = PlugReader(*bus, kAugusta);
  BusLines lines(bus->server);

  HostOptions options;
  options.closed = c.closed;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  const bool input = !Has(c.closed, 0);
  const bool output = !Has(c.closed, 1);
  if (input) {
    ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
    ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1,2,3]})"));
    if (output) {
      EXPECT_EQ(ReadFrame(*host), OpenedReply(kAugusta));
      EXPECT_EQ(ReadFrame(*host), WriteReply("success", "Sent"));
    }
    EXPECT_TRUE(sim::server_wait_written(bus->server, path, 1, kTimeoutMs));
  }
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, kBrowserPatienceMs);
  ASSERT_TRUE(status) << "still running 2 s after its input ended";
  EXPECT_EQ(ExitCode(*status), 0);
  if (!Has(c.closed, 2)) {
    EXPECT_NE(Stderr(*host).find("Done waiting for thread.\n"), std::string::npos);
  }

  EXPECT_EQ(SemaphoresOf(host->pid), 0u) << "semaphore left in the system";
  EXPECT_TRUE(sim::server_wait_clients(bus->server, 0, kTimeoutMs)) << "bus connection left open";
  EXPECT_TRUE(sim::server_wait_open(bus->server, path, false, kTimeoutMs)) << "reader still held";
  lines.Stop();
  // Only the page's one report reached the reader, and no line the bus could not read.
  std::vector<sim::Written> written = sim::server_written(bus->server, path);
  ASSERT_EQ(written.size(), input ? 1u : 0u);
  if (input) {
    ASSERT_GE(written[0].data.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(written[0].data.begin(), written[0].data.begin() + 3),
              (std::vector<uint8_t>{1, 2, 3}));
  }
  lines.ExpectNoStrayLine();
}

// The self-test writes its diagnostics to stderr while it talks to the bus: with stderr closed
// they must not become bus requests, and the report must stay whole.
TEST_F(FaultTest, SelfTestWithStderrClosedKeepsItsReportAndTheBusClean) {
  PlugReader(*bus, kAugusta);
  BusLines lines(bus->server);
  HostOptions options;
  options.args = {"--self-test"};
  options.closed = {2};
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_NE(UnreadStdout(*host).find("reader_open=OK\nselftest=OK\n"), std::string::npos)
      << UnreadStdout(*host);
  EXPECT_EQ(SemaphoresOf(host->pid), 0u);
  lines.Stop();
  lines.ExpectNoStrayLine();
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStandardStream,
                         ::testing::Values(ClosedCase{"stdin", {0}}, ClosedCase{"stdout", {1}},
                                           ClosedCase{"stderr", {2}}, ClosedCase{"all", {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace harness
