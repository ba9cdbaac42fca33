// The confinement of host mode, seen from outside: what it logs, what it lets a host that has
// gone wrong do (the probe build tries one forbidden action after the confinement), and the
// allow-list against the system calls a full exchange makes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host_test.h"

// Sanitizer builds, whose hosts run unconfined, have nothing to test here.
#ifndef ORBELIN_NOT_CONFINED
namespace harness {
namespace {

using ConfineTest = HostTest;

constexpr int kRefusedStatus = 128 + SIGSYS;
const std::string kReaderGone = "hid_read: Unable to read(), closing...\n";

// A folder of the test's own under the system's temporary folder, removed with what it holds.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/orbelin-confine-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~Folder() {
    if (!path.empty()) {
      std::string command = "rm -rf '" + path + "'";
      if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
    }
  }
};

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

TEST_F(ConfineTest, HostModeLogsWhatIsInForceAndStillServesAPage) {
  std::string path = PlugReader(*bus, kAugusta);
  sim::server_echo(bus->server, true);
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WaitForStderr(*host, "Confinement: seccomp allows "));
  std::vector<std::string> files = LinesStartingWith(Stderr(*host), "Confinement: Landlock ABI ");
  std::vector<std::string> none = LinesStartingWith(Stderr(*host), "Confinement: this kernel has");
  EXPECT_EQ(files.size() + none.size(), 1u) << Stderr(*host);
  // The bus, the reader's data and the page's frames go through the confined host.
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  OpenReader(*host, kAugusta);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[7,8,9]})"));
  EXPECT_EQ(ReadFrame(*host), WriteReply("success", "Sent"));
  std::optional<nlohmann::json> echo = ReadJson(*host);
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["call"], "receive");
  sim::server_unplug(bus->server, path);
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));
    ASSERT_EQ(ReadFrame(*host), kVersionReply);
    if (WaitForStderr(*host, kReaderGone, 1, 10)) break;
  }
  EXPECT_TRUE(WaitForStderr(*host, kReaderGone));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0) << Stderr(*host);
  EXPECT_EQ(Count(Stderr(*host), "refused"), 0u) << Stderr(*host);
}

// People run these, not pages: nothing is confined and nothing says it is.
TEST_F(ConfineTest, VersionAndSelfTestRunUnconfined) {
  for (const char* argument : {"--version", "--self-test"}) {
    HostOptions options;
    options.args = {argument};
    auto host = Start(options);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(WaitExit(*host)) << argument;
    EXPECT_EQ(Count(Stderr(*host), "Confinement"), 0u) << argument << ": " << Stderr(*host);
  }
}

struct Forbidden {
  const char* name;
  std::string (*request)(const Folder& home, const Folder& tmp);
  // Refused file accesses fail with this errno and the host goes on; refused system calls end
  // the host with the confinement's line naming this call.
  int error;
  const char* call;
};

const Forbidden kForbidden[] = {
    {"ReadAFileInTheHomeFolder",
     [](const Folder& home, const Folder&) { return "read:" + home.path + "/secret"; }, EACCES,
     nullptr},
    {"WriteInTmp", [](const Folder&, const Folder& tmp) { return "write:" + tmp.path + "/made"; },
     EACCES, nullptr},
    {"RunBinTrue", [](const Folder&, const Folder&) { return std::string("exec:/bin/true"); }, 0,
     "execve"},
    {"OpenATcpSocket", [](const Folder&, const Folder&) { return std::string("tcp"); }, 0,
     "socket"},
    {"PtraceItself", [](const Folder&, const Folder&) { return std::string("ptrace"); }, 0,
     "ptrace"},
};

class Refused : public HostTest, public ::testing::WithParamInterface<Forbidden> {};

TEST_P(Refused, AfterStartUp) {
  const Forbidden& forbidden = GetParam();
  Folder home, tmp;
  ASSERT_FALSE(home.path.empty() || tmp.path.empty());
  // What the probe asks for is possible for the user the host runs as: only the confinement
  // stands in the way.
  { std::ofstream(home.path + "/secret") << "not for a page"; }
  ASSERT_EQ(access((home.path + "/secret").c_str(), R_OK), 0);
  ASSERT_EQ(access(tmp.path.c_str(), W_OK), 0);
  ASSERT_EQ(access("/bin/true", X_OK), 0);

  HostOptions options;
  options.program = ORBELIN_PROBE_PATH;
  options.env["HOME"] = home.path;
  options.env["ORBELIN_CONFINE_PROBE"] = forbidden.request(home, tmp);
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  const std::string action = options.env["ORBELIN_CONFINE_PROBE"].substr(
      0, options.env["ORBELIN_CONFINE_PROBE"].find(':'));
  if (forbidden.call == nullptr) {
    if (!WaitForStderr(*host, "Probe " + action + ": ")) FAIL() << Stderr(*host);
    if (Count(Stderr(*host), "Confinement: this kernel has no Landlock") == 1)
      GTEST_SKIP() << "this kernel has no Landlock";
    EXPECT_EQ(Count(Stderr(*host),
                    "Probe " + action + ": refused errno=" + std::to_string(forbidden.error) + " "),
              1u)
        << Stderr(*host);
    EXPECT_FALSE(Exists(tmp.path + "/made"));
    // Refused and still serving.
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));
    EXPECT_EQ(ReadFrame(*host), kVersionReply);
    CloseStdin(*host);
    std::optional<int> status = WaitExit(*host);
    ASSERT_TRUE(status);
    EXPECT_EQ(ExitCode(*status), 0);
  } else {
    std::string name = SemaphoreName(*host);
    std::optional<int> status = WaitExit(*host);
    ASSERT_TRUE(status);
    EXPECT_EQ(ExitCode(*status), kRefusedStatus) << Stderr(*host);
    std::vector<std::string> lines = LinesStartingWith(
        Stderr(*host), std::string("Confinement: system call ") + forbidden.call + " (");
    ASSERT_EQ(lines.size(), 1u) << Stderr(*host);
    EXPECT_NE(lines[0].find(") refused, ending"), std::string::npos) << lines[0];
    EXPECT_EQ(Count(Stderr(*host), "Probe " + action + ": allowed"), 0u);
    EXPECT_FALSE(SemaphoreExists(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forbidden, Refused, ::testing::ValuesIn(kForbidden),
                         [](const ::testing::TestParamInfo<Forbidden>& info) {
                           return std::string(info.param.name);
                         });

// ---- The allow-list against what the host really calls.

struct ListEntry {
  std::string name;
  std::string builds;
  std::string seen;
};

std::vector<ListEntry> AllowList() {
  std::ifstream file(ORBELIN_CONFINE_LIST);
  std::string line;
  std::vector<ListEntry> entries;
  const std::regex entry(R"(^ALLOW\((\w+), (\w+), (\w+), (\w+)\))");
  while (std::getline(file, line)) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) entries.push_back({match[1], match[2], match[4]});
  }
  return entries;
}

// The calls in an strace -f log from the seccomp call on, with their counts.
std::map<std::string, int> CallsAfterConfinement(const std::string& log_path) {
  std::ifstream file(log_path);
  std::string line;
  std::map<std::string, int> calls;
  bool confined = false;
  const std::regex started(R"(^\d+\s+([a-z0-9_]+)\()");
  while (std::getline(file, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, started)) continue;  // resumptions, signals, exits
    if (match[1] == "seccomp") {
      confined = true;
      continue;
    }
    if (confined) ++calls[match[1]];
  }
  return calls;
}

// Regenerate by hand: scripts/confine-syscalls.sh prints the calls of the same exchange.
TEST_F(ConfineTest, AllowListMatchesTheCallsOfAFullExchange) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string log_path = folder.path + "/calls";
  std::string path = PlugReader(*bus, kAugusta);
  sim::server_echo(bus->server, true);
  HostOptions options;
  options.program = "/usr/bin/strace";
  options.args = {"-f", "-qq", "-o", log_path, "--", HostProgram()};
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"getDevices"})"));
  ASSERT_TRUE(ReadFrame(*host));
  OpenReader(*host, kAugusta);
  ASSERT_TRUE(WriteFrame(*host, R"({"call":"write","data":[1,2,3]})"));
  EXPECT_EQ(ReadFrame(*host), WriteReply("success", "Sent"));
  ASSERT_TRUE(ReadFrame(*host));          // the echo
  sim::server_unplug(bus->server, path);  // the removal, seen at the worker's next read
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));
    ASSERT_EQ(ReadFrame(*host), kVersionReply);
    if (WaitForStderr(*host, kReaderGone, 1, 10)) break;
  }
  ASSERT_TRUE(WaitForStderr(*host, kReaderGone));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  ASSERT_EQ(ExitCode(*status), 0) << Stderr(*host);

  std::map<std::string, int> calls = CallsAfterConfinement(log_path);
  ASSERT_FALSE(calls.empty()) << "no seccomp call in the trace: is the host confined?";
  std::set<std::string> allowed, expected;
  for (const ListEntry& entry : AllowList()) {
    if (entry.builds != "kEveryBuild" && entry.builds != "kSimBuild") continue;
    allowed.insert(entry.name);
    if (entry.seen == "kExchange") expected.insert(entry.name);
  }
  ASSERT_FALSE(allowed.empty()) << "cannot read " << ORBELIN_CONFINE_LIST;
  std::string made_not_allowed, allowed_not_made;
  for (const auto& call : calls)
    if (allowed.count(call.first) == 0) made_not_allowed += " " + call.first;
  for (const std::string& name : expected)
    if (calls.count(name) == 0) allowed_not_made += " " + name;
  EXPECT_EQ(made_not_allowed, "")
      << "made after the confinement but not in host/confine_syscalls.inc (add them)";
  EXPECT_EQ(allowed_not_made, "")
      << "in host/confine_syscalls.inc as kExchange but not made in a full exchange (drop them, "
         "or mark them kRare with the path that makes them)";
}

}  // namespace
}  // namespace harness
#endif  // ORBELIN_NOT_CONFINED
