// The "--self-test" report of the built host, on a bus served from this process.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "host_test.h"

namespace harness {
namespace {

// The defaults mark a run that gave no result: -1 matches none of the exit codes the tests expect,
// and an empty semaphore name fails the prefix check.
struct Report {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string semaphore;  // from the report's semaphore_name= line
};

// Waits for the end of the process before taking its output, so the tests compare a finished
// report. A run that does not end is recorded as a failure and keeps exit code -1.
Report Collect(Host& host) {
  Report r;
  std::optional<int> status = WaitExit(host);
  EXPECT_TRUE(status.has_value()) << "the self-test did not end";
  if (status) r.exit_code = ExitCode(*status);
  r.out = UnreadStdout(host);
  r.err = Stderr(host);
  std::vector<std::string> name = LinesStartingWith(r.out, "semaphore_name=");
  // The name is taken only if exactly one line carries it; with none or several it stays empty,
  // and later checks on it fail.
  if (name.size() == 1) r.semaphore = name[0].substr(strlen("semaphore_name="));
  return r;
}

// The report's first three lines, the same in every run but for the fresh name.
std::string Head(const Report& r) {
  // The name is copied from the report under test, so this comparison says nothing about its form;
  // CheckNameWellFormedAndRemoved does that. The version is literal and must follow the host's.
  return "version=10.0.2.0\nplatform=macos\nsemaphore_name=" + r.semaphore + "\n";
}

// Each helper starts one host and hands back a Report that no longer depends on the process, so
// the tests can inspect the bus and the system's semaphores after the run is over.
class SelfTestProcess : public HostTest {
 protected:
  // Replaces any arguments in the options but keeps the other settings, such as a different bus
  // socket.
  Report Run(HostOptions options = {}) {
    options.args = {"--self-test"};
    std::unique_ptr<Host> host = Start(options);
    EXPECT_NE(host, nullptr);
    // The ASSERT macros can't be used in a function that returns a value, so a failed start is
    // recorded by EXPECT and an empty Report goes back.
    if (host == nullptr) return {};
    return Collect(*host);
  }

  // The self-test in a mount namespace whose /dev/shm refuses writes: sem_open really fails
  // there (EROFS), while everything else of the machine stays as it is.
  Report RunWithReadOnlyShm(HostOptions options = {}) {
    options.program = "/usr/bin/unshare";
    // The host's path is the argument after the script, which sh exposes as $0. The && keeps the
    // host from running if the mount fails, and exec puts the host in the shell's place, so the
    // exit status collected is its own.
    options.args = {"--mount", "sh", "-c",
                    "mount -t tmpfs -o ro tmpfs /dev/shm && exec \"$0\" --self-test",
                    HostProgram()};
    std::unique_ptr<Host> host = Start(options);
    EXPECT_NE(host, nullptr);
    if (host == nullptr) return {};
    return Collect(*host);
  }

  void CheckNameWellFormedAndRemoved(const Report& r) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.semaphore.rfind("/orbl-", 0), 0u) << r.semaphore;
    EXPECT_EQ(Count(r.err, "semaphore name " + r.semaphore + "\n"), 1u);
    EXPECT_FALSE(SemaphoreExists(r.semaphore)) << "left behind: " << r.semaphore;
  }
};

// Whether this machine lets us make a mount namespace with a read-only /dev/shm.
bool ReadOnlyShmPossible() {
  if (access("/usr/bin/unshare", X_OK) != 0) return false;
  // Tries the same mount as RunWithReadOnlyShm, since having the tool does not mean having the
  // right to use it. The mount belongs to a namespace that goes away with the command.
  int status = system(
      "/usr/bin/unshare --mount sh -c 'mount -t tmpfs -o ro tmpfs /dev/shm' "
      ">/dev/null 2>&1");
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A missing reader is reported as skipped, not failed, so the verdict is OK and the status 0 on a
// machine with nothing attached.
TEST_F(SelfTestProcess, NoDeviceSkipsTheOpenAndPasses) {
  Report r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Head(r) +
                       "semaphore=OK\n"
                       "hid_init=OK\n"
                       "hid_devices=0\n"
                       "reader_collections=0\n"
                       "reader_open=SKIPPED no supported reader connected\n"
                       "selftest=OK\n");
  CheckNameWellFormedAndRemoved(r);
}

// The reader adds two collections and the mouse one, hence three devices but two reader
// collections. The open is tried for real, and the bus is asked afterwards whether the data
// collection was released.
TEST_F(SelfTestProcess, ReaderCollectionsAreListedAndTheDataOneOpens) {
  std::string data = PlugReader(*bus, kAugusta);
  sim::server_plug(bus->server, Mouse());
  Report r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Head(r) +
                       "semaphore=OK\n"
                       "hid_init=OK\n"
                       "reader=0acd:3820 if=-1 usage=0001:0006 keyboard=1\n"
                       "reader=0acd:3820 if=-1 usage=ff00:0001 keyboard=0\n"
                       "hid_devices=3\n"
                       "reader_collections=2\n"
                       "reader_open=OK\n"
                       "selftest=OK\n");
  EXPECT_EQ(Count(r.err, "  skip keyboard collection if=-1 usage=0001:0006 path=" +
                             KeyboardPath(kAugusta) + "\n"),
            1u);
  EXPECT_EQ(Count(r.err, "  candidate if=-1 usage=ff00:0001 score=2 path=" + data + "\n"), 1u);
  EXPECT_FALSE(sim::server_is_open(bus->server, data)) << "the reader was not closed";
  CheckNameWellFormedAndRemoved(r);
}

TEST_F(SelfTestProcess, ReaderOfOnlyKeyboardsFailsToOpenButPasses) {
  sim::server_plug(bus->server, ReaderCollections(kAugusta)[0]);  // 0x0001:0x0006
  // This one has the vendor usage page and counts as a keyboard only through its path, which ends
  // in \KBD; the one above counts through its usage. Both must be skipped, leaving no candidate to
  // open.
  sim::server_plug(bus->server, sim::make_collection(DataPath(kAugusta) + "\\KBD", kVendor,
                                                     kAugusta, 0xFF00, 0x0001));
  Report r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Count(r.out, "reader=0acd:3820 if=-1 usage=0001:0006 keyboard=1\n"), 1u);
  EXPECT_EQ(Count(r.out, "reader=0acd:3820 if=-1 usage=ff00:0001 keyboard=1\n"), 1u);
  EXPECT_NE(r.out.find("reader_collections=2\n"
                       "reader_open=FAIL (device present but could not be opened)\n"
                       "selftest=OK\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(r.err, "  skip keyboard collection"), 2u);
  EXPECT_EQ(Count(r.err, "candidate"), 0u);
  EXPECT_EQ(Count(r.err, "reason: no collection but keyboards\n"), 1u) << r.err;
}

// The report and verdict stay as they are; stderr says why the reader did not open.
TEST_F(SelfTestProcess, ReaderThatCannotBeOpenedGivesTheReasonOnStderr) {
  // A reader that is present but refuses to open gives a FAIL line, yet the verdict stays OK and
  // the status 0.
  sim::server_plug(bus->server, sim::make_collection(DataPath(kAugusta), kVendor, kAugusta, 0x0001,
                                                     0x0007));  // a keypad: not ours to seize
  Report r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("reader_collections=1\n"
                       "reader_open=FAIL (device present but could not be opened)\n"
                       "selftest=OK\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(r.err, "reason: kIOReturnNotPrivileged: not permitted\n"), 1u) << r.err;
  EXPECT_EQ(Count(r.err, "reason: "), 1u) << "a model that is not there has no reason line";
  EXPECT_EQ(Count(r.err, "hint: "), 0u) << "the udev hint is for Linux";
  EXPECT_EQ(Count(r.out, "reason"), 0u) << "the report itself is unchanged";
}

// The counts cover the whole of stderr, so a single skip line and a single candidate line leave no
// room for any from the two earlier calls.
TEST_F(SelfTestProcess, ThirdModelAloneOpensOnTheThirdCall) {
  std::string data = PlugReader(*bus, kNonSredReader);
  Report r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("reader_collections=2\nreader_open=OK\nselftest=OK\n"), std::string::npos)
      << r.out;
  // The first two models are not attached: their calls write nothing.
  EXPECT_EQ(Count(r.err, "  skip keyboard collection"), 1u);
  EXPECT_EQ(Count(r.err, "  candidate "), 1u);
  EXPECT_EQ(Count(r.err, "  candidate if=-1 usage=ff00:0001 score=2 path=" + data + "\n"), 1u);
}

// A reader is recognised by vendor and product together: this collection shares the vendor id, yet
// it gets no reader= line and adds only to hid_devices.
TEST_F(SelfTestProcess, OtherProductOfTheVendorIsCountedButNoReader) {
  sim::server_plug(bus->server, sim::make_collection("IOService:/orbelin-sim/usb@3/other", kVendor,
                                                     0x1234, 0xFF00, 0x0001));
  sim::server_plug(bus->server, Mouse());
  Report r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Head(r) +
                       "semaphore=OK\n"
                       "hid_init=OK\n"
                       "hid_devices=2\n"
                       "reader_collections=0\n"
                       "reader_open=SKIPPED no supported reader connected\n"
                       "selftest=OK\n");
}

TEST_F(SelfTestProcess, HidLayerThatCannotStartFailsAndRemovesTheSemaphore) {
  HostOptions options;
  // Nothing listens at this path, so the HID start fails. The report then goes straight to the
  // verdict, without device counts or an open, and the semaphore made before that point must still
  // be removed.
  options.bus_socket = bus->folder + "/nobody-serves-this.sock";
  Report r = Run(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, Head(r) +
                       "semaphore=OK\n"
                       "hid_init=FAIL\n"
                       "selftest=FAIL\n");
  CheckNameWellFormedAndRemoved(r);
}

// A reader of the report that stops early (`| head -1`): the writes fail, and the run still ends
// with its verdict, closes the reader and removes the semaphore's name.
TEST_F(SelfTestProcess, ReportNobodyReadsStillEndsWithTheVerdictAndLeavesNothing) {
  std::string data = PlugReader(*bus, kAugusta);
  HostOptions options;
  // Run is not used here because its Report takes the semaphore name from stdout, which has no
  // reader in this test; the name comes from stderr instead.
  options.args = {"--self-test"};
  options.stdout_closed = true;
  std::unique_ptr<Host> host = Start(options);
  ASSERT_NE(host, nullptr);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. No ending
  // signal and status 0 together show that the run got past its failed writes.
  EXPECT_EQ(TermSignal(*status), 0);
  EXPECT_EQ(ExitCode(*status), 0);
  std::string err = Stderr(*host);
  EXPECT_EQ(Count(err, "  candidate if=-1 usage=ff00:0001 score=2 path=" + data + "\n"), 1u);
  EXPECT_FALSE(sim::server_is_open(bus->server, data)) << "the reader was not closed";
  std::vector<std::string> name = LinesStartingWith(err, "semaphore name ");
  ASSERT_EQ(name.size(), 1u) << err;
  EXPECT_FALSE(SemaphoreExists(name[0].substr(strlen("semaphore name ")))) << name[0];
}

// A failed semaphore doesn't stop the run: the HID checks still follow and the reader opens, but
// the verdict is FAIL with status 1. The name line is expected even so, because it comes before
// the attempt.
TEST_F(SelfTestProcess, RefusedSemaphoreFailsAndTheReaderStillOpens) {
  if (!ReadOnlyShmPossible()) GTEST_SKIP() << "no mount namespace with a read-only /dev/shm here";
  PlugReader(*bus, kAugusta);
  Report r = RunWithReadOnlyShm();
  EXPECT_EQ(r.exit_code, 1);
  // The error number and text are built from EROFS at run time, so the expected line follows the
  // system's own values.
  EXPECT_EQ(r.out, Head(r) + "semaphore=FAIL errno=" + std::to_string(EROFS) + " " +
                       strerror(EROFS) +
                       "\n"
                       "hid_init=OK\n"
                       "reader=0acd:3820 if=-1 usage=0001:0006 keyboard=1\n"
                       "reader=0acd:3820 if=-1 usage=ff00:0001 keyboard=0\n"
                       "hid_devices=2\n"
                       "reader_collections=2\n"
                       "reader_open=OK\n"
                       "selftest=FAIL\n");
}

// The status is a plain pass or fail, not a number of failures: two failed checks still give 1.
TEST_F(SelfTestProcess, BothCountedChecksFailingStillGiveStatusOne) {
  if (!ReadOnlyShmPossible()) GTEST_SKIP() << "no mount namespace with a read-only /dev/shm here";
  HostOptions options;
  options.bus_socket = bus->folder + "/nobody-serves-this.sock";
  Report r = RunWithReadOnlyShm(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Count(r.out, "semaphore=FAIL errno="), 1u);
  // The leading line break ties hid_init to the start of a line, and the unbroken text shows that
  // nothing comes between it and the verdict.
  EXPECT_NE(r.out.find("\nhid_init=FAIL\nselftest=FAIL\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace harness
