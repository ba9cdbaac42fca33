// The wake-up semaphore belongs to its host alone: created with mode 0600 whatever the umask
// the browser passes on, owned by the host's user, and reachable by no name while the host runs.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_test.h"

namespace harness {
namespace {

using SemaphoreTest = FaultTest;

TEST_F(SemaphoreTest, IsCreatedWithModeSixHundredWhateverTheUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to look at another process's mapped files";
  mode_t old_umask = umask(0);  // the host inherits it: only the mode it asks for counts
  auto host = Start();
  umask(old_umask);
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_TRUE(ReadFrame(*host));  // the semaphore exists once the host answers
  std::string file = SemaphoreMappingOf(host->pid);
  ASSERT_NE(file, "") << name << " not mapped by the host";
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));
}

TEST_F(SemaphoreTest, NoOtherProcessCanOpenItByItsName) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string name = SemaphoreName(*host);
  ASSERT_TRUE(WriteFrame(*host, kGetVersion));
  ASSERT_TRUE(ReadFrame(*host));
  errno = 0;
  sem_t* semaphore = sem_open(name.c_str(), 0);  // this user is the host's own
  EXPECT_EQ(semaphore, SEM_FAILED) << name << " opened from outside";
  EXPECT_EQ(errno, ENOENT);
  if (semaphore != SEM_FAILED) sem_close(semaphore);
  CloseStdin(*host);
  ASSERT_TRUE(WaitExit(*host));
}

}  // namespace
}  // namespace harness
