// What only the Windows host has, run under Wine: its self-test, binary standard input, the
// semaphore's access list, console events and termination, and the backend over Wine's own HID
// collections (Wine presents a mouse and a keyboard of its own; no reader).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host_test.h"

namespace harness {
namespace {

// How long process `pid` has run, in seconds, from /proc: -1 when it has gone.
double SecondsRunning(const std::string& pid) {
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  uptime_file >> uptime;
  std::ifstream stat_file("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  size_t at = stat.rfind(')');  // the name may hold spaces; the fields after it do not
  if (!uptime_file || at == std::string::npos) return -1;
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: its start, in ticks after boot
  if (!fields) return -1;
  return uptime - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processes of this test's Wine prefix (its server, services and device hosts), one a line
// with how long each has run: what a device list that Wine left empty is read against.
std::string WineProcesses() {
  const std::string prefix = std::string("WINEPREFIX=") + getenv("WINEPREFIX");
  std::string listed;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return "(no /proc)";
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ_file("/proc/" + pid + "/environ");
    std::string environ_text((std::istreambuf_iterator<char>(environ_file)), {});
    bool ours = false;
    for (size_t at = 0, end; !ours && (end = environ_text.find('\0', at)) != std::string::npos;
         at = end + 1)
      ours = environ_text.compare(at, end - at, prefix) == 0;
    if (!ours) continue;
    std::ifstream cmdline_file("/proc/" + pid + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), {});
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    char age[32];
    snprintf(age, sizeof age, " %.1f s ", SecondsRunning(pid));
    listed += pid + age + cmdline.substr(0, cmdline.find_last_not_of(' ') + 1) + "\n";
  }
  closedir(proc);
  return listed;
}

using WindowsTest = HostTest;

// Ctrl+C on the console (Wine turns SIGINT into that event) and the status Windows gives a
// process that such an event ends, as Wine reports it: the low byte of STATUS_CONTROL_C_EXIT.
constexpr int kControlCExit = 0x3A;

TEST_F(WindowsTest, SelfTestMakesTheSemaphoreAndStartsTheHidLayer) {
  HostOptions options;
  options.args = {"--self-test"};
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  std::string report = UnreadStdout(*host);
  for (const char* line :
       {"platform=windows\r\n", "semaphore=OK\r\n", "hid_init=OK\r\n",
        "reader_open=SKIPPED no supported reader connected\r\n", "selftest=OK\r\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  }
}

// Length fields and bodies with the bytes a text-mode stream changes: CR LF (made LF) and Ctrl+Z
// (the end of input there). JSON takes both line ends as white space.
TEST_F(WindowsTest, StandardInputIsBinary) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  const std::string ctrl_z_long = "{\"call\":\r\n\"getVersion\"}   ";  // 26 bytes: 0x1A
  ASSERT_EQ(ctrl_z_long.size(), 0x1Au);
  std::string lf_cr_long = R"({"call":"getVersion")";
  while (lf_cr_long.size() < 0x0D0A - 1) lf_cr_long += lf_cr_long.size() % 2 ? "\r" : "\n";
  lf_cr_long += "}";
  ASSERT_EQ(lf_cr_long.size(), 0x0D0Au);
  ASSERT_TRUE(WriteBytes(*host, Frame(ctrl_z_long) + Frame(lf_cr_long) + Frame(kGetVersion)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFrame(*host), kVersionReply) << i;
  EXPECT_TRUE(WaitForStderr(*host, "Message size 3338d of 16384\n"));
}

TEST_F(WindowsTest, SemaphoreAdmitsOnlyTheHostsUser) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_NE(name, "");
  EXPECT_EQ(RunSemaphoreProbe({"owner-only", name}), 0) << name;
}

TEST_F(WindowsTest, ConsoleControlCEndsTheHostAndItsSemaphore) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_TRUE(ReadFrame(*host));  // running, worker started
  ASSERT_TRUE(SemaphoreExists(name));
  ASSERT_TRUE(SendSignal(*host, SIGINT));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), kControlCExit);
  std::string log = Stderr(*host);
  EXPECT_NE(log.find("Console event 0 received, ending\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Done waiting for thread."), std::string::npos);
  EXPECT_FALSE(SemaphoreExists(name));
}

// Ended from outside, with no code of the host running (as TerminateProcess): the system closes
// the semaphore's handle all the same.
class EndedFromOutside : public HostTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndedFromOutside, LeavesNoSemaphore) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_TRUE(ReadFrame(*host));
  ASSERT_TRUE(SemaphoreExists(name));
  ASSERT_TRUE(SendSignal(*host, GetParam()));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_NE(ExitCode(*status), 0);
  EXPECT_FALSE(SemaphoreExists(name));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedFromOutside, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// The backend's enumeration over SetupAPI and hid.dll: Wine's own collections, each with the
// ids, strings and usage the system gives.
TEST_F(WindowsTest, GetDevicesListsTheSystemsCollections) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  std::optional<std::string> frame = ReadFrame(*host);
  ASSERT_TRUE(frame);
  const nlohmann::json reply = nlohmann::json::parse(*frame);
  const nlohmann::json& list = reply["response"];
  // Null: the backend found no collection. The prefix's processes show whether Wine's device
  // services ran then.
  ASSERT_TRUE(list.is_array()) << *frame << "\nhost's log:\n"
                               << Stderr(*host) << "Wine's processes:\n"
                               << WineProcesses();
  ASSERT_FALSE(list.empty());
  for (const nlohmann::json& entry : list) {
    for (const char* member : {"manufacturerName", "productId", "productName", "vendorId"}) {
      EXPECT_TRUE(entry.contains(member)) << entry.dump();
    }
  }
  // The lines of each collection come before the reply's own, which may not be collected yet.
  ASSERT_TRUE(WaitForReplyLogged(*host, *frame));
  std::string log = Stderr(*host);
  std::vector<std::string> paths = LinesStartingWith(log, "  path: ");
  EXPECT_EQ(paths.size(), list.size());
  for (const std::string& path : paths) EXPECT_EQ(path.rfind("  path: \\\\?\\hid#", 0), 0u) << path;
  // A mouse's collection: generic desktop page, usage 2.
  EXPECT_NE(log.find("  Usage:        0001:0002\n"), std::string::npos) << log;
}

TEST_F(WindowsTest, OpenWithNoReaderAttachedFails) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kOpenRequest));
  EXPECT_EQ(ReadFrame(*host), kOpenFailedReply);
  EXPECT_TRUE(WaitForStderr(*host, "unable to open VP3350 (Non-SRED) (0x0acd:0x4651)\n"));
}

}  // namespace
}  // namespace harness
