// The stand-in's own rules where the backend's tests lean on them: pending writes, the documented
// results of GetOverlappedResultEx and CancelIoEx, string buffers and report lengths.
#include <string.h>

#include <vector>

#include "win/win_hid.h"
#include "win_fixture.h"

namespace {

class StandInTest : public WinHid {
 protected:
  void SetUp() override {
    WinHid::SetUp();
    sim::Collection collection = DataCollection();
    collection.props["MaxOutputReportSize"] = 8;
    sim::plug(collection);
    file_ = CreateFileA(kDataPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event_, nullptr);
    memset(&overlapped_, 0, sizeof overlapped_);
    overlapped_.hEvent = event_;
  }
  void TearDown() override {
    CloseHandle(event_);
    CloseHandle(file_);
    WinHid::TearDown();
  }
  // A write of one 9-byte output report (id 0), left pending: the collection's writes are held.
  void StartHeldWrite() {
    sim::win_hold_writes(kDataPath, true);
    ASSERT_FALSE(WriteFile(file_, report_, sizeof report_, nullptr, &overlapped_));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_;
  uint8_t report_[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(StandInTest, APendingWriteTimesOutAndItsCancelCompletesOnlyWhenWaitedFor) {
  StartHeldWrite();
  DWORD count = 99;
  EXPECT_FALSE(GetOverlappedResultEx(file_, &overlapped_, &count, 0, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_FALSE(GetOverlappedResultEx(file_, &overlapped_, &count, 20, FALSE));
  EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
  ASSERT_TRUE(CancelIoEx(file_, &overlapped_));
  EXPECT_FALSE(GetOverlappedResult(file_, &overlapped_, &count, FALSE));  // asked, not done
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_FALSE(GetOverlappedResult(file_, &overlapped_, &count, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(CancelIoEx(file_, &overlapped_));  // nothing left to cancel
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  sim::win_hold_writes(kDataPath, false);
  EXPECT_TRUE(sim::written(kDataPath).empty());
}

TEST_F(StandInTest, AHeldWriteCompletesWhenTheDeviceTakesIt) {
  StartHeldWrite();
  sim::win_hold_writes(kDataPath, false);
  DWORD count = 0;
  ASSERT_TRUE(GetOverlappedResultEx(file_, &overlapped_, &count, 0, FALSE));
  EXPECT_EQ(count, sizeof report_);
  ASSERT_EQ(sim::written(kDataPath).size(), 1u);
  EXPECT_EQ(sim::written(kDataPath)[0].data, std::vector<uint8_t>(report_ + 1, report_ + 9));
}

using StandInDeathTest = StandInTest;

// Windows would signal a freed event and write the result into a freed OVERLAPPED.
TEST_F(StandInDeathTest, ClosingTheEventOfAPendingWriteEndsTheProcess) {
  StartHeldWrite();
  EXPECT_DEATH(CloseHandle(event_), "CloseHandle: the event of a pending write");
  ASSERT_TRUE(CancelIoEx(file_, &overlapped_));
  DWORD count = 0;
  EXPECT_FALSE(GetOverlappedResult(file_, &overlapped_, &count, TRUE));
}

TEST_F(StandInTest, WritesTakeExactlyTheOutputLengthAndTheCollectionsId) {
  DWORD count = 0;
  uint8_t page[64] = {};
  EXPECT_FALSE(WriteFile(file_, page, sizeof page, &count, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  report_[0] = 3;  // the collection has no ids
  EXPECT_FALSE(WriteFile(file_, report_, sizeof report_, &count, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(StandInTest, LengthsAreEachKindsOwn) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(file_, &preparsed));
  HIDP_CAPS caps;
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  HidD_FreePreparsedData(preparsed);
  EXPECT_EQ(caps.InputReportByteLength, 65);
  EXPECT_EQ(caps.OutputReportByteLength, 9);
  EXPECT_EQ(caps.FeatureReportByteLength, 0);  // none of its own: none at all
}

// A string that does not fit with its 0 is not given in part.
TEST_F(StandInTest, AShortStringBufferGetsNothing) {
  WCHAR text[8];
  for (WCHAR& unit : text) unit = u'x';
  EXPECT_FALSE(HidD_GetProductString(file_, text, 7 * sizeof(WCHAR)));  // "Augusta" and no room
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(text[0], u'x');
  ASSERT_TRUE(HidD_GetProductString(file_, text, sizeof text));
  EXPECT_EQ(std::u16string(text), u"Augusta");
}

TEST_F(StandInTest, SystemMessagesEndInCrLfAndUnknownCodesHaveNone) {
  WCHAR text[128];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, text, 128, nullptr);
  EXPECT_EQ(std::u16string(text, length), u"Access is denied.\r\n");
  EXPECT_EQ(FormatMessageW(flags, nullptr, 0xBEEF, 0, text, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

}  // namespace
