// Reference counts, type ids and finalisers of the object model.
#include <gtest/gtest.h>

#include "cf/cf_sim.h"

namespace {

TEST(Objects, LastReleaseFinalises) {
  long start = cfsim_live_objects();
  CFNumberRef number = cfsim_number_create(7);
  EXPECT_EQ(cfsim_live_objects(), start + 1);
  CFRetain(number);
  CFRelease(number);
  EXPECT_EQ(cfsim_live_objects(), start + 1);
  CFRelease(number);
  EXPECT_EQ(cfsim_live_objects(), start);
}

}  // namespace
