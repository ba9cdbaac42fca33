/*
 * Checks the rule that tells a keyboard collection from the others. Either of two signs is enough:
 * usage 0006 on page 0001, or a path ending in \kbd or \KBD. Each table row is turned into one
 * record and passed to IsKeyboardCollection.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "entries.h"
#include "readers/data_interface.h"

namespace {

struct KeyboardCase {
  const char* name;
  const char* path;  // may be absent
  uint16_t usage_page;
  uint16_t usage;
  bool keyboard;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyboardCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyboardRuleTest : public ::testing::TestWithParam<KeyboardCase> {};

// The ids are the same in each case, so the outcome depends on usage and path alone.
TEST_P(KeyboardRuleTest, TellsKeyboards) {
  const KeyboardCase& c = GetParam();
  hid_device_info e = Entry(c.path, 0x0ACD, 0x3820, c.usage_page, c.usage);
  EXPECT_EQ(IsKeyboardCollection(e), c.keyboard);
}

// The path rows sit on page 0xFF00, where usage can't decide. The suffix is four characters long:
// "\KBD" matches as a whole path, while "KBD", an empty path and an absent one are too short and
// must be handled without reading before their start.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardRuleTest,
    ::testing::Values(
        KeyboardCase{"KeyboardUsage", "IOService:/reader/IOHIDInterface", 0x0001, 0x0006, true},
        KeyboardCase{"KeyboardUsageNoPath", nullptr, 0x0001, 0x0006, true},
        KeyboardCase{"MouseUsage", "IOService:/reader/IOHIDInterface", 0x0001, 0x0002, false},
        KeyboardCase{"KeyboardUsageIdOnOtherPage", "IOService:/reader", 0x000C, 0x0006, false},
        KeyboardCase{"VendorPage", "IOService:/reader/IOHIDInterface", 0xFF00, 0x0001, false},
        KeyboardCase{"LowerKbdPath", "IOService:/reader\\kbd", 0xFF00, 0x0001, true},
        KeyboardCase{"UpperKbdPath", "IOService:/reader\\KBD", 0xFF00, 0x0001, true},
        KeyboardCase{"MixedCaseKbdPath", "IOService:/reader\\Kbd", 0xFF00, 0x0001, false},
        KeyboardCase{"KbdWithoutBackslash", "IOService:/reader/kbd", 0xFF00, 0x0001, false},
        KeyboardCase{"KbdNotAtEnd", "IOService:/reader\\kbd/x", 0xFF00, 0x0001, false},
        KeyboardCase{"ExactlyFourChars", "\\KBD", 0xFF00, 0x0001, true},
        KeyboardCase{"ThreeChars", "KBD", 0xFF00, 0x0001, false},
        KeyboardCase{"EmptyPath", "", 0xFF00, 0x0001, false},
        KeyboardCase{"AbsentPath", nullptr, 0xFF00, 0x0001, false}),
    [](const ::testing::TestParamInfo<KeyboardCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
