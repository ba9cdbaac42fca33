// The wake-up semaphore belongs to its host alone: created with mode 0600 whatever the umask
// the browser passes on, owned by the host's user, closed to every other user.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_test.h"

namespace harness {
namespace {

using SemaphoreTest = FaultTest;

// Where the C library keeps a named semaphore.
std::string FileOf(const std::string& name) {
  return "/dev/shm/sem." + name.substr(1);
}

TEST_F(SemaphoreTest, IsCreatedWithModeSixHundredWhateverTheUmask) {
  mode_t old_umask = umask(0);  // the host inherits it: only the mode it asks for counts
  auto host = Start();
  umask(old_umask);
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_TRUE(ReadFrame(*host));  // the semaphore exists once the host answers
  struct stat info;
  ASSERT_EQ(stat(FileOf(name).c_str(), &info), 0) << FileOf(name);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));
  EXPECT_NE(stat(FileOf(name).c_str(), &info), 0) << "left behind";
}

TEST_F(SemaphoreTest, AnotherUserCannotOpenIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_TRUE(ReadFrame(*host));
  pid_t child = fork();
  if (child == 0) {
    const gid_t nobody = 65534;
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    sem_t* semaphore = sem_open(name.c_str(), 0);
    _exit(semaphore == SEM_FAILED && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "user nobody could open " << name;
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));
}

}  // namespace
}  // namespace harness
