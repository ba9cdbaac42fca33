// The virtual-reader tool as a process: the devices it serves, its commands and what it prints,
// and a clean end however it is asked to stop.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "child.h"
#include "remote_fixture.h"

namespace bustest {
namespace {

using Device = Owned<IOHIDDeviceRef>;
using Set = Owned<CFSetRef>;

const std::string kTool = VIRTUAL_READER;
const std::string kShippedDevices = VIRTUAL_READER_DEVICES;

class VirtualReaderTest : public BusTest {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kTool, "--socket", socket_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    tool_ = std::make_unique<Child>(argv);
    // The ready line is the sign that the socket can be connected to. The environment variable and
    // the manager must wait for it, since creating a manager gives null while nothing listens
    // there.
    ASSERT_TRUE(tool_->WaitFor("ready " + socket_, kWaitMs));
    setenv("ORBELIN_HID_SIM", socket_.c_str(), 1);
    manager_.ref = IOHIDManagerCreate(kCFAllocatorDefault, 0);
    ASSERT_NE(manager_.get(), nullptr);
  }
  void TearDown() override {
    // The set and the manager are released while the tool still runs, and the tool goes last;
    // ending it first would look to this process like a server going away.
    set_.reset();
    manager_.reset();
    BusTest::TearDown();
    unsetenv("ORBELIN_HID_SIM");
    tool_.reset();
  }
  std::vector<IOHIDDeviceRef> Copy() {
    // The returned references lean on set_, which the next Copy replaces. PathWith copies too, so
    // do not keep a reference across either call.
    set_.reset();
    set_.ref = IOHIDManagerCopyDevices(manager_.get());
    return Devices(set_.get());
  }
  // The collection with these ids and usage page.
  std::string PathWith(long long product, long long usage_page) {
    // The vendor is not compared, so product and usage page together must single out one
    // collection. An empty string means none matched, which tests also use to check that a device
    // is gone.
    for (auto device : Copy())
      if (Number(device, "ProductID") == product &&
          Number(device, "PrimaryUsagePage") == usage_page)
        return PathOf(device).value_or("");
    return "";
  }
  // Sends a command and waits for the line that answers it.
  std::optional<std::string> Command(const std::string& line, const std::string& answer) {
    // Empty both when the tool cannot be written to and when the answer does not come within
    // kWaitMs, so one ASSERT_TRUE covers both.
    if (!tool_->Send(line)) return std::nullopt;
    return tool_->WaitFor(answer, kWaitMs);
  }

  TempDir dir_;
  std::string socket_ = dir_.Path("reader.sock");
  std::unique_ptr<Child> tool_;
  Owned<IOHIDManagerRef> manager_;
  Set set_;
};

class DefaultsTest : public VirtualReaderTest, public ::testing::WithParamInterface<bool> {};

// One reader of each catalogue model as a keyboard and a vendor collection, plus a keyboard
// and a mouse of another vendor: built in, and the same from the file shipped beside the tool.
TEST_P(DefaultsTest, ServesEveryModelAKeyboardAndAMouse) {
  // False runs the tool with its built-in devices, true with the shipped file. The checks are the
  // same for both, so a device added to one must be added to the other.
  Start(GetParam() ? std::vector<std::string>{"--devices", kShippedDevices}
                   : std::vector<std::string>{});
  auto devices = Copy();
  // Three models with two collections each make 6, and the other vendor's keyboard and mouse bring
  // it to 8.
  ASSERT_EQ(devices.size(), 8u);
  for (long long product : {0x3820, 0x4650, 0x4651}) {
    int keyboards = 0, vendors = 0;
    for (auto d : devices) {
      if (Number(d, "VendorID") != 0x0ACD || Number(d, "ProductID") != product) continue;
      // In the HID usage tables page 0x0001 with usage 0x0006 is a keyboard, and pages from 0xFF00
      // up are vendor-defined. Each model must show exactly one of each.
      if (Number(d, "PrimaryUsagePage") == 0x0001 && Number(d, "PrimaryUsage") == 0x0006)
        ++keyboards;
      if (Number(d, "PrimaryUsagePage") == 0xFF00 && Number(d, "PrimaryUsage") == 0x0001 &&
          Number(d, "MaxInputReportSize") == 64)
        ++vendors;
    }
    EXPECT_EQ(keyboards, 1) << std::hex << product;
    EXPECT_EQ(vendors, 1) << std::hex << product;
  }
  // Counting the rest closes the sum: with the 6 collections found above, these 2 account for all
  // 8 devices.
  auto others = std::count_if(devices.begin(), devices.end(),
                              [](IOHIDDeviceRef d) { return Number(d, "VendorID") != 0x0ACD; });
  EXPECT_EQ(others, 2);
}

INSTANTIATE_TEST_SUITE_P(BuiltInAndShipped, DefaultsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ShippedFile" : "BuiltIn");
                         });

TEST_F(VirtualReaderTest, EchoesWritesAndTellsWhatItSaw) {
  Start();
  const std::string path = PathWith(0x4650, 0xFF00);
  ASSERT_FALSE(path.empty());
  LoopThread loop;
  Recorder recorder;
  Device device(DeviceAt(path));
  ASSERT_EQ(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_TRUE(tool_->WaitFor("open 1 " + path, kWaitMs));
  recorder.Listen(device.get());
  IOHIDDeviceScheduleWithRunLoop(device.get(), loop.loop(), loop.mode());
  const uint8_t report[] = {0x02, 0xAB, 0xCD};
  ASSERT_EQ(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 2, report, 3),
            kIOReturnSuccess);
  ASSERT_TRUE(recorder.WaitInputs(1));
  EXPECT_EQ(recorder.Input(0).report, (std::vector<uint8_t>{0x02, 0xAB, 0xCD}));
  // The data is printed as lower-case hex without separators, so the bytes 0x02, 0xAB, 0xCD read
  // 02abcd; type=1 is an output report.
  EXPECT_TRUE(tool_->WaitFor("write 1 " + path + " type=1 id=2 data=02abcd", kWaitMs));
  // This command answers with more than one line: one for each report, then a closing line with
  // the path and the count, here 1.
  EXPECT_TRUE(Command("written " + path, "report " + path + " type=1 id=2 data=02abcd"));
  EXPECT_TRUE(tool_->WaitFor("written " + path + " 1", kWaitMs));

  // A command can name the device instead of giving a path; the answer shows the path it was
  // resolved to. This is input 1 because input 0 was the echo of the write.
  ASSERT_TRUE(Command("send vp3350-sred 0102", "sent " + path + " data=0102"));
  ASSERT_TRUE(recorder.WaitInputs(2));
  EXPECT_EQ(recorder.Input(1).report, (std::vector<uint8_t>{1, 2}));
  ASSERT_TRUE(Command("echo off", "echo off"));
  ASSERT_TRUE(Command("fail-writes " + path + " on", "fail-writes " + path + " on"));
  EXPECT_NE(IOHIDDeviceSetReport(device.get(), kIOHIDReportTypeOutput, 2, report, 3),
            kIOReturnSuccess);
  EXPECT_TRUE(tool_->WaitFor("write-failed 1 " + path, kWaitMs));

  // A held write is not taken: its completion says so once its time-out has passed.
  ASSERT_TRUE(Command("fail-writes " + path + " off", "fail-writes " + path + " off"));
  ASSERT_TRUE(Command("hold-writes vp3350-sred on", "hold-writes " + path + " on"));
  // The callback runs on the loop's thread while the test waits on its own, so the result is
  // passed over under a mutex.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<IOReturn> result;
  } done;
  auto callback = [](void* context, IOReturn result, void*, IOHIDReportType, uint32_t, uint8_t*,
                     CFIndex) {
    auto* d = static_cast<Done*>(context);
    std::lock_guard lock(d->mu);
    d->result = result;
    d->cv.notify_all();
  };
  // Success here only means that the write was handed over; its fate comes later through the
  // callback. The time-out is in seconds, so 0.05 is 50 ms.
  ASSERT_EQ(IOHIDDeviceSetReportWithCallback(device.get(), kIOHIDReportTypeOutput, 2, report, 3,
                                             0.05, callback, &done),
            kIOReturnSuccess);
  EXPECT_TRUE(tool_->WaitFor("write-held 1 " + path, kWaitMs));
  std::unique_lock lock(done.mu);
  // The predicate is checked before sleeping, so a completion that came while the test was still
  // waiting for the tool's line is not missed.
  ASSERT_TRUE(done.cv.wait_for(lock, kPatience, [&] { return done.result.has_value(); }));
  EXPECT_EQ(*done.result, kIOReturnTimeout);
}

TEST_F(VirtualReaderTest, CommandsPlugUnplugAndRefuse) {
  Start();
  // The reader is two collections and so gives two lines: Command waits for the first, the WaitFor
  // below for the second. Enumerating after both makes the count a firm 8 - 2 = 6.
  ASSERT_TRUE(Command("unplug augusta", "unplugged"));
  ASSERT_TRUE(tool_->WaitFor("unplugged", kWaitMs)) << "both collections of the device";
  EXPECT_EQ(Copy().size(), 6u);
  EXPECT_TRUE(PathWith(0x3820, 0xFF00).empty());
  ASSERT_TRUE(Command("plug augusta", "plugged"));
  ASSERT_TRUE(tool_->WaitFor("plugged", kWaitMs));
  EXPECT_EQ(Copy().size(), 8u);

  const std::string path = PathWith(0x4651, 0xFF00);
  ASSERT_TRUE(Command("refuse-open " + path + " on", "refuse-open " + path + " on"));
  Device device(DeviceAt(path));
  EXPECT_NE(IOHIDDeviceOpen(device.get(), kIOHIDOptionsTypeSeizeDevice), kIOReturnSuccess);
  EXPECT_TRUE(tool_->WaitFor("refused 1 " + path, kWaitMs));
  // The list still has 8 entries, as a device that refuses to open stays plugged in.
  ASSERT_TRUE(Command("list", "listed 8"));

  const std::string file = dir_.Path("extra.json");
  std::FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The file gives only a path and two ids, so a device description may leave out the other
  // properties.
  std::fputs(R"({"path":"IOService:/extra","VendorID":1,"ProductID":2})", out);
  std::fclose(out);
  ASSERT_TRUE(Command("plug " + file, "plugged IOService:/extra"));
  EXPECT_EQ(Copy().size(), 9u);
  // An error does not end the tool: the unknown command after this one is still read and answered.
  EXPECT_TRUE(Command("plug nonsense", "error"));
  EXPECT_TRUE(Command("frobnicate", "error unknown command"));
}

// The values index kStopNames, so the two lists must keep the same order and length.
enum class Stop { EndOfInput, Quit, Terminate, Interrupt };
const char* const kStopNames[] = {"EndOfInput", "Quit", "Terminate", "Interrupt"};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Stop
// for failures to show the name.
void PrintTo(Stop way, std::ostream* os) {
  *os << kStopNames[static_cast<int>(way)];
}

class StopTest : public VirtualReaderTest, public ::testing::WithParamInterface<Stop> {};

TEST_P(StopTest, EndsCleanlyAndRemovesItsSocket) {
  Start();
  // Two ways come through standard input and two as signals, but all must reach the same end: a
  // goodbye line, status 0 and no socket file. The default action of either signal would kill the
  // tool before it could print or tidy up.
  switch (GetParam()) {
    case Stop::EndOfInput:
      tool_->CloseInput();
      break;
    case Stop::Quit:
      tool_->Send("quit");
      break;
    case Stop::Terminate:
      kill(tool_->pid(), SIGTERM);
      break;
    case Stop::Interrupt:
      kill(tool_->pid(), SIGINT);
      break;
  }
  EXPECT_TRUE(tool_->WaitFor("bye", kWaitMs));
  EXPECT_EQ(tool_->Wait(), 0);
  struct stat info;
  EXPECT_NE(stat(socket_.c_str(), &info), 0) << "socket left behind";
}

INSTANTIATE_TEST_SUITE_P(Ways, StopTest,
                         ::testing::Values(Stop::EndOfInput, Stop::Quit, Stop::Terminate,
                                           Stop::Interrupt),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return std::string(kStopNames[static_cast<int>(info.param)]);
                         });

}  // namespace
}  // namespace bustest
