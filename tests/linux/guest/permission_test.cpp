// A user without access to the reader's node (no udev rule, no session at the seat): the page's
// replies and the self-test's report and verdict stay as specified, and the log says why, with
// the way to the permission. The guest runs as root, so the host runs here as user nobody.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "guest_fixture.h"
#include "host_process.h"

namespace {

constexpr uid_t kNobody = 65534;

// A file under /tmp, made by us, removed by the destructor: the unprivileged host gets it as an
// already open descriptor, so its mode does not matter.
struct TempFile {
  std::string path = "/tmp/orbelin-permission-XXXXXX";
  int fd = -1;
  TempFile() { fd = mkstemp(path.data()); }
  ~TempFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  std::string Text() const {
    std::string text;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
      text.append(buffer, n);
    return text;
  }
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The Linux host as user nobody with `input` on its stdin; waits for it to end.
Outcome RunAsNobody(const std::vector<std::string>& args, const std::string& input) {
  TempFile in, out, err;
  Outcome run;
  if (in.fd < 0 || out.fd < 0 || err.fd < 0) return run;
  if (write(in.fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return run;
  lseek(in.fd, 0, SEEK_SET);
  std::string program = LinuxHostProgram();
  std::vector<char*> argv = {program.data()};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in.fd, 0);
    dup2(out.fd, 1);
    dup2(err.fd, 2);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = out.Text();
  run.err = err.Text();
  return run;
}

std::string Frame(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&length), 4) + body;
}

const std::regex kDenied("reason: /dev/hidraw[0-9]+: Permission denied\n");

class PermissionTest : public GuestTest {};

TEST_F(PermissionTest, SelfTestKeepsItsVerdictAndSaysWhyWithTheHint) {
  Make(ReaderWithIds());
  Outcome run = RunAsNobody({"--self-test"}, "");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("reader_open=FAIL (device present but could not be opened)\n"
                         "selftest=OK\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(std::regex_search(run.err, kDenied)) << run.err;
  EXPECT_NE(run.err.find("hint: the readers' udev rule (/usr/lib/udev/rules.d/"
                         "70-orbelin-readers.rules"),
            std::string::npos)
      << run.err;
}

TEST_F(PermissionTest, OpenReplyStaysAndTheLogSaysWhy) {
  Make(ReaderWithIds());
  Outcome run = RunAsNobody({}, Frame(R"({"call":"open"})"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"({"call":"open","response":{"error":"Unable to open device"}})"),
            std::string::npos);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.err, found,
                                std::regex("unable to open Augusta \\(0x0acd:0x3820\\)\n"
                                           "reason: /dev/hidraw[0-9]+: Permission "
                                           "denied\n")))
      << run.err;
  EXPECT_EQ(run.err.find("hint: "), std::string::npos) << "the hint is the self-test's";
}

}  // namespace
