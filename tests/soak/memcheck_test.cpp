// A shorter soak under valgrind's memcheck: mixed calls, then input reports, through the whole
// host. Any invalid access, use of uninitialised memory, or definite or indirect leak at exit
// makes memcheck end the host with status 99. Not in sanitizer builds, whose runtimes do not
// run under valgrind. The host is the built one, whose shared C library's malloc and threads
// memcheck replaces.
#include "soak_test.h"

namespace soak {
namespace {

constexpr size_t kCalls = 3000;
constexpr size_t kReports = 3000;
constexpr int kMemcheckTimeoutMs = 120000;  // memcheck runs the host some fifty times slower

using MemcheckTest = SoakTest;

TEST_F(MemcheckTest, MixedCallsAndReportsAreClean) {
#ifndef ORBELIN_VALGRIND
  GTEST_SKIP() << "no valgrind in this build";
#else
  StartHost({ORBELIN_VALGRIND, "--tool=memcheck", "--leak-check=full",
             "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99", "-q",
             ORBELIN_MEMCHECK_HOST});
  ASSERT_FALSE(HasFatalFailure());
  RunMixedCalls(*host, kCalls, 16, [](size_t) {});
  ASSERT_FALSE(HasFatalFailure());
  std::vector<uint8_t> report(64);
  for (size_t i = 0; i < kReports; ++i) {
    report[0] = static_cast<uint8_t>(i);
    report[1] = static_cast<uint8_t>(i >> 8);
    ASSERT_TRUE(sim::server_send_input(bus->server, data_path, report));
    std::optional<std::string> frame = NextFrame(*host, kMemcheckTimeoutMs);
    ASSERT_TRUE(frame) << "report " << i << " did not come\n" << StderrTail(*host);
  }
  std::optional<int> status = Finish(*host, kMemcheckTimeoutMs);
  ASSERT_TRUE(status) << "the host did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << StderrTail(*host);
  EXPECT_NE(SemaphoreName(*host), "");
  EXPECT_FALSE(SemaphoreExists(*host)) << SemaphoreName(*host) << " left in /dev/shm";
#endif
}

}  // namespace
}  // namespace soak
