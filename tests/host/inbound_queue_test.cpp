/*
 * Checks how parsed messages pass through a queue to the code that takes them, with one semaphore
 * post for each message queued. The name, the semaphore and the mutex are globals of the process,
 * so the fixture sets them up anew for each queue test: first the name, then the semaphore made
 * under it, then the mutex. The remaining tests cover the form of the name and the life of the
 * semaphore from creation to repeated destruction.
 */
#include "host/inbound_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <regex>

#include "../semaphore_value.h"
#include "redirect.h"

namespace {

using nlohmann::json;

// Each byte becomes two lower-case hex digits with its leading zero kept, so 0x0a gives "0a". The
// second pid is the largest 32-bit one; its name has 25 characters and fits the buffer.
TEST(SemName, FormatsPidAndFourBytes) {
  char name[48];
  const unsigned char bytes[4] = {0x1a, 0x2b, 0x3c, 0x4d};
  FormatSemName(name, 4242, bytes);
  EXPECT_STREQ(name, "/orbl-4242-1a2b3c4d");
  const unsigned char low[4] = {0x00, 0x01, 0x0a, 0xff};
  FormatSemName(name, 2147483647, low);
  EXPECT_STREQ(name, "/orbl-2147483647-00010aff");
}

TEST(SemName, InitSemNameUsesThisProcessAndLogsTheName) {
  Capture err(STDERR_FILENO);
  InitSemName();
  // Copied, because the second InitSemName overwrites the global.
  std::string first = semname;
  EXPECT_TRUE(
      std::regex_match(first, std::regex("/orbl-" + std::to_string(getpid()) + "-[0-9a-f]{8}")))
      << first;
  EXPECT_EQ(err.Text(), "semaphore name " + first + "\n");
  InitSemName();
  EXPECT_NE(first, std::string(semname));  // the random part differs
}

// A fresh semaphore and mutex for one test, removed again at its end.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue outlives a test, so values left by an earlier one would otherwise be taken first.
    ClearInboundQueue();
    InitSemName();
    from_browser_notify = CreateWakeUpSemaphore();
    ASSERT_NE(from_browser_notify, SEM_FAILED);
    ASSERT_EQ(pthread_mutex_init(&from_browser_mutex, nullptr), 0);
  }
  void TearDown() override {
    pthread_mutex_destroy(&from_browser_mutex);
    std::string name = semname;
    DestroyWakeUpSemaphore();
    EXPECT_EQ(from_browser_notify, nullptr);
    EXPECT_EQ(sem_open(name.c_str(), 0), SEM_FAILED) << "name left behind";
  }
  // Nothing in these tests waits on the semaphore, so its value is the number of posts so far.
  int Posts() { return SemaphoreValue(from_browser_notify); }
};

TEST_F(QueueTest, TakesValuesInOrderOnePostEach) {
  Capture err(STDERR_FILENO);
  QueueMessage(Inbound(json{{"call", "a"}}));
  QueueMessage(Inbound(json::array({1, 2})));
  // The exit request joins the queue behind the earlier values, so they are taken before it.
  QueueExitCall();
  EXPECT_EQ(Posts(), 3);
  // Each value travels with its log form, so the worker shows it without redacting it again.
  const std::pair<json, std::string> expected[] = {
      {json({{"call", "a"}}), R"({"call":"a"})"},
      {json::array({1, 2}), "[1,2]"},
      {json({{"call", "EXIT"}}), R"({"call":"EXIT"})"}};
  for (const auto& [value, shown] : expected) {
    std::optional<InboundMessage> message = TakeMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->value, value);
    EXPECT_EQ(message->shown, shown);
  }
  // This fourth take finds the queue empty and logs nothing, which is why only three "Wait" lines
  // are expected below.
  EXPECT_FALSE(TakeMessage());
  EXPECT_EQ(err.Text(),
            "Obtained lock!\nPushed message!\nReleased lock\nPushed JSON notify message\n"
            "Obtained lock!\nPushed message!\nReleased lock\nPushed JSON notify message\n"
            "Obtained lock!\nPushed EXIT message!\nReleased lock\nPushed JSON EXIT notify message\n"
            "Wait -- Notifiy From Browser!\nWait -- Notifiy From Browser!\n"
            "Wait -- Notifiy From Browser!\n");
}

TEST_F(QueueTest, EmptyQueueGivesNothingAndLogsNothing) {
  Capture err(STDERR_FILENO);
  EXPECT_FALSE(TakeMessage());
  EXPECT_EQ(err.Text(), "");
}

TEST(WakeUpSemaphore, ReplacesALeftoverOfTheSameNameAndKeepsNoName) {
  Capture err(STDERR_FILENO);
  InitSemName();
  // The count of 5 marks the leftover: if it were reopened instead of replaced, the value read
  // below would be 5 and not 0.
  sem_t* leftover = sem_open(semname, O_CREAT | O_EXCL, 0600, 5);
  ASSERT_NE(leftover, SEM_FAILED);
  // Closing gives up only this handle; the name stays in the system until it is unlinked.
  sem_close(leftover);
  from_browser_notify = CreateWakeUpSemaphore();
  ASSERT_NE(from_browser_notify, SEM_FAILED);
  EXPECT_EQ(SemaphoreValue(from_browser_notify), 0);
  // Made and unnamed at once: only the handle reaches it.
  EXPECT_EQ(sem_open(semname, 0), SEM_FAILED) << "name kept while the semaphore lives";
  EXPECT_EQ(sem_post(from_browser_notify), 0);
  EXPECT_EQ(SemaphoreValue(from_browser_notify), 1);
  DestroyWakeUpSemaphore();
  DestroyWakeUpSemaphore();  // safe once it is gone
  EXPECT_EQ(sem_open(semname, 0), SEM_FAILED);
}

}  // namespace
