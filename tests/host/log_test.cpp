// The log over a real pipe on fd 2: lines longer than a pipe takes in one write stay whole when
// two threads log at once, and the path that must not wait skips its line instead.
#include "host/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "redirect.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogText, LongLinesFromTwoThreadsNeverCutIntoEachOther) {
  // Above PIPE_BUF (4 KiB), so no single write of one is atomic; the second is above a whole
  // pipe (64 KiB), so it always takes several. The third thread's short lines, which do not wait
  // for each other, must still never land between the pieces of a long one.
  const std::string a(16 * 1024, 'a');
  const std::string b(70 * 1024, 'b');
  const std::string c(100, 'c');
  constexpr int kEach = 40;
  constexpr int kShort = 2000;
  PipeOut err(STDERR_FILENO);
  err.Drain();
  std::thread first([&] {
    for (int i = 0; i < kEach; ++i) LogText(a + "\n");
  });
  std::thread second([&] {
    for (int i = 0; i < kEach; ++i) Log("%s\n", b.c_str());
  });
  std::thread third([&] {
    for (int i = 0; i < kShort; ++i) LogText(c + "\n");
  });
  first.join();
  second.join();
  third.join();
  std::vector<std::string> lines = Lines(err.Finish());
  int as = 0, bs = 0, cs = 0, cut = 0;
  for (const std::string& line : lines) {
    if (line == a) {
      ++as;
    } else if (line == b) {
      ++bs;
    } else if (line == c) {
      ++cs;
    } else {
      ++cut;
    }
  }
  EXPECT_EQ(cut, 0) << "lines cut by others";
  EXPECT_EQ(as, kEach);
  EXPECT_EQ(bs, kEach);
  EXPECT_EQ(cs, kShort);
}

// Fills the pipe behind `err` to the last byte, leaving its descriptors blocking.
void Fill(PipeOut& err) {
  int flags = fcntl(err.feed, F_GETFL);
  fcntl(err.feed, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'f');
  while (write(err.feed, chunk.data(), chunk.size()) > 0) {
  }
  while (write(err.feed, "f", 1) > 0) {  // the rest of a page that a whole chunk did not fit
  }
  fcntl(err.feed, F_SETFL, flags);
}

#if defined(__linux__)
// Whether thread `tid` of this process sits in write(2) on `fd`, within a generous wait. Only
// Linux shows a thread's current system call (/proc/self/task/<tid>/syscall); elsewhere nothing
// tells a writer blocked in write(2) from one that has not reached it yet.
bool WaitUntilWriting(pid_t tid, int fd) {
  const std::string wanted = std::to_string(SYS_write) + " 0x" + std::to_string(fd) + " ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    if (std::getline(file, line) && line.rfind(wanted, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no event for "now blocked"
  }
  return false;
}
#endif

enum class Stderr { kRoom, kFull, kFullAndAWriterWaits };

struct IfReadyCase {
  const char* name;
  Stderr state;
  bool written;
};

void PrintTo(const IfReadyCase& c, std::ostream* os) {
  *os << c.name;
}

class LogTextIfReadyCases : public ::testing::TestWithParam<IfReadyCase> {};

TEST_P(LogTextIfReadyCases, WritesOnlyWhenNothingMakesItWait) {
#if !defined(__linux__)
  if (GetParam().state == Stderr::kFullAndAWriterWaits)
    GTEST_SKIP() << "no /proc/self/task/<tid>/syscall here to see the writer blocked in write(2); "
                    "the Full case still covers a full stderr";
#endif
  const std::string line = "Signal 15 received, ending\n";
  PipeOut err(STDERR_FILENO);
  if (GetParam().state != Stderr::kRoom) Fill(err);
  std::thread writer;
#if defined(__linux__)
  std::atomic<pid_t> writer_tid{0};
  if (GetParam().state == Stderr::kFullAndAWriterWaits) {
    // Holds the log's lock while it waits for room.
    writer = std::thread([&] {
      writer_tid = static_cast<pid_t>(syscall(SYS_gettid));
      LogText("waiting writer\n");
    });
    while (writer_tid.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(WaitUntilWriting(writer_tid.load(), STDERR_FILENO));
  }
#endif
  EXPECT_EQ(LogTextIfReady(line), GetParam().written);
  err.Drain();  // lets the waiting writer finish
  if (writer.joinable()) writer.join();
  const std::string& text = err.Finish();
  EXPECT_EQ(text.find(line) != std::string::npos, GetParam().written);
  if (GetParam().state == Stderr::kFullAndAWriterWaits) {
    EXPECT_NE(text.find("waiting writer\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, LogTextIfReadyCases,
    ::testing::Values(IfReadyCase{"Room", Stderr::kRoom, true},
                      IfReadyCase{"Full", Stderr::kFull, false},
                      IfReadyCase{"FullAndAWriterWaits", Stderr::kFullAndAWriterWaits, false}),
    [](const ::testing::TestParamInfo<IfReadyCase>& info) { return std::string(info.param.name); });

}  // namespace
