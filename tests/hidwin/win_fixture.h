// Tests of the Windows backend against the Windows stand-in. Each starts from an empty bus and
// fails when a handle, device set or preparsed data of the stand-in is left alive.
#ifndef ORBELIN_TESTS_HIDWIN_WIN_FIXTURE_H
#define ORBELIN_TESTS_HIDWIN_WIN_FIXTURE_H

#include <gtest/gtest.h>
#include <semaphore.h>

#include <string>

#include "bus/bus.h"
#include "hid.h"
#include "win/win_sim.h"

// Device paths as SetupAPI gives them: a composite reader's keyboard (interface 0) and data
// (interface 1) collections.
inline const std::string kGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
inline const std::string kKeyboardPath =
    "\\\\?\\hid#vid_0acd&pid_3820&mi_00#8&2b1f0a3&0&0000#" + kGuid + "\\kbd";
inline const std::string kDataPath = "\\\\?\\hid#vid_0acd&pid_3820&MI_01#8&1c0e3d2&0&0000#" + kGuid;

inline sim::Collection DataCollection(const std::string& path = kDataPath) {
  sim::Collection collection =
      sim::make_collection(path, 0x0ACD, 0x3820, 0xFF00, 0x01, "Augusta",
                           "Orbelin Devices \u00e9\U0001D11E", "SN0001", 64, 0x0101);
  collection.props["MaxOutputReportSize"] = 64;
  return collection;
}

inline sim::Collection KeyboardCollection() {
  return sim::make_collection(kKeyboardPath, 0x0ACD, 0x3820, 0x0001, 0x0006, "Augusta",
                              "Orbelin Devices", "SN0001", 8, 0x0101);
}

class WinHid : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    ASSERT_EQ(sem_init(&notify_, 0, 0), 0);
    ASSERT_EQ(sim::win_live_objects(), 0);
  }
  void TearDown() override {
    hid_exit();
    sim::win_hold_writes(kDataPath, false);
    EXPECT_EQ(sim::win_live_objects(), 0) << "handles of the stand-in left open";
    sem_destroy(&notify_);
  }
  int Posts() {
    int value = 0;
    sem_getvalue(&notify_, &value);
    return value;
  }
  sem_t notify_;
};

#endif  // ORBELIN_TESTS_HIDWIN_WIN_FIXTURE_H
