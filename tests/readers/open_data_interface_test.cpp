/*
 * Exercises the opening of a reader's data collection on the simulated bus, from the choice and
 * its log to the semaphore posts for incoming reports. A test plugs its collections, calls Open,
 * and then compares the captured log and asks the simulator which path is open. The fixture lends
 * its semaphore through the global from_browser_notify, which must be set before opening and stay
 * valid until the device is closed.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <time.h>

#include <string>
#include <vector>

#include "capture.h"
#include "host/inbound_queue.h"
#include "readers/data_interface.h"
#include "sim_fixture.h"

namespace {

// The simulator identifies collections by path, so these must differ from each other. They carry
// no usage; each test gives that to Reader.
const char kKeyboard[] = "IOService:/usb/Augusta@14100000/IOHIDInterface@0";
const char kVendor[] = "IOService:/usb/Augusta@14100000/IOHIDInterface@1";
const char kConsumer[] = "IOService:/usb/Augusta@14100000/IOHIDInterface@2";

sim::Collection Reader(const std::string& path, int usage_page, int usage,
                       int product_id = 0x3820) {
  return sim::make_collection(path, 0x0ACD, product_id, usage_page, usage, "Augusta",
                              "Orbelin Devices");
}

// The wake-up semaphore is lent by the test, as main or the self-test lends it in the host.
class OpenDataInterfaceTest : public SimBusTest {
 protected:
  // The count starts at 0, so whatever the tests later take from the semaphore was posted during
  // the test.
  void SetUp() override {
    SimBusTest::SetUp();
    ASSERT_EQ(sem_init(&wake_, 0, 0), 0);
    from_browser_notify = &wake_;
  }
  // The device is closed first, because an open one may still post to the semaphore; then the
  // pointer is cleared and the semaphore destroyed. Tests that end without a handle rely on
  // hid_close accepting null.
  void TearDown() override {
    hid_close(device_);
    from_browser_notify = nullptr;
    sem_destroy(&wake_);
    SimBusTest::TearDown();
  }

  // Opens for 0x0ACD:product_id, keeps the handle for TearDown, returns the stderr lines.
  std::string Open(uint16_t product_id = 0x3820) {
    // The handle is overwritten, so a second call in one test is right just when the first gave
    // null or its handle has been closed.
    return Captured(STDERR_FILENO, [&] { device_ = OpenDataInterface(0x0ACD, product_id); });
  }

  // Waits for one post; false after a generous timeout.
  bool WaitPost() {
    // sem_timedwait takes an absolute CLOCK_REALTIME time. It is computed once, so a wait
    // restarted after a signal does not get another five seconds.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    while (sem_timedwait(&wake_, &deadline) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  sem_t wake_;
  hid_device* device_ = nullptr;
};

std::string SkipLine(const char* path) {
  return std::string("  skip keyboard collection if=-1 usage=0001:0006 path=") + path + "\n";
}

// The interface is fixed at -1, as this backend reports it, so the interface bonus does not apply:
// a vendor collection scores 2 and a consumer one 0.
std::string CandidateLine(const std::string& usage, int score, const std::string& path) {
  return "  candidate if=-1 usage=" + usage + " score=" + std::to_string(score) + " path=" + path +
         "\n";
}

TEST_F(OpenDataInterfaceTest, SkipsTheKeyboardAndOpensTheVendorCollection) {
  sim::plug(Reader(kKeyboard, 0x0001, 0x0006));
  sim::plug(Reader(kVendor, 0xFF00, 0x0001));
  std::string expected;
  // The log follows enumeration order, which need not be the order of plugging, so the expected
  // text is put together from the listed paths.
  for (const std::string& path : ListedPaths(0x0ACD, 0x3820)) {
    expected += path == kKeyboard ? SkipLine(kKeyboard) : CandidateLine("ff00:0001", 2, kVendor);
  }
  std::string log = Open();
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(sim::is_open(kVendor));
  EXPECT_FALSE(sim::is_open(kKeyboard));
}

TEST_F(OpenDataInterfaceTest, FirstOfEqualScoresWinsAndTheSecondIsStillLogged) {
  sim::plug(Reader(kVendor, 0xFF00, 0x0001));
  sim::plug(Reader(kConsumer, 0xFF00, 0x0002));
  std::vector<std::string> order = ListedPaths(0x0ACD, 0x3820);
  ASSERT_EQ(order.size(), 2u);
  std::string expected;
  for (const std::string& path : order) {
    // The two collections tie at 2 and differ in usage, which keeps their lines apart. Whichever
    // is listed first is the one that must be open below.
    expected += CandidateLine(path == kVendor ? "ff00:0001" : "ff00:0002", 2, path);
  }
  std::string log = Open();
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(sim::is_open(order[0]));
  EXPECT_FALSE(sim::is_open(order[1]));
}

TEST_F(OpenDataInterfaceTest, VendorPageBeatsAnEarlierConsumerCollection) {
  sim::plug(Reader(kConsumer, 0x000C, 0x0001));
  sim::plug(Reader(kVendor, 0xFF00, 0x0001));
  std::string expected;
  for (const std::string& path : ListedPaths(0x0ACD, 0x3820)) {
    expected += path == kConsumer ? CandidateLine("000c:0001", 0, kConsumer)
                                  : CandidateLine("ff00:0001", 2, kVendor);
  }
  std::string log = Open();
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(sim::is_open(kVendor));
  EXPECT_FALSE(sim::is_open(kConsumer));
}

TEST_F(OpenDataInterfaceTest, KbdPathEndingIsSkippedOnlyInItsTwoForms) {
  // Both collections are on the vendor page, so the path ending alone decides. The capitals in
  // \KBD make it a keyboard; \Kbd matches neither form and stays a candidate.
  const std::string upper = std::string(kVendor) + "\\KBD";
  const std::string mixed = std::string(kConsumer) + "\\Kbd";
  sim::plug(Reader(upper, 0xFF00, 0x0001));
  sim::plug(Reader(mixed, 0xFF00, 0x0001));
  std::string expected;
  for (const std::string& path : ListedPaths(0x0ACD, 0x3820)) {
    expected += path == upper
                    ? "  skip keyboard collection if=-1 usage=ff00:0001 path=" + upper + "\n"
                    : CandidateLine("ff00:0001", 2, mixed);
  }
  std::string log = Open();
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(sim::is_open(mixed));
  EXPECT_FALSE(sim::is_open(upper));
}

TEST_F(OpenDataInterfaceTest, RefusedChoiceIsNotReplacedByALowerCandidate) {
  sim::plug(Reader(kConsumer, 0x000C, 0x0001));
  sim::plug(Reader(kVendor, 0xFF00, 0x0001));
  // The consumer collection could still be opened, but the choice is final: a refusal gives a null
  // handle and a failure line at the end of the log, with no second attempt on a lower score.
  sim::refuse_open(kVendor, true);
  std::string log = Open();
  EXPECT_EQ(device_, nullptr);
  EXPECT_FALSE(sim::is_open(kConsumer));
  const std::string failure = std::string("  hid_open_path failed for ") + kVendor + "\n";
  ASSERT_GE(log.size(), failure.size());
  EXPECT_EQ(log.substr(log.size() - failure.size()), failure);
  EXPECT_EQ(log.find("failed"), log.rfind("failed"));  // one failure line only

  // Nothing is left behind: the same call simply works once the collection can be opened.
  sim::refuse_open(kVendor, false);
  Open();
  ASSERT_NE(device_, nullptr);
  EXPECT_TRUE(sim::is_open(kVendor));
}

// One keyboard is known by its usage and the other by its path. With no candidate left nothing is
// tried, so there is no failure line either.
TEST_F(OpenDataInterfaceTest, OnlyKeyboardsGiveSkipLinesAndNoHandle) {
  const std::string lower = std::string(kVendor) + "\\kbd";
  sim::plug(Reader(kKeyboard, 0x0001, 0x0006));
  sim::plug(Reader(lower, 0xFF00, 0x0001));
  std::string log = Open();
  EXPECT_EQ(device_, nullptr);
  EXPECT_NE(log.find(SkipLine(kKeyboard)), std::string::npos);
  EXPECT_NE(log.find("  skip keyboard collection if=-1 usage=ff00:0001 path=" + lower + "\n"),
            std::string::npos);
  EXPECT_EQ(log.find("candidate"), std::string::npos);
  EXPECT_EQ(log.find("failed"), std::string::npos);
}

TEST_F(OpenDataInterfaceTest, NoReaderWritesNothing) {
  sim::plug(sim::make_collection("IOService:/usb/keyboard", 0x05AC, 0x0250, 0x0001, 0x0006));
  // This reader shares the vendor id, so it is the product check that keeps it out, both for
  // 0x3820 and for 0.
  sim::plug(Reader(kVendor, 0xFF00, 0x0001, 0x4651));  // another model
  EXPECT_EQ(Open(0x3820), "");
  EXPECT_EQ(device_, nullptr);
  // Zero is no wildcard here, although hid_enumerate takes it as one.
  EXPECT_EQ(Open(0x0000), "");
  EXPECT_EQ(device_, nullptr);
}

TEST_F(OpenDataInterfaceTest, PostsOncePerInputReportUntilClosed) {
  sim::plug(Reader(kVendor, 0xFF00, 0x0001));
  Open();
  ASSERT_NE(device_, nullptr);
  const int kReports = 5;
  for (int i = 0; i < kReports; ++i) sim::push_input(kVendor, std::vector<uint8_t>(64, i + 1));
  // The posts are counted before anything is read, so they must come from the arrival of reports
  // and not from reading them.
  for (int i = 0; i < kReports; ++i) ASSERT_TRUE(WaitPost()) << "post " << i << " missing";
  for (int i = 0; i < kReports; ++i) {
    unsigned char buffer[256];
    ASSERT_EQ(hid_read_timeout(device_, buffer, sizeof buffer, 5000), 64);
    // Report i is filled with i + 1, so the first byte shows that none was lost or reordered.
    EXPECT_EQ(buffer[0], i + 1);
  }
  EXPECT_EQ(sem_trywait(&wake_), -1) << "more posts than reports";

  hid_close(device_);
  // Cleared so that TearDown does not close the same handle again.
  device_ = nullptr;
  sim::push_input(kVendor, std::vector<uint8_t>(64, 9));
  EXPECT_EQ(sem_trywait(&wake_), -1) << "posted after close";
}

TEST_F(OpenDataInterfaceTest, OpensWithoutASemaphoreAndPostsNothing) {
  // The semaphore itself still exists with a count of 0, so the last check can show that nothing
  // reached it.
  from_browser_notify = nullptr;  // the self-test after a failed semaphore creation
  sim::plug(Reader(kVendor, 0xFF00, 0x0001));
  Open();
  ASSERT_NE(device_, nullptr);
  sim::push_input(kVendor, std::vector<uint8_t>(64, 7));
  unsigned char buffer[64];
  // Reading the report first proves that it arrived, so the missing post is not just a late one.
  ASSERT_EQ(hid_read_timeout(device_, buffer, sizeof buffer, 5000), 64);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(sem_trywait(&wake_), -1);
}

}  // namespace
