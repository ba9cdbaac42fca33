// One whole session against a recorded transcript: every frame on stdout and every line on
// stderr, byte for byte. The hot paths (framing, the log forms, the report path) are rewritten
// for speed from time to time; this is what says they still print exactly what they printed.
// The two threads' lines interleave at no fixed place, so each thread's lines are compared in
// their own order. To record anew after a deliberate change of output:
//   ORBELIN_RECORD_TRANSCRIPT=1 ctest -R process.Transcript
#include <fstream>
#include <sstream>

#include "host_test.h"

namespace harness {
namespace {

using TranscriptTest = HostTest;

// Lines only the main thread writes (reading, parsing and queueing a frame, the start and end).
bool IsMainThreadLine(const std::string& line) {
  static const char* const kPrefixes[] = {
      "Orbelin plugin ", "semaphore name ", "Going to read message",
      "Read ",           "Message size",    "Input ended",
      "Parsed message!", "Obtained lock!",  "Pushed ",
      "Released lock",   "Message: ",       "Message could not",
      "Done waiting",    "Confinement: "};
  for (const char* prefix : kPrefixes) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The semaphore's name holds the process id and random bytes; the confinement's two lines
// depend on the platform and the kernel.
std::string Normalised(const std::string& line) {
  if (line.rfind("semaphore name ", 0) == 0) return "semaphore name <name>";
  if (line.rfind("Confinement: ", 0) == 0) return "Confinement: <what is in force>";
  return line;
}

std::string Transcript(const std::vector<std::string>& frames, const std::string& log) {
  std::ostringstream main, worker, out;
  for (const std::string& frame : frames) out << "frame " << frame << '\n';
  for (const std::string& line : LinesStartingWith(log, "")) {
    (IsMainThreadLine(line) ? main : worker) << Normalised(line) << '\n';
  }
  return out.str() + "-- main thread\n" + main.str() + "-- worker\n" + worker.str();
}

std::vector<uint8_t> Report(size_t size, int seed) {
  std::vector<uint8_t> report;
  for (size_t i = 0; i < size; ++i) report.push_back(static_cast<uint8_t>(seed + i * 37));
  return report;
}

// Each step ends before the next begins (its last line has been logged), so every worker cycle
// holds the same work in every run.
TEST_F(TranscriptTest, SessionPrintsTheRecordedFramesAndLines) {
  std::string path = PlugReader(*bus, kAugusta);
  sim::server_plug(bus->server, Mouse());
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::vector<std::string> frames;
  auto call = [&](const std::string& body) {
    size_t replies = Count(Stderr(*host), "Outputting JSON ");
    ASSERT_TRUE(WriteFrame(*host, body));
    std::optional<std::string> reply = ReadFrame(*host);
    ASSERT_TRUE(reply) << body;
    frames.push_back(*reply);
    ASSERT_TRUE(WaitForStderr(*host, "Outputting JSON ", replies + 1));
  };
  auto unanswered = [&](const std::string& body, const std::string& last_line) {
    size_t before = Count(Stderr(*host), last_line);
    ASSERT_TRUE(WriteFrame(*host, body));
    ASSERT_TRUE(WaitForStderr(*host, last_line, before + 1)) << body;
  };
  call(kGetVersion);
  call(kGetVersion);
  call(R"({"call":"getDevices"})");
  unanswered(R"({"call":)", "Message could not be parsed");
  unanswered(R"({"call":"nope","data":{"k":[1,2]},"response":"card"})", "Unknown Call\n");
  unanswered(R"(["call","getVersion"])", "Unknown Message\n");
  // Values the log shows through the serialiser: escapes, non-ASCII text, numbers of each kind,
  // a key given twice, card data nested below the top level.
  call(R"({"call":"getVersion","s":"tab\t\"q\" \u00e9 \u0001","n":[-1,2.5,1e300,true,null],)"
       R"("call":"getVersion","x":{"data":[9],"response":{}},"data":null})");
  call(kOpenRequest);
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", 1));
  size_t polls = 1;
  for (size_t size : {64, 1, 255, 64}) {
    ASSERT_TRUE(sim::server_send_input(bus->server, path, Report(size, static_cast<int>(polls))));
    std::optional<std::string> frame = ReadFrame(*host);
    ASSERT_TRUE(frame);
    frames.push_back(*frame);
    ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", ++polls));
  }
  std::string write = R"({"call":"write","data":[)";
  for (int i = 0; i < 64; ++i) write += (i ? "," : "") + std::to_string(i * 3);
  call(write + "]}");
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", ++polls));
  call(R"({"call":"write","data":"not bytes"})");
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", ++polls));
  call(kGetVersion);
  ASSERT_TRUE(WaitForStderr(*host, "hid_read: returned ", ++polls));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");

  std::string actual = Transcript(frames, Stderr(*host));
  if (getenv("ORBELIN_RECORD_TRANSCRIPT") != nullptr) {
    std::ofstream(ORBELIN_TRANSCRIPT_FILE, std::ios::binary) << actual;
    GTEST_SKIP() << "recorded " << ORBELIN_TRANSCRIPT_FILE;
  }
  std::ifstream recorded(ORBELIN_TRANSCRIPT_FILE, std::ios::binary);
  ASSERT_TRUE(recorded) << ORBELIN_TRANSCRIPT_FILE;
  std::string expected((std::istreambuf_iterator<char>(recorded)),
                       std::istreambuf_iterator<char>());
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace harness
