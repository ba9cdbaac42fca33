// The log over a real pipe on fd 2: lines longer than a pipe takes in one write stay whole when
// two threads log at once.
#include "host/log.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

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
  // pipe (64 KiB), so it always takes several.
  const std::string a(16 * 1024, 'a');
  const std::string b(70 * 1024, 'b');
  constexpr int kEach = 40;
  PipeOut err(STDERR_FILENO);
  err.Drain();
  std::thread first([&] {
    for (int i = 0; i < kEach; ++i) LogText(a + "\n");
  });
  std::thread second([&] {
    for (int i = 0; i < kEach; ++i) Log("%s\n", b.c_str());
  });
  first.join();
  second.join();
  std::vector<std::string> lines = Lines(err.Finish());
  int as = 0, bs = 0, cut = 0;
  for (const std::string& line : lines) {
    if (line == a) {
      ++as;
    } else if (line == b) {
      ++bs;
    } else {
      ++cut;
    }
  }
  EXPECT_EQ(cut, 0) << "lines cut by others";
  EXPECT_EQ(as, kEach);
  EXPECT_EQ(bs, kEach);
}

}  // namespace
