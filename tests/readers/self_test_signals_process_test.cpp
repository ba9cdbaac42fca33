// Termination signals during "--self-test": the run ends as host mode does (its semaphore's name
// removed, then death by the signal), and a signal ignored at start stays ignored. The HID start
// is held up by a bus that never answers, as a hung system service would.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "host_test.h"

namespace harness {
namespace {

// A socket that takes connections into its backlog and never answers a request.
struct SilentBus {
  explicit SilentBus(const std::string& path) : path(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
      listening = false;
    }
  }
  ~SilentBus() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  std::string path;
  int fd = -1;
  bool listening = true;
};

// Waits until `text` is on the host's stdout.
bool WaitForStdout(Host& host, const std::string& text) {
  std::unique_lock<std::mutex> lock(host.out.mutex);
  return host.out.changed.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                   [&] { return host.out.bytes.find(text) != std::string::npos; });
}

struct Signals {
  const char* name;
  std::vector<int> ignored;  // at start, and each sent during the run
  int ending;                // sent last
};

void PrintTo(const Signals& c, std::ostream* os) {
  *os << c.name;
}

class SelfTestSignals : public HostTest, public ::testing::WithParamInterface<Signals> {};

TEST_P(SelfTestSignals, EndTheRunAsInHostModeAndRemoveTheName) {
  SilentBus silent(bus->folder + "/silent.sock");
  ASSERT_TRUE(silent.listening);
  HostOptions options;
  options.args = {"--self-test"};
  options.bus_socket = silent.path;
  options.ignored_signals = GetParam().ignored;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  // Past this line the run waits in hid_init for the bus's answer.
  ASSERT_TRUE(WaitForStdout(*host, "semaphore=OK\n")) << UnreadStdout(*host);
  std::vector<std::string> line = LinesStartingWith(UnreadStdout(*host), "semaphore_name=");
  ASSERT_EQ(line.size(), 1u);
  const std::string name = line[0].substr(std::string("semaphore_name=").size());
  for (int sig : GetParam().ignored) ASSERT_TRUE(SendSignal(*host, sig));
  ASSERT_TRUE(SendSignal(*host, GetParam().ending));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status) << "still running after the signal";
  EXPECT_EQ(TermSignal(*status), GetParam().ending);
  EXPECT_FALSE(SemaphoreExists(name)) << name << " left in the system";
  sem_unlink(name.c_str());  // for the run that failed the check above
  EXPECT_EQ(UnreadStdout(*host).find("hid_init="), std::string::npos) << "the HID start ended";
}

INSTANTIATE_TEST_SUITE_P(DuringTheHidStart, SelfTestSignals,
                         ::testing::Values(Signals{"Term", {}, SIGTERM}, Signals{"Int", {}, SIGINT},
                                           Signals{"Hup", {}, SIGHUP},
                                           Signals{"IgnoredHupThenTerm", {SIGHUP}, SIGTERM}),
                         [](const ::testing::TestParamInfo<Signals>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace harness
