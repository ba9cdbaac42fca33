// A fixture for process tests: each test gets a fresh bus and starts hosts pointed at it.
// Declare hosts inside the test, so they end before the fixture stops the bus.
#ifndef ORBELIN_TESTS_PROCESS_HOST_TEST_H
#define ORBELIN_TESTS_PROCESS_HOST_TEST_H

#include <gtest/gtest.h>

#include "bus/bus.h"
#include "harness.h"

namespace harness {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    bus = StartBus();
    ASSERT_NE(bus, nullptr) << "cannot start the bus server";
  }

  // A host on this test's bus (unless the options name another socket).
  std::unique_ptr<Host> Start(HostOptions options = {}) {
    if (options.bus_socket.empty()) options.bus_socket = bus->socket;
    return StartHost(options);
  }

  std::unique_ptr<Bus> bus;
};

}  // namespace harness

#endif  // ORBELIN_TESTS_PROCESS_HOST_TEST_H
