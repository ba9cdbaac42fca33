// The soak tests' fixture: a bus with one reader, a streamed host that has opened it, and the
// run's size (ORBELIN_SOAK_SIZE in the environment overrides the build's default).
#ifndef ORBELIN_TESTS_SOAK_SOAK_TEST_H
#define ORBELIN_TESTS_SOAK_SOAK_TEST_H

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "bus/bus.h"
#include "harness.h"
#include "host_test.h"
#include "streamed_host.h"

namespace soak {

// Generous: a sanitizer build on a loaded two-core machine. A passing run never waits this long.
constexpr int kTimeoutMs = 30000;

// Calls and reports per run: the build's default, or ORBELIN_SOAK_SIZE.
size_t RunSize();

// Lines the tests count on the host's stderr.
inline const std::string kCycle = "Finished waiting 0!";
inline const std::string kForwarded = "Sending read receive ";

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts `command` (default: the host alone) and opens the reader through it. Lines beginning
  // with one of `counted` are counted too.
  void StartHost(std::vector<std::string> command = {}, std::vector<std::string> counted = {});
  // Ends the host by closing its input; expects status 0 and no sanitizer report.
  void FinishHost();

  std::unique_ptr<harness::Bus> bus;
  std::string data_path;
  std::unique_ptr<StreamedHost> host;
};

// One request and the reply it must get ("" for none).
struct Call {
  std::string frame;
  std::string reply;
};
// The i-th call of the mixed load: every call and error path of the protocol, the slow
// enumeration rarely.
Call MixedCall(size_t i);

// Sends `count` mixed calls with up to `window` replies outstanding, checking each reply in
// order. `sample` runs after every tenth of the calls, with the number done.
void RunMixedCalls(StreamedHost& host, size_t count, size_t window,
                   const std::function<void(size_t)>& sample);

}  // namespace soak

#endif  // ORBELIN_TESTS_SOAK_SOAK_TEST_H
