// A bus server in the test process, with this process's stand-in connected to it as a client.
#ifndef ORBELIN_TESTS_BUS_REMOTE_FIXTURE_H
#define ORBELIN_TESTS_BUS_REMOTE_FIXTURE_H

#include "bus/bus_server.h"
#include "bus_fixture.h"

namespace bustest {

constexpr int kWaitMs = 20000;

class RemoteTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    socket_ = dir_.Path("bus.sock");
    server_ = sim::server_start(socket_);
    ASSERT_NE(server_, nullptr);
    setenv("ORBELIN_HID_SIM", socket_.c_str(), 1);
  }
  void TearDown() override {
    manager_.reset();
    BusTest::TearDown();  // drops this process's connection first
    sim::server_stop(server_);
    unsetenv("ORBELIN_HID_SIM");
  }
  // Connects, as the first manager of the process does.
  void Connect() {
    manager_.ref = IOHIDManagerCreate(kCFAllocatorDefault, 0);
    ASSERT_NE(manager_.get(), nullptr);
  }
  std::vector<IOHIDDeviceRef> Copy(Owned<CFSetRef>& holder) {
    holder.reset();
    holder.ref = IOHIDManagerCopyDevices(manager_.get());
    return Devices(holder.get());
  }

  TempDir dir_;
  std::string socket_;
  sim::BusServer* server_ = nullptr;
  Owned<IOHIDManagerRef> manager_;
};

}  // namespace bustest

#endif  // ORBELIN_TESTS_BUS_REMOTE_FIXTURE_H
