// Standard streams with O_NONBLOCK set, as some launchers hand them over. A browser that writes
// slowly is no end of input, and one that reads slowly still gets every frame whole and in
// order, and every log line whole, even when one is larger than a pipe holds.
#include <string>
#include <vector>

#include "fault_test.h"

namespace harness {
namespace {

constexpr int kDevices = 300;  // with long names, a device list of about 90 KB
constexpr int kRequests = 6;

struct Streams {
  const char* name;
  std::vector<int> nonblocking;
};

void PrintTo(const Streams& streams, std::ostream* os) {
  *os << streams.name;
}

class NonBlockingStreams : public FaultTest, public ::testing::WithParamInterface<Streams> {
 protected:
  void PlugManyDevices() {
    for (int i = 0; i < kDevices; ++i) {
      sim::server_plug(bus->server,
                       sim::make_collection(
                           "IOService:/orbelin-sim/usb@7/hub/device" + std::to_string(i), 0x7FF0, i,
                           0x0001, 0x0002, std::string(250, 'n'), "Example Peripherals"));
    }
  }
};

TEST_P(NonBlockingStreams, SlowWriterAndSlowReaderMissNothing) {
  PlugManyDevices();
  HostOptions options;
  options.nonblocking = GetParam().nonblocking;
  options.stdout_pause_ms = 1;  // about 4 MB/s: a reply takes a while to leave the pipe
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  // Each request in three pieces with pauses: nothing to read for a while, then a little.
  const std::string request = Frame(R"({"call":"getDevices"})");
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(WriteInPieces(*host, request, {1, 7}, 20)) << "request " << i << Stderr(*host);
  }
  std::optional<std::string> first = ReadFrame(*host);
  ASSERT_TRUE(first) << Stderr(*host);
  ASSERT_GT(first->size(), 65536u) << "no larger than a pipe";
  nlohmann::json reply = nlohmann::json::parse(*first, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << first->substr(0, 200);
  EXPECT_EQ(reply["response"].size(), static_cast<size_t>(kDevices));
  for (int i = 1; i < kRequests; ++i) {
    std::optional<std::string> next = ReadFrame(*host);
    ASSERT_TRUE(next) << "reply " << i;
    EXPECT_TRUE(*next == *first) << "reply " << i << " differs: " << next->substr(0, 200);
  }
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");
  EXPECT_EQ(Count(Stderr(*host), OutputLine(*first) + "\n"), static_cast<size_t>(kRequests))
      << "a log line cut short";
  ExpectNothingLeft(*host, name);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, NonBlockingStreams,
                         ::testing::Values(Streams{"Stdin", {0}}, Streams{"Stdout", {1}},
                                           Streams{"Stderr", {2}}, Streams{"All", {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<Streams>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace harness
