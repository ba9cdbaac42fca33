// The framing as a browser meets it: bursts, pieces, limits, bodies that do not parse.
#include "host_test.h"

namespace harness {
namespace {

using FramingTest = HostTest;

// Feeds the host raw bytes and checks where it sees messages begin and end. The tests cover frames
// that arrive together or in pieces, the 16384-byte limit, bodies that do not parse and input that
// ends early. A getVersion sent behind the frame under test shows whether the host is still in
// step, as a wrong count of bytes would garble it. Several tests then close stdin and look at the
// exit status, the log and any output left over.
TEST_F(FramingTest, TwoFramesInOneBurstAreTwoMessages) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteBytes(*host, Frame(kGetVersion) + Frame(R"({"call":"getVersion","n":2})")));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
}

TEST_F(FramingTest, LargestFrameIsAccepted) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  std::string body = R"({"call":"getVersion","pad":")";
  // The 2 is for the closing quote and brace. The opening part has 28 bytes, so 16354 letters
  // bring the body to exactly 16384.
  body += std::string(16384 - body.size() - 2, 'p') + "\"}";
  ASSERT_EQ(body.size(), 16384u);
  ASSERT_TRUE(WriteFrame(*host, body));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  EXPECT_TRUE(WaitForStderr(*host, "Message size 16384d of 16384\n"));
}

TEST_F(FramingTest, OverLongFrameEndsWithStatusOneAndRemovesTheSemaphore) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // Taken while the host is running, to be looked up again once it has ended.
  std::string name = SemaphoreName(*host);
  // The length is one over the limit and only two bytes follow, so the host must refuse on the
  // length alone and not wait for the body.
  ASSERT_TRUE(WriteBytes(*host, LengthField(16385) + "{}"));
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 1);
  std::string log = Stderr(*host);
  EXPECT_NE(log.find("Message size too large 16385d > 16384\n"), std::string::npos) << log;
  // This line belongs to the orderly end, which waits for the worker. The refusal skips that wait
  // but still has to remove the semaphore.
  EXPECT_EQ(log.find("Done waiting for thread."), std::string::npos);
  EXPECT_FALSE(SemaphoreExists(name));
  EXPECT_EQ(UnreadStdout(*host), "");
}

TEST_F(FramingTest, FrameWrittenInPiecesWithPausesIsOneMessage) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // The first two cuts fall inside the length field and the third right after it, so both the
  // length and the body have to be put together from several reads.
  ASSERT_TRUE(WriteInPieces(*host, Frame(kGetVersion), {1, 3, 4, 9, 20}, 30));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  ASSERT_TRUE(WaitForReplyLogged(*host, kVersionReply));
  EXPECT_EQ(Count(Stderr(*host), "Parsed message!"), 1u);
}

struct BodyCase {
  const char* name;
  std::string body;
  bool answered;  // a getVersion reply comes back
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives every body a host of its own, so a body that upset the reading could not spoil the next
// case.
class FramingBodies : public HostTest, public ::testing::WithParamInterface<BodyCase> {};

// After each body a getVersion follows: its reply shows the host read on, and comes first only
// when the body itself was not answered.
TEST_P(FramingBodies, AreParsedOrSkippedAndReadingGoesOn) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteBytes(*host, Frame(GetParam().body) + Frame(kGetVersion)));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  if (GetParam().answered) {
    // The two replies are alike, so it is their number that shows the body was answered. A third
    // would turn up in the check of unread output below.
    EXPECT_EQ(ReadFrame(*host), kVersionReply);
  } else {
    EXPECT_TRUE(WaitForStderr(*host, "could not be parsed"));
  }
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_EQ(UnreadStdout(*host), "");
}

// What follows a NUL is ignored, and its length is given as 9 because a string built from the
// literal alone would stop at the NUL. A second value after the first is not ignored: it makes the
// whole body fail. A length of zero is a body that does not parse, not the end of input.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FramingBodies,
    ::testing::Values(BodyCase{"WhitespaceAround", " \n\t" + kGetVersion + "\r\n ", true},
                      BodyCase{"NulInside", kGetVersion + std::string("\0garbage}", 9), true},
                      BodyCase{"SecondValue", kGetVersion + " " + kGetVersion, false},
                      BodyCase{"SyntaxError", R"({"call":"getVersion")", false},
                      BodyCase{"InvalidUtf8", "{\"call\":\"getVersion\xff\"}", false},
                      BodyCase{"ZeroLength", "", false}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST_F(FramingTest, EndOfInputBeforeAnyFrameIsTenEmptyReads) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(*status), 0);
  std::string log = Stderr(*host);
  // Each empty read logs this pair of lines, so ten pairs mean that the host tried ten times
  // before it gave up.
  EXPECT_EQ(Count(log, "Going to read message from stdin 4 bytes\nRead 0 bytes\n"), 10u) << log;
  EXPECT_EQ(Count(log, "Pushed EXIT message!\n"), 1u);
  EXPECT_NE(log.find("Done waiting for thread.\n"), std::string::npos);
  EXPECT_EQ(UnreadStdout(*host), "");
}

TEST_F(FramingTest, EndOfInputInsideABodyIsAnOrderlyEnd) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // Announces 100 bytes and sends 15.
  ASSERT_TRUE(WriteBytes(*host, LengthField(100) + R"({"call":"getVer)"));
  // Makes sure the host has read the length and gone on to the body before the input ends.
  // Otherwise the end might be met at another point.
  ASSERT_TRUE(WaitForStderr(*host, "Message size 100d of 16384\n"));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host, 2000);
  ASSERT_TRUE(status) << "still running 2 s after its input ended";
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_NE(Stderr(*host).find("Done waiting for thread.\n"), std::string::npos);
  EXPECT_EQ(UnreadStdout(*host), "");
}

TEST_F(FramingTest, NonAsciiReplyCountsBytesInItsLength) {
  // The two names hold five characters beyond ASCII, which take 13 bytes in UTF-8: three of two
  // bytes, one of three and one of four. The reply is thus 8 bytes longer than its count of
  // characters.
  sim::server_plug(bus->server, sim::make_collection(
                                    "IOService:/orbelin-sim/usb@3/pad", 0x1234, 0x0001, 0x000C,
                                    0x0001, "Lecteur \u00e9\u20ac\U0001D11E", "Soci\u00e9t\u00e9"));
  auto host = Start();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(WriteBytes(*host, Frame(R"({"call":"getDevices"})") + Frame(kGetVersion)));
  std::optional<std::string> devices = ReadFrame(*host);
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices,
            "{\"call\":\"getDevices\",\"response\":[{\"manufacturerName\":\"Soci\u00e9t\u00e9\","
            "\"productId\":\"1\",\"productName\":\"Lecteur \u00e9\u20ac\U0001D11E\","
            "\"vendorId\":\"4660\"}]}");
  // A length that counted characters would cut this frame and spoil the next one.
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  EXPECT_TRUE(WaitForStderr(*host, " of size " + std::to_string(devices->size()) + "\n"));
}

TEST_F(FramingTest, EveryReplyHasOneOutputtingLineWithItsText) {
  auto host = Start();
  ASSERT_NE(host, nullptr);
  // There is no reader to open, but open is answered all the same, so three replies are due.
  ASSERT_TRUE(WriteBytes(
      *host, Frame(kGetVersion) + Frame(R"({"call":"getDevices"})") + Frame(R"({"call":"open"})")));
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> body = ReadFrame(*host);
    ASSERT_TRUE(body);
    bodies.push_back(*body);
  }
  CloseStdin(*host);
  // After the exit the log can gain no more lines, so the count below is final.
  ASSERT_TRUE(WaitExit(*host));
  std::vector<std::string> lines = LinesStartingWith(Stderr(*host), "Outputting JSON ");
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The log must keep the order of the frames, and its size is that of the body without the
    // 4-byte length.
    EXPECT_EQ(lines[i],
              "Outputting JSON " + bodies[i] + " of size " + std::to_string(bodies[i].size()));
  }
}

// The deepest value a frame can hold, through reader, queue, worker and logs: with a stack of
// 512 KiB per thread, as macOS gives threads other than the main one.
TEST_F(FramingTest, DeepestNestingDoesNotExhaustAStack) {
  HostOptions options;
  options.stack_limit_kib = 512;
  auto host = Start(options);
  ASSERT_NE(host, nullptr);
  // 8000 opening and 8000 closing brackets are 16000 bytes, which still fits the limit of 16384.
  const int depth = 8000;
  ASSERT_TRUE(WriteBytes(
      *host, Frame(std::string(depth, '[') + std::string(depth, ']')) + Frame(kGetVersion)));
  EXPECT_EQ(ReadFrame(*host), kVersionReply);
  // Shows that the nested array was parsed and reached the worker, and was not turned away as
  // unreadable.
  EXPECT_TRUE(WaitForStderr(*host, "Unknown Message\n"));
  CloseStdin(*host);
  std::optional<int> status = WaitExit(*host);
  ASSERT_TRUE(status);
  // A thread that ran out of stack would end the host by a signal, not with status 0. Closing
  // stdin first also covers the clean-up of the nested value.
  EXPECT_EQ(ExitCode(*status), 0);
}

}  // namespace
}  // namespace harness
