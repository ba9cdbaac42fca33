// Every simulated-bus test starts from an empty bus and ends with the HID layer shut down and
// nothing of the bus left alive: a handle or device object that outlives its test fails it.
#ifndef ORBELIN_TESTS_READERS_SIM_FIXTURE_H
#define ORBELIN_TESTS_READERS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "hid.h"

class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override {
    hid_exit();
    sim::reset();
    EXPECT_EQ(sim::live_handles(), 0);
  }
};

// The paths of the collections hid_enumerate lists for the ids, in its order.
inline std::vector<std::string> ListedPaths(unsigned short vendor_id, unsigned short product_id) {
  std::vector<std::string> paths;
  hid_device_info* list = hid_enumerate(vendor_id, product_id);
  for (const hid_device_info* e = list; e != nullptr; e = e->next) paths.push_back(e->path);
  hid_free_enumeration(list);
  return paths;
}

#endif  // ORBELIN_TESTS_READERS_SIM_FIXTURE_H
