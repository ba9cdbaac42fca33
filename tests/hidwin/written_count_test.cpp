// The written count a write must give: the whole report, or under Wine alone one short for a
// numbered report (the id byte Wine 8 leaves out). Every other short count fails the write.
#include <vector>

#include "win_fixture.h"

namespace {

class WrittenCount : public WinHid {
 protected:
  void TearDown() override {
    sim::win_play_wine(false);
    WinHid::TearDown();
  }
};

TEST_F(WrittenCount, OnlyWinesCountOfANumberedReportMayFallShort) {
  struct Case {
    const char* name;
    bool wine;
    int report_id;  // 0: a collection without ids
    unsigned long short_by;
    bool sent;
  };
  for (const Case& c : {
           Case{"windows, numbered, whole", false, 1, 0, true},
           Case{"windows, numbered, one short", false, 1, 1, false},
           Case{"windows, unnumbered, one short", false, 0, 1, false},
           Case{"wine, numbered, whole", true, 1, 0, true},
           Case{"wine, numbered, one short", true, 1, 1, true},
           Case{"wine, numbered, two short", true, 1, 2, false},
           Case{"wine, numbered, nothing", true, 1, 64, false},
           Case{"wine, unnumbered, one short", true, 0, 1, false},
       }) {
    SCOPED_TRACE(c.name);
    sim::win_play_wine(c.wine);
    sim::Collection collection = DataCollection();
    if (c.report_id != 0) collection.props["ReportID"] = c.report_id;
    sim::plug(collection);
    sim::win_short_write_counts(kDataPath, c.short_by);
    hid_device* dev = hid_open_path(kDataPath.c_str());
    ASSERT_NE(dev, nullptr);
    std::vector<unsigned char> report(64, 0x5A);
    report[0] = static_cast<unsigned char>(c.report_id);
    EXPECT_EQ(hid_write(dev, report.data(), report.size()), c.sent ? 64 : -1);
    if (!c.sent) {
      EXPECT_STREQ(hid_error(dev),
                   L"A device attached to the system is not functioning. (error 31)");
      EXPECT_EQ(hid_error_kind(dev), HID_REASON_OTHER);
    }
    hid_close(dev);
    sim::unplug(kDataPath);
  }
}

}  // namespace
