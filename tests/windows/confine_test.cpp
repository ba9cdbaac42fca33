// The Windows host's confinement under Wine: the host logs the policies and the job it asked
// for, and its probe build (orbelin-plugin-probe) tries, after start-up, what they forbid on
// Windows. Wine accepts every request and enforces none of them; each case below holds what
// this Wine does, so a Wine that starts enforcing one fails here and the list in sim/README.md
// ("Confinement under Wine") is brought up to date with it.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "host_test.h"

namespace harness {
namespace {

using WindowsConfineTest = HostTest;

// A folder of the test's own, neither the system's nor the host's, removed with what it holds.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/orbelin-wine-confine-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~Folder() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << path;
  }
};

// Wine's drive Z: is the Unix root.
std::string WindowsPath(const std::string& unix_path) {
  return "Z:" + unix_path;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

TEST_F(WindowsConfineTest, HostModeLogsThePoliciesAndTheJob) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WaitForStderr(*host, "Confinement: job allows no child processes\n"));
  EXPECT_EQ(Count(Stderr(*host),
                  "Confinement: mitigation policies set: dynamic code, extension "
                  "points, image loads, strict handles\n"),
            1u)
      << Stderr(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
}

struct Attempt {
  const char* name;
  std::string (*request)(const Folder& other);
  // What this Wine logs; on Windows each action but the load from a local folder is refused
  // (or, for the bad handle, ends the host).
  std::vector<const char*> under_wine;
};

const Attempt kAttempts[] = {
    // The job's limit of one process.
    {"StartAChildProcess",
     [](const Folder&) { return "exec:" + WindowsPath(ORBELIN_CHILD_PROGRAM); },
     {"Probe exec: allowed\n"}},
    // The image load policy covers remote and low-integrity images only, on Windows too: a
    // local folder of the user's is not refused there either.
    {"LoadALibraryFromAnotherFolder",
     [](const Folder& other) { return "load:" + WindowsPath(other.path + "/library.dll"); },
     {"Probe load: allowed\n"}},
    // Wine refuses to give a file the low label, so this policy cannot be tried here.
    {"LoadALowIntegrityLibrary",
     [](const Folder& other) { return "load-low:" + WindowsPath(other.path + "/library.dll"); },
     {"Probe load-low: no label (error 5)\n", "Probe load-low: refused error=5\n"}},
    {"MakeCodeExecutable",
     [](const Folder&) { return std::string("dynamic-code"); },
     {"Probe dynamic-code: allowed\n"}},
    {"UseAnInvalidHandle",
     [](const Folder&) { return std::string("bad-handle"); },
     {"Probe bad-handle: allowed\n"}},
    // What Wine keeps of the requests: nothing of the policies; the job without its limit.
    {"ReadThePoliciesBack",
     [](const Folder&) { return std::string("policies"); },
     {"Probe policies: dynamic code 0, extension points 0, remote images 0, low images 0, "
      "system images first 0, strict handles 0\n",
      "Probe job: in a job 1, limit flags 0x0, process limit 0\n"}},
};

class UnderWine : public HostTest, public ::testing::WithParamInterface<Attempt> {};

TEST_P(UnderWine, AfterStartUp) {
  const Attempt& attempt = GetParam();
  Folder other;
  ASSERT_FALSE(other.path.empty());
  ASSERT_TRUE(CopyFile(ORBELIN_PROBE_LIBRARY, other.path + "/library.dll"));
  ASSERT_EQ(access(ORBELIN_CHILD_PROGRAM, R_OK), 0);

  HostOptions options;
  options.program = ORBELIN_PROBE_PATH;
  options.env["ORBELIN_CONFINE_PROBE"] = attempt.request(other);
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WaitForStderr(*host, attempt.under_wine.back())) << Stderr(*host);
  for (const char* line : attempt.under_wine)
    EXPECT_EQ(Count(Stderr(*host), line), 1u) << line << " in\n" << Stderr(*host);
  EXPECT_EQ(Count(Stderr(*host), "Confinement: job allows no child processes\n"), 1u);
  // The probe ran after the confinement, on a thread of its own; the host still serves.
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0) << Stderr(*host);
}

INSTANTIATE_TEST_SUITE_P(Confinement, UnderWine, ::testing::ValuesIn(kAttempts),
                         [](const ::testing::TestParamInfo<Attempt>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace harness
