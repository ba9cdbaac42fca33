// A launcher may start the host without a standard handle (NULL or INVALID_HANDLE_VALUE in its
// STARTUPINFO). A missing input reads as an empty one and a missing output discards: the host
// answers on what it has and ends at end of input as usual, and nothing it writes or reads goes
// anywhere else.
#include <algorithm>

#include "host_test.h"

namespace harness {
namespace {

struct MissingCase {
  const char* missing;  // the launcher's argument
  bool has_stdin;
  bool has_stdout;
  bool has_stderr;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.missing;
}

class MissingHandle : public HostTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingHandle, ActsAsEmptyInputOrDiscardingOutput) {
  const MissingCase& c = GetParam();
  HostOptions options;
  options.program = ORBELIN_MISSING_HANDLE_LAUNCHER;
  options.args = {c.missing};
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  if (c.has_stdin) {
    ASSERT_TRUE(WriteFrame(*host, kGetVersion));
    if (c.has_stdout) {
      EXPECT_EQ(ReadFrame(*host), kVersionReply);
    } else {
      // Answered into nothing: the log shows the reply, the pipe gets no byte of it.
      EXPECT_TRUE(WaitForStderr(*host, "Outputting JSON "));
    }
    CloseStdin(*host);
  }
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0) << Stderr(*host);
  if (!c.has_stdout) {
    EXPECT_EQ(UnreadStdout(*host), "");
  }
  if (c.has_stderr) {
    EXPECT_NE(Stderr(*host).find("Done waiting for thread.\n"), std::string::npos) << Stderr(*host);
  } else {
    EXPECT_EQ(Stderr(*host), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Launcher, MissingHandle,
                         ::testing::Values(MissingCase{"stdin", false, true, true},
                                           MissingCase{"stdout", true, false, true},
                                           MissingCase{"stderr", true, true, false},
                                           MissingCase{"all", false, false, false},
                                           MissingCase{"stdin:invalid", false, true, true},
                                           MissingCase{"all:invalid", false, false, false}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                           std::string name = info.param.missing;
                           std::replace(name.begin(), name.end(), ':', '_');
                           return name;
                         });

}  // namespace
}  // namespace harness
