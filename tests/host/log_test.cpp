// The log over a real pipe on fd 2: lines longer than a pipe takes in one write stay whole when
// two threads log at once, and the path that must not wait skips its line instead.
#include "host/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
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

// A gathered run of lines goes in one write: another thread's lines never land inside it. A run
// longer than one write may carry goes in several, each line whole and in order.
TEST(LogGather, ARunGoesWholeAndInOrderWhateverOtherThreadsWrite) {
  constexpr int kRuns = 500;
  const std::string wide(100, 'w');
  PipeOut err(STDERR_FILENO);
  err.Drain();
  auto runs = [&](char who) {
    for (int i = 0; i < kRuns; ++i) {
      BeginLogGather();
      for (const char* part : {"a", "b", "c"}) LogText(std::string(1, who) + part + "\n");
      EndLogGather();
    }
  };
  std::thread first(runs, '1');
  std::thread second(runs, '2');
  std::thread other([] {
    for (int i = 0; i < 3 * kRuns; ++i) LogText("other\n");
  });
  std::thread long_run([&] {
    BeginLogGather();
    for (int i = 0; i < 100; ++i) Log("%03d%s\n", i, wide.c_str());  // about 10 KB
    EndLogGather();
  });
  first.join();
  second.join();
  other.join();
  long_run.join();
  std::vector<std::string> lines = Lines(err.Finish());
  int runs_seen = 0, others = 0, next_long = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "other") {
      ++others;
    } else if (line.size() == 2 && line[1] == 'a') {
      ASSERT_LT(i + 2, lines.size());
      EXPECT_EQ(lines[i + 1], std::string(1, line[0]) + "b") << "a run cut at line " << i;
      EXPECT_EQ(lines[i + 2], std::string(1, line[0]) + "c") << "a run cut at line " << i;
      ++runs_seen;
    } else if (line.size() == 3 + wide.size()) {
      char number[4];
      snprintf(number, sizeof number, "%03d", next_long++);
      EXPECT_EQ(line, number + wide) << "the long run out of order or cut";
    }
  }
  EXPECT_EQ(runs_seen, 2 * kRuns);
  EXPECT_EQ(others, 3 * kRuns);
  EXPECT_EQ(next_long, 100);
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

#if defined(__linux__)
// A stderr nobody drains: lines wait at most the bound, are dropped and counted, and the count
// comes out before the first line once stderr drains. The pipe's own description (shared with
// the browser) stays blocking throughout.
class UndrainedStderr : public ::testing::Test {
 protected:
  void SetUp() override { PrepareLog(); }
  void TearDown() override { ReleaseLog(); }
  // The pipe's text once the log has let go of it.
  const std::string& Finish() {
    ReleaseLog();  // closes the log's own description of the pipe
    return err.Finish();
  }
  // Drains the pipe and waits until it has room for a line again: the log, which has given up
  // waiting, tries each line once until then.
  void DrainAndWaitForRoom() {
    err.Drain();
    pollfd entry{err.feed, POLLOUT, 0};
    ASSERT_EQ(poll(&entry, 1, 10000), 1);
  }
  PipeOut err{STDERR_FILENO};
};

TEST_F(UndrainedStderr, DropsAndCountsLinesThenSaysHowManyOnceItDrains) {
  Fill(err);
  LogText("first gone\n");  // returns: waits no longer than the bound
  EXPECT_EQ(DroppedLogLines(), 1u);
  std::thread other([] { Log("second gone %d\n", 2); });
  other.join();
  LogText(std::string(9000, 'x') + "\n");  // a long line too
  EXPECT_EQ(DroppedLogLines(), 3u);
  EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0) << "the shared description changed";
  DrainAndWaitForRoom();
  LogText("after\n");
  EXPECT_EQ(DroppedLogLines(), 0u);
  const std::string& text = Finish();
  EXPECT_EQ(text.find("gone"), std::string::npos);
  EXPECT_EQ(text.find("xxx"), std::string::npos);
  const std::string tail = "3 log lines dropped\nafter\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find_first_not_of('f'), text.size() - tail.size()) << "lines besides the count";
}

// A gathered run that finds stderr full is dropped as a whole, and each of its lines counted.
TEST_F(UndrainedStderr, AGatheredRunDroppedCountsEachOfItsLines) {
  Fill(err);
  BeginLogGather();
  LogText("one gone\n");
  Log("two gone %d\n", 2);
  LogText("three gone\n");
  EXPECT_EQ(DroppedLogLines(), 0u) << "written before the run ended";
  EndLogGather();
  EXPECT_EQ(DroppedLogLines(), 3u);
  DrainAndWaitForRoom();
  LogText("after\n");
  const std::string& text = Finish();
  EXPECT_EQ(text.find("gone"), std::string::npos);
  const std::string tail = "3 log lines dropped\nafter\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(UndrainedStderr, ALongLineCutPartWayIsEndedBeforeTheCount) {
  Fill(err);
  char room[8192];  // some room, less than the line needs
  ASSERT_EQ(read(err.drain, room, sizeof room), static_cast<ssize_t>(sizeof room));
  const std::string line(20000, 'x');
  LogText(line + "\n");
  EXPECT_EQ(DroppedLogLines(), 1u);
  DrainAndWaitForRoom();
  LogText("after\n");
  const std::string& text = Finish();
  const size_t cut = text.find('x');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(text.substr(text.find_last_of('x') + 1), "\n1 log lines dropped\nafter\n");
  EXPECT_LT(text.find_last_of('x') - cut + 1, line.size()) << "the line was not cut";
}

// ORBELIN_LOG_WAIT_MS, read when the log is prepared: a line waits past the shipped bound for a
// stderr that drains within the given one.
TEST_F(UndrainedStderr, ABoundFromTheEnvironmentKeepsALineUntilStderrDrains) {
  setenv("ORBELIN_LOG_WAIT_MS", "60000", 1);
  PrepareLog();
  unsetenv("ORBELIN_LOG_WAIT_MS");
  Fill(err);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    LogText("kept\n");
    done = true;
  });
  // Time for the shipped bound to run out three times over: a writer held up by the machine
  // instead only makes this check weaker, never wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kLogWaitMs));
  EXPECT_FALSE(done.load()) << "gave up within the shipped bound";
  DrainAndWaitForRoom();
  writer.join();
  EXPECT_EQ(DroppedLogLines(), 0u);
  EXPECT_NE(Finish().find("kept\n"), std::string::npos);
}

// A value that is not a whole number of milliseconds from 1 to 600000 leaves the shipped bound:
// the line is dropped well before the given figure would have let it go.
TEST_F(UndrainedStderr, AnUnusableBoundFromTheEnvironmentLeavesTheShippedOne) {
  Fill(err);
  for (const char* text : {"", "0", "-60000", "600001", "60000 ", "60000ms", "6e4"}) {
    setenv("ORBELIN_LOG_WAIT_MS", text, 1);
    PrepareLog();
    unsetenv("ORBELIN_LOG_WAIT_MS");
    std::promise<void> returned;
    std::thread writer([&] {
      LogText("gone\n");
      returned.set_value();
    });
    const bool in_time =
        returned.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "\"" << text << "\" taken as a bound";
    if (!in_time) err.Drain();  // lets the writer end
    writer.join();
    EXPECT_EQ(DroppedLogLines(), 1u) << text;
  }
}

// A socket for stderr (what some launchers give): sends that never wait, the socket's own flags
// unchanged.
TEST(UndrainedSocketStderr, DropsPastTheBoundAndSaysSoOnceItDrains) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(ends[0], STDERR_FILENO);
  close(ends[0]);
  PrepareLog();
  const std::string chunk(4096, 'f');
  while (send(STDERR_FILENO, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
  while (send(STDERR_FILENO, "f", 1, MSG_DONTWAIT) > 0) {
  }
  LogText("gone\n");
  EXPECT_EQ(DroppedLogLines(), 1u);
  EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0) << "the socket's flags changed";
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  LogText("after\n");
  ReleaseLog();
  dup2(saved, STDERR_FILENO);
  close(saved);
  for (ssize_t n; (n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(ends[1]);
  EXPECT_EQ(text.find("gone"), std::string::npos);
  const std::string tail = "1 log lines dropped\nafter\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
#endif

}  // namespace
