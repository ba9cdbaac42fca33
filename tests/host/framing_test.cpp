// The frame reader over a real pipe on fd 0, the writer over a pipe on fd 1.
#include "host/framing.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "redirect.h"

namespace {

// Copies the number as it lies in memory, so the prefix has the machine's own byte order. Nothing
// ties it to a real body, which lets a case announce 10 bytes and send 5.
std::string Length(uint32_t length) {
  std::string field(4, '\0');
  memcpy(&field[0], &length, 4);
  return field;
}

std::string Frame(const std::string& body) {
  return Length(static_cast<uint32_t>(body.size())) + body;
}

// Every value ReadMessage returns for `input` until it reports end of input, as compact text.
std::vector<std::string> ReadAll(const std::string& input, std::string* log = nullptr) {
  PipeIn in(STDIN_FILENO);
  in.Write(input);
  // Without the close, the read after the last frame would wait for more bytes instead of meeting
  // the end of input.
  in.CloseFeed();
  Capture err(STDERR_FILENO);
  std::vector<std::string> values;
  // The first empty result ends the loop, so a case that expects a value after a bad frame also
  // proves that ReadMessage passes over the bad one by itself.
  while (std::optional<InboundMessage> message = ReadMessage()) {
    values.push_back(message->value.dump());
  }
  if (log != nullptr) *log = err.Text();
  return values;
}

// The input is raw bytes, prefixes included, while the values are compared as dump() writes them,
// without the whitespace of the body.
struct ReadCase {
  const char* name;
  std::string input;
  std::vector<std::string> values;
};

// googletest finds this by its argument type and prints the name in place of the input, which can
// be over 16 KB.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadMessageCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadMessageCases, ReturnsTheValuesThenEndOfInput) {
  EXPECT_EQ(ReadAll(GetParam().input), GetParam().values);
}

const std::string kLongString = std::string(16382, 'x');  // "..." makes 16384 bytes

// Each skipped frame is followed by a good one, which shows that the reader still stands at a
// frame boundary. StopsAtNul gives its length, 7 + 1 + 7 = 15, because a plain literal would end
// at the NUL. The last two cases end early: two of four prefix bytes, then 5 body bytes of an
// announced 10.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadMessageCases,
    ::testing::Values(
        ReadCase{"Empty", "", {}},
        ReadCase{"TwoInOneBurst",
                 Frame(R"({"call":"a"})") + Frame("[1,2]"),
                 {R"({"call":"a"})", "[1,2]"}},
        ReadCase{"LargestBody", Frame("\"" + kLongString + "\""), {"\"" + kLongString + "\""}},
        ReadCase{"WhitespaceAround", Frame(" \n\t{\"a\" : 1}\r\n "), {R"({"a":1})"}},
        ReadCase{"NonObjects",
                 Frame("[3]") + Frame("\"s\"") + Frame("12.5") + Frame("null"),
                 {"[3]", "\"s\"", "12.5", "null"}},
        ReadCase{"StopsAtNul", Frame(std::string("{\"a\":1}\0garbage", 15)), {R"({"a":1})"}},
        ReadCase{"SecondValueSkipped", Frame("{} {}") + Frame("2"), {"2"}},
        ReadCase{"SyntaxErrorSkipped", Frame("{\"a\":") + Frame("3"), {"3"}},
        ReadCase{"InvalidUtf8Skipped", Frame("\"\xff\xfe\"") + Frame("4"), {"4"}},
        ReadCase{"EmptyBodySkipped", Frame("") + Frame("5"), {"5"}},
        ReadCase{"OverflowingNumberSkipped", Frame("1e999") + Frame("6"), {"6"}},
        ReadCase{"PartialLengthDropped", Frame("7") + std::string("\x05\x00", 2), {"7"}},
        ReadCase{"PartialBodyDropped", Frame("8") + Length(10) + "[1,2", {"8"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The log of a single ReadMessage call that gets no byte: it tries ten times for the prefix before
// it reports the end.
std::string TenEmptyReads() {
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    expected += "Going to read message from stdin 4 bytes\nRead 0 bytes\n";
  }
  return expected;
}

TEST(ReadMessage, EndOfInputIsTenEmptyReads) {
  std::string log;
  EXPECT_TRUE(ReadAll("", &log).empty());
  EXPECT_EQ(log, TenEmptyReads());
}

// A read error delivers no byte either, and is logged as such.
TEST(ReadMessage, ReadErrorIsTenEmptyReads) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Keeps the real stdin, so that it can be put back before the checks run.
  int saved = dup(STDIN_FILENO);
  dup2(ends[1], STDIN_FILENO);  // a write end: every read fails with EBADF
  std::string log;
  bool ended = false;
  {
    Capture err(STDERR_FILENO);
    ended = !ReadMessage().has_value();
    log = err.Text();
  }
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  EXPECT_TRUE(ended);
  EXPECT_EQ(log, TenEmptyReads());
}

TEST(ReadMessage, LogsTheFrame) {
  std::string log;
  ReadAll(Frame(R"({"call":"getVersion"})"), &log);
  // The log itself starts with "Going", so the search begins at 1 and finds the start of the next
  // read. What is cut out is the log of the one frame, without the empty reads after it.
  EXPECT_EQ(log.substr(0, log.find("Going", 1)),
            "Going to read message from stdin 4 bytes\nRead 4 bytes\nMessage size 21d of 16384\n"
            "Read JSON package: {\"call\":\"getVersion\"}\nParsed message!\n");
}

// The missing comma between the last two numbers makes the body invalid JSON. With no parsed value
// to redact, the log may give only the 40 bytes as a count, and none of the digits.
TEST(ReadMessage, ShowsAnUnparsedBodyOnlyByItsLength) {
  std::string log;
  ReadAll(Frame("{\"call\":\"write\",\"data\":[4111,1111 1111]}"), &log);
  EXPECT_NE(log.find("Read JSON package: (40 bytes, not shown)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("1111"), std::string::npos) << log;
  EXPECT_NE(log.find("could not be parsed"), std::string::npos) << log;
}

// The line shows the parsed value, redacted, never the body as it came: the value is what the
// host acts on, and the body can hold more (a key given twice keeps only its last value).
struct LoggedCase {
  const char* name;
  std::string body;
  std::string shown;   // after "Read JSON package: "
  const char* hidden;  // text of the body that must not be on the line; "" for none
};

void PrintTo(const LoggedCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadMessageLogs : public ::testing::TestWithParam<LoggedCase> {};

TEST_P(ReadMessageLogs, TheParsedValueRedacted) {
  std::string log;
  // The body must parse, since the redacted form is made from a value.
  ASSERT_EQ(ReadAll(Frame(GetParam().body), &log).size(), 1u);
  EXPECT_NE(log.find("Read JSON package: " + GetParam().shown + "\n"), std::string::npos) << log;
  // Searching for an empty string succeeds at position 0, so a case with nothing to hide has to
  // skip this check.
  if (*GetParam().hidden != '\0') {
    EXPECT_EQ(log.find(GetParam().hidden), std::string::npos) << log;
  }
}

// An array under "data" or "response" is replaced by its count whatever the call is, while a null
// stays as it is. 202 stands in each array, so finding it in the log means that bytes got through.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadMessageLogs,
    ::testing::Values(
        LoggedCase{"Write", R"( {"call":"write","data":[201,202,203]} )",
                   R"({"call":"write","data":"<3 bytes>"})", "202"},
        LoggedCase{"DuplicateDataLastNull", R"({"call":"write","data":[201,202,203],"data":null})",
                   R"({"call":"write","data":null})", "202"},
        LoggedCase{"DuplicateDataLastArray", R"({"call":"write","data":null,"data":[201,202]})",
                   R"({"call":"write","data":"<2 bytes>"})", "202"},
        LoggedCase{"ReceiveShapedData", R"({"call":"receive","data":[201,202]})",
                   R"({"call":"receive","data":"<2 bytes>"})", "202"},
        LoggedCase{"ResponseOfAnyCall", R"({"call":"write","response":[201,202]})",
                   R"({"call":"write","response":"<2 bytes>"})", "202"},
        LoggedCase{"SpacesDropped", " {\"call\" : \"open\"}\n", R"({"call":"open"})", ""}),
    [](const ::testing::TestParamInfo<LoggedCase>& info) { return info.param.name; });

// 8192 opening and 8192 closing brackets make 16384 bytes, exactly the largest body, so no
// accepted frame can nest deeper.
TEST(ReadMessage, ReadsTheDeepestValueAFrameHolds) {
  const int depth = 8192;
  std::string body = std::string(depth, '[') + std::string(depth, ']');
  PipeIn in(STDIN_FILENO);
  in.Write(Frame(body));
  in.CloseFeed();
  Capture err(STDERR_FILENO);
  std::optional<InboundMessage> message = ReadMessage();
  ASSERT_TRUE(message.has_value());
  int levels = 0;
  const nlohmann::json* at = &message->value;
  while (at->is_array()) {
    // Counted before the test for empty, because the innermost [] is a level too; it has no
    // element 0 to step into.
    ++levels;
    if (at->empty()) break;
    at = &(*at)[0];
  }
  EXPECT_EQ(levels, depth);
}

using ReadMessageDeathTest = ::testing::Test;

// The statement runs in a child process, so neither the exit nor the replaced stdin touches this
// one. Only two body bytes follow the prefix and the feed stays open, so the length alone must
// cause the refusal: waiting for 16385 bytes would hang.
TEST(ReadMessageDeathTest, OverLongFrameEndsTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PipeIn in(STDIN_FILENO);
        in.Write(Length(16385) + "{}");
        ReadMessage();
      },
      ::testing::ExitedWithCode(1), "Message size too large 16385d > 16384\n");
}

// Returns only when no write end of the pipe is open any more, or on a read error.
std::string ReadAllFrom(int fd) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  return bytes;
}

// What one sender writes: the frames on stdout, the lines on stderr.
struct Sent {
  std::string frames;
  std::string log;
};

// Runs the sender with fd 1 on a pipe and fd 2 captured. The pipe is read only after the sender
// returns, so its output must fit in the pipe's buffer.
template <typename Send>
Sent Sending(Send send) {
  Sent sent;
  int ends[2];
  if (pipe(ends) != 0) return sent;
  int saved = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  // Leaves fd 1 as the only write end here. Putting the old stdout back then closes it, and
  // ReadAllFrom sees the end instead of waiting.
  close(ends[1]);
  {
    Capture err(STDERR_FILENO);
    send();
    sent.log = err.Text();
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  sent.frames = ReadAllFrom(ends[0]);
  close(ends[0]);
  return sent;
}

// The size is in UTF-8 bytes, not characters: the text has 32 characters, but é takes two bytes
// and the euro sign three, which gives 35.
TEST(SendMessage, WritesOneFrameAndOneLogLine) {
  Sent sent = Sending([] { SendMessage({{"call", "x"}, {"response", "caf\u00e9 \u20ac"}}); });
  std::string text = "{\"call\":\"x\",\"response\":\"caf\xc3\xa9 \xe2\x82\xac\"}";
  EXPECT_EQ(sent.frames, Frame(text));
  EXPECT_EQ(sent.log, "Outputting JSON " + text + " of size 35\n");
}

// A receive: the frame is what the JSON value serialises to, every line shows the byte count.
TEST(SendReceive, WritesTheBytesAndShowsOnlyTheirCount) {
  // Values of one, two and three digits, with both ends of the byte range.
  const unsigned char report[] = {0, 7, 10, 99, 100, 255};
  Sent sent = Sending([&] { SendReceive(report, sizeof report); });
  const std::string text = R"({"call":"receive","response":[0,7,10,99,100,255]})";
  // Holds the literal against the JSON library first, so the frame is not compared with a mistyped
  // text.
  EXPECT_EQ(text, nlohmann::json(
                      {{"call", "receive"}, {"response", std::vector<int>{0, 7, 10, 99, 100, 255}}})
                      .dump());
  EXPECT_EQ(sent.frames, Frame(text));
  const std::string shown = R"({"call":"receive","response":"<6 bytes>"})";
  // The size belongs to the frame sent, 49 bytes, not to the 41 characters of the redacted form
  // beside it.
  EXPECT_EQ(sent.log, "Sending read receive " + shown + "\nOutputting JSON " + shown + " of size " +
                          std::to_string(text.size()) + "\n");
}

// The library's default object sorts its keys, so the expected text has "build" first and
// "version" last however they are listed here.
TEST(SendVersionReply, WritesWhatTheVersionObjectSerialisesTo) {
  Sent sent = Sending([] { SendVersionReply(); });
  const std::string text = nlohmann::json({{"call", "getVersion"},
                                           {"response",
                                            {{"build", 0},
                                             {"major", 10},
                                             {"minor", 0},
                                             {"patch", 2},
                                             {"platform", "macos"},
                                             {"version", "10.0.2.0"}}}})
                               .dump();
  EXPECT_EQ(sent.frames, Frame(text));
  EXPECT_EQ(sent.log, "Outputting JSON " + text + " of size " + std::to_string(text.size()) + "\n");
}

}  // namespace
