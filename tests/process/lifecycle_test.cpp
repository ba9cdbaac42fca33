// The command line, start-up and every way the host ends.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "host_test.h"

namespace harness {
namespace {

using LifecycleTest = HostTest;

// Each parameter is a whole argument list after the program name, so one test body covers every
// list while HostTest supplies the bus and the sanitizer check.
class VersionArguments : public HostTest,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(VersionArguments, PrintTheVersionAlone) {
  HostOptions options;
  options.args = GetParam();
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  // Standard input is still open here, so the host has to end by itself. One that went on to read
  // messages would run into the 10-second timeout and give no status.
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  // No frame was taken, so this is all of stdout. WaitExit has also waited for the collectors to
  // reach end of file, which makes an exact comparison possible.
  EXPECT_EQ(UnreadStdout(*host), "10.0.2.0" + kConsoleLineEnd);
  EXPECT_EQ(Stderr(*host), "");  // no banner, no semaphore
}

// The lists with extra words expect the same output as the bare flag: whatever follows it, even
// "--self-test", must change nothing.
INSTANTIATE_TEST_SUITE_P(CommandLine, VersionArguments,
                         ::testing::Values(std::vector<std::string>{"--version"},
                                           std::vector<std::string>{"-v"},
                                           std::vector<std::string>{"-v", "extra", "--self-test"},
                                           std::vector<std::string>{"--version", "x"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                           // gtest accepts only letters, digits and underscores here, and names
                           // must differ within the suite. {"-v", "extra", "--self-test"} becomes
                           // "v_extra_self_test".
                           std::string name;  // "--self-test" gives "self_test"
                           for (const std::string& arg : info.param) {
                             if (!name.empty()) name += "_";
                             // Every argument needs a character other than '-': for a bare "--"
                             // the search gives npos and substr throws.
                             for (char c : arg.substr(arg.find_first_not_of('-')))
                               name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST_F(LifecycleTest, OtherArgumentsStartHostModeWithTheBanner) {
  HostOptions options;
  options.args = {"chrome-extension://abcdefghijklmnop/", "--parent-window=0"};
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  std::string log = Stderr(*host);
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // precede the banner. The comparison stops after "/orbl-" because the rest of the name differs
  // from host to host.
  EXPECT_EQ(log.rfind("Orbelin plugin 10.0.2.0 (" + kPlatform + ")\nsemaphore name /orbl-", 0), 0u)
      << log;
}

TEST_F(LifecycleTest, ThreeMessagesAreTakenBeforeTheExitCall) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // One write carries all three frames and stdin closes right after, so end of input can reach the
  // host while requests are still queued. All three must be answered regardless.
  ASSERT_TRUE(WriteBytes(*host, Frame(kGetVersion) + Frame(kGetVersion) + Frame(kGetVersion)));
  CloseStdin(*host);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFrame(*host), kVersionReply);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  std::string log = Stderr(*host);
  EXPECT_EQ(Count(log, "Pushed message!\n"), 3u);
  // The last push is compared with the first EXIT push, so one comparison puts all three messages
  // ahead of it. The next line does the same for replies and the worker's exit.
  EXPECT_LT(log.rfind("Pushed message!\n"), log.find("Pushed EXIT message!\n"));
  EXPECT_LT(log.rfind("Outputting JSON "), log.find("EXIT Called\n"));
  EXPECT_NE(log.find("Done waiting for thread.\n"), std::string::npos);
}

TEST_F(LifecycleTest, ExitFromThePageLeavesLaterMessagesUnanswered) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"EXIT"})") + Frame(kGetVersion)));
  ASSERT_TRUE(WaitForStderr(*host, "EXIT Called\n"));
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  // Read to the end of input, but queued no more: the worker would never take them.
  ASSERT_TRUE(WaitForStderr(*host, "Message after EXIT: not queued\n", 2));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");
  std::string log = Stderr(*host);
  EXPECT_EQ(Count(log, "EXIT Called\n"), 1u);
  EXPECT_EQ(Count(log, "Pushed EXIT message!\n"), 1u);  // the one queued at end of input
  EXPECT_EQ(Count(log, "Pushed message!\n"), 1u);       // the page's EXIT alone
  EXPECT_NE(log.find("Done waiting for thread.\n"), std::string::npos);
}

TEST_F(LifecycleTest, SemaphoreLivesOnlyInTheHostWhileItRuns) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
  ASSERT_TRUE(ReadFrame(*host));
  EXPECT_TRUE(SemaphoreOnlyInHost(*host, name)) << name;
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));
  EXPECT_FALSE(SemaphoreExists(name));
}

// The harness kills a host that its test leaves running; the name goes with it all the same.
TEST_F(LifecycleTest, HostLeftRunningByItsTestLeavesNoSemaphore) {
  std::string name;
  {
    auto host = Start();
    ASSERT_NE(host, nullptr);
    name = SemaphoreName(*host);
    ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
    ASSERT_TRUE(ReadFrame(*host));
    ASSERT_TRUE(SemaphoreOnlyInHost(*host, name)) << name;
  }
  EXPECT_FALSE(SemaphoreExists(name)) << "left behind: " << name;
}

TEST_F(LifecycleTest, TwoHostsHaveTheirOwnSemaphores) {
  auto first = Start();
  auto second = Start();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::string first_name = SemaphoreName(*first);
  std::string second_name = SemaphoreName(*second);
  ASSERT_NE(first_name, "");
  EXPECT_NE(first_name, second_name);
  CloseStdin(*first);
  ASSERT_TRUE(WaitExit(*first));
  EXPECT_FALSE(SemaphoreExists(first_name));
  EXPECT_TRUE(SemaphoreOnlyInHost(*second, second_name));
  CloseStdin(*second);
  ASSERT_TRUE(WaitExit(*second));
  EXPECT_FALSE(SemaphoreExists(second_name));
}

class TerminationSignals : public HostTest, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignals, EndTheHostAsTheSignalWouldAndRemoveTheName) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
  ASSERT_TRUE(ReadFrame(*host));  // running, worker started
  ASSERT_TRUE(SemaphoreOnlyInHost(*host, name));
  ASSERT_TRUE(SendSignal(*host, GetParam()));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(TermSignal(*status), GetParam());
  EXPECT_FALSE(SemaphoreExists(name));
  // Stderr has room here, so the line is not skipped.
  EXPECT_EQ(Count(Stderr(*host), "Signal " + std::to_string(GetParam()) + " received, ending\n"),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

#ifndef ORBELIN_HOST_LAUNCHER
// Ended with no code of the host running (a browser's SIGKILL, an abort): nothing can
// remove a name then, so none may be left to remove.
class EndedWithoutAWord : public HostTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndedWithoutAWord, LeavesNoSemaphoreFile) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
  ASSERT_TRUE(ReadFrame(*host));
  ASSERT_TRUE(SemaphoreOnlyInHost(*host, name));
  ASSERT_TRUE(SendSignal(*host, GetParam()));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(TermSignal(*status), GetParam());
  EXPECT_EQ(SemaphoreFilesOf(host->pid), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedWithoutAWord, ::testing::Values(SIGKILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });
#endif

// Started under nohup or as a background job, the host finds signals ignored: they stay ignored,
// and the others still end it as they would.
struct Ignored {
  const char* name;
  std::vector<int> ignored;  // at start, and each sent once the host runs
  int ending;                // the signal sent last, or 0 for the end of input
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Ignored.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Ignored& c, std::ostream* os) {
  *os << c.name;
}

class IgnoredSignals : public HostTest, public ::testing::WithParamInterface<Ignored> {};

TEST_P(IgnoredSignals, StayIgnoredWhileTheOthersStillEndTheHost) {
  HostOptions options;
  options.ignored_signals = GetParam().ignored;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_EQ(ReadFrame(*host), kVersionReply);  // the signal thread runs
  for (int sig : GetParam().ignored) ASSERT_TRUE(SendSignal(*host, sig));
  // A second round trip after the signals shows that the host outlived them; sending alone
  // succeeds whether or not it dies.
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  EXPECT_EQ(ReadFrame(*host), kVersionReply) << "ended by an ignored signal";
  if (GetParam().ending != 0) {
    ASSERT_TRUE(SendSignal(*host, GetParam().ending));
  } else {
    CloseStdin(*host);
  }
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  // TermSignal gives 0 for a normal exit, so one comparison serves both endings: 0 for end of
  // input, 15 for "HupThenTerm".
  EXPECT_EQ(TermSignal(*status), GetParam().ending);
  if (GetParam().ending == 0) {
    EXPECT_EQ(ExitCode(*status), 0);
    EXPECT_EQ(Count(Stderr(*host), "Done waiting for thread.\n"), 1u);
  }
  EXPECT_FALSE(SemaphoreExists(name));
  // An ignored signal must not reach the host's handling at all, so its log line must be absent
  // too. The log is complete, since WaitExit waited for stderr to close.
  for (int sig : GetParam().ignored) {
    EXPECT_EQ(Count(Stderr(*host), "Signal " + std::to_string(sig) + " received"), 0u) << sig;
  }
}

// A case's ending signal must not be among its ignored ones, or the host would never end and
// WaitExit would time out.
INSTANTIATE_TEST_SUITE_P(AtStart, IgnoredSignals,
                         ::testing::Values(Ignored{"Hup", {SIGHUP}, 0}, Ignored{"Int", {SIGINT}, 0},
                                           Ignored{"AllThree", {SIGTERM, SIGINT, SIGHUP}, 0},
                                           Ignored{"HupThenTerm", {SIGHUP}, SIGTERM},
                                           Ignored{"TermAndHupThenInt", {SIGTERM, SIGHUP}, SIGINT}),
                         [](const ::testing::TestParamInfo<Ignored>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LifecycleTest, HidLayerThatCannotStartEndsWithStatus255) {
  HostOptions options;
  // A path inside this test's own fresh folder, where the bus server uses a different socket, so
  // the connection has nobody to answer it.
  options.bus_socket = bus->folder + "/nobody-listens.sock";
  auto host = StartHost(options);
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 255);
  EXPECT_FALSE(SemaphoreExists(name));
  EXPECT_EQ(UnreadStdout(*host), "");
}

TEST_F(LifecycleTest, BrowserThatClosedStdoutDoesNotKillTheHost) {
  HostOptions options;
  // With the read end gone, a write to stdout raises SIGPIPE, which the harness has reset to its
  // default, deadly action in the child. The host must cope with that itself.
  options.stdout_closed = true;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
  ASSERT_TRUE(WaitForStderr(*host, "Outputting JSON "));
  // The log line is written ahead of the frame, so the first one does not show that the failed
  // write was survived. A second request being processed does.
  ASSERT_TRUE(WriteJson(*host, {{"call", "getVersion"}}));
  ASSERT_TRUE(WaitForStderr(*host, "Outputting JSON ", 2));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(TermSignal(*status), 0) << "ended by a signal";
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_NE(Stderr(*host).find("Done waiting for thread.\n"), std::string::npos);
}

TEST_F(LifecycleTest, WorkerThatCannotStartIsReportedWithStatusOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
#ifdef ORBELIN_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own thread takes the one thread left";
#endif
  // The main thread and the signal thread; the worker would be a third.
  HostOptions options;
  options.unprivileged_thread_limit = 2;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  std::string log = Stderr(*host);
  if (ExitCode(*status) == 127 && log.empty()) GTEST_SKIP() << "host not executable by other users";
  EXPECT_EQ(ExitCode(*status), 1) << log;
  EXPECT_NE(log.find("Cannot start the worker thread"), std::string::npos) << log;
  EXPECT_EQ(log.find("Going to read message"), std::string::npos) << "read loop entered";
  std::string name = SemaphoreName(*host);
  ASSERT_NE(name, "");
  EXPECT_FALSE(SemaphoreExists(name));
}

#if !defined(ORBELIN_HOST_LAUNCHER) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
// The address space of a running process, from /proc (0 when it cannot be read).
long VmSizeKib(pid_t pid) {
  FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (fgets(line, sizeof line, status) != nullptr) {
    if (sscanf(line, "VmSize: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib;
}

// Memory that runs out (a machine short of it, ulimit -v) ends the host as its other fatal
// errors do: a line, status 1, nothing left behind; never an abort. The limit is set once the
// host has started (at its address space of that moment, plus room for the frame's own bytes),
// so it is the frame's parse that runs out, whatever the host's libraries take at start-up.
TEST_F(LifecycleTest, MemoryRunningOutEndsWithALineAndStatusOne) {
  auto host = StartHost();  // no bus: the stand-in then starts no thread of its own
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getVersion"})"));
  ASSERT_TRUE(ReadFrame(*host)) << Stderr(*host);
  const long size_kib = VmSizeKib(host->pid);
  ASSERT_GT(size_kib, 0);
  const rlim_t bytes = static_cast<rlim_t>(size_kib + 64) * 1024;
  const rlimit limit{bytes, bytes};
  ASSERT_EQ(prlimit(host->pid, RLIMIT_AS, &limit, nullptr), 0) << strerror(errno);
  // Each {} is a map of its own once parsed: some 320 KiB for a frame of 15 KB.
  std::string data(R"({"call":"write","data":[{})");
  while (data.size() < 15000) data += ",{}";
  data += "]}";
  ASSERT_TRUE(WriteFrame(*host, data));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(TermSignal(*status), 0) << "ended by a signal";
  EXPECT_EQ(ExitCode(*status), 1);
  const std::string log = Stderr(*host);
  EXPECT_NE(log.find("Message size " + std::to_string(data.size()) + "d of 16384\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nOut of memory, ending\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
  EXPECT_EQ(SemaphoreFilesOf(host->pid), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace harness
