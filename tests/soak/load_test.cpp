// One host process under a long load: mixed calls, and with a reader open input reports, a
// million of each in the full run (RunSize). Every reply and report is checked; resident memory
// must stay flat after the warm-up (the first tenth), and descriptors, threads and semaphores must
// not accumulate.
#include <deque>
#include <nlohmann/json.hpp>

#include "soak_test.h"

namespace soak {
namespace {

constexpr long kMemoryGrowthLimitKib = 1024;

// Watches a run's use: the first sample is the baseline after warm-up, each later one is
// compared with it.
struct UseWatch {
  StreamedHost& host;
  ProcessUse baseline;
  int semaphores = 0;
  long highest_rss_kib = 0;
  void Sample(size_t done, size_t count) {
    ProcessUse now = Use(host.pid);
    if (done <= count / 10) {
      baseline = now;
      semaphores = SemaphoresUnder(host.pid);
      return;
    }
    highest_rss_kib = std::max(highest_rss_kib, now.rss_kib);
    EXPECT_EQ(now.fds, baseline.fds) << "descriptors at " << done;
    EXPECT_EQ(now.threads, baseline.threads) << "threads at " << done;
    EXPECT_NE(SemaphoreMapping(host), "") << "semaphore gone at " << done;
    EXPECT_EQ(SemaphoresUnder(host.pid), semaphores) << "semaphores at " << done;
  }
  void Report(const char* what, size_t count) {
    long growth = highest_rss_kib - baseline.rss_kib;
    ::testing::Test::RecordProperty(std::string(what) + "_count", static_cast<int>(count));
    ::testing::Test::RecordProperty("rss_after_warm_up_kib", static_cast<int>(baseline.rss_kib));
    ::testing::Test::RecordProperty("rss_growth_kib", static_cast<int>(growth));
    printf(
        "%s: %zu; VmRSS %ld KiB after warm-up, highest %ld KiB (growth %ld KiB); %d fds, "
        "%d threads\n",
        what, count, baseline.rss_kib, highest_rss_kib, growth, baseline.fds, baseline.threads);
#ifdef ORBELIN_SANITIZED
    // The sanitizers' runtimes hold freed memory back (ASan's quarantine) and grow their own
    // shadow: resident memory says nothing there. Leaks are theirs to find, at exit.
    (void)kMemoryGrowthLimitKib;
#else
    EXPECT_LT(growth, kMemoryGrowthLimitKib) << "resident memory grew";
#endif
  }
};

using LoadTest = SoakTest;

TEST_F(LoadTest, MixedCallsLeaveMemoryFlat) {
  StartHost();
  const size_t count = RunSize();
  UseWatch watch{*host, {}, 0};
  RunMixedCalls(*host, count, 64, [&](size_t done) { watch.Sample(done, count); });
  ASSERT_FALSE(HasFatalFailure());
  watch.Report("calls", count);
  FinishHost();
}

// Report i: its number in four bytes, then a pattern; 8 to 64 bytes long.
std::vector<uint8_t> Report(size_t i) {
  std::vector<uint8_t> report(8 + i % 57);
  for (size_t k = 0; k < report.size(); ++k) {
    report[k] = k < 4 ? static_cast<uint8_t>(i >> (8 * k)) : static_cast<uint8_t>(i * 31 + k);
  }
  return report;
}

std::string ReceiveBody(const std::vector<uint8_t>& report) {
  std::string body = R"({"call":"receive","response":[)";
  for (size_t k = 0; k < report.size(); ++k) {
    if (k > 0) body += ',';
    body += std::to_string(report[k]);
  }
  return body + "]}";
}

TEST_F(LoadTest, InputReportsLeaveMemoryFlat) {
  StartHost();
  const size_t count = RunSize();
  // Fewer in flight than the queue holds, so none may be dropped: every one must come back.
  const size_t window = 16;
  UseWatch watch{*host, {}, 0};
  size_t sent = 0, received = 0, tenth = std::max<size_t>(count / 10, 1);
  while (received < count) {
    while (sent < count && sent - received < window) {
      ASSERT_TRUE(sim::server_send_input(bus->server, data_path, Report(sent))) << sent;
      ++sent;
    }
    std::optional<std::string> frame = NextFrame(*host, kTimeoutMs);
    ASSERT_TRUE(frame) << "report " << received << " did not come\n" << StderrTail(*host);
    ASSERT_EQ(*frame, ReceiveBody(Report(received)));
    if (++received % tenth == 0) watch.Sample(received, count);
  }
  watch.Report("reports", count);
  FinishHost();
  EXPECT_EQ(CountOf(*host, kForwarded), count);
}

}  // namespace
}  // namespace soak
