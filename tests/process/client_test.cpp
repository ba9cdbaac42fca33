// orbelin-client against the built host: the calls it sends and the frames it prints.
#include "host_test.h"

namespace harness {
namespace {

// Runs the client program as a child, which in turn starts the host named on its command line, and
// checks its exit status, its stdout and its stderr. RunClient puts the options first, then the
// test's words, feeds any input, closes stdin and waits for the end; it returns stdout and leaves
// stderr in `errors` for the test to search. The statuses seen are 0 when all went well, 1 for a
// reply that did not come and 2 for a word that is no call.
class ClientTest : public HostTest {
 protected:
  // Runs the client with `words` after its options; its stdout once it has ended.
  std::string RunClient(const std::vector<std::string>& words, int expected_status,
                        const std::string& input = "") {
    HostOptions options;
    options.program = ORBELIN_CLIENT_PATH;
    // The log goes into the bus's folder and is removed along with it.
    options.args = {"--host", HostProgram(), "--log", bus->folder + "/host.log"};
    options.args.insert(options.args.end(), words.begin(), words.end());
    auto client = Start(options);
    EXPECT_NE(client, nullptr);
    if (client == nullptr) return "";
    if (!input.empty()) {
      EXPECT_TRUE(WriteBytes(*client, input));
    }
    // Closed even when nothing was written, so a client that reads its calls from stdin meets the
    // end of input instead of waiting.
    CloseStdin(*client);
    std::optional<int> status = WaitExit(*client);
    EXPECT_TRUE(status);
    if (status) {
      EXPECT_EQ(ExitCode(*status), expected_status) << Stderr(*client);
    }
    errors = Stderr(*client);
    return UnreadStdout(*client);
  }
  std::string errors;
};

TEST_F(ClientTest, SendsTheCallsOfItsCommandLineAndPrintsEachFrame) {
  PlugReader(*bus, kAugusta);
  sim::server_echo(bus->server, true);
  // The command gives three bytes, but the echo is the whole 64-byte report, so the rest is
  // expected as zeros.
  std::vector<uint8_t> report(64, 0);
  report[0] = 1;
  report[1] = 2;
  report[2] = 255;
  std::string echo = nlohmann::json{{"call", "receive"}, {"response", report}}.dump();
  EXPECT_EQ(RunClient({"getVersion", "open", "write 01 02 ff", "wait-receive"}, 0),
            kVersionReply + "\n" + OpenedReply(kAugusta) + "\n" + WriteReply("success", "Sent") +
                "\n" + echo + "\n");
}

TEST_F(ClientTest, TakesCallsFromStdinAndRawJson) {
  // With no words the calls come from stdin, one to a line. The empty line is passed over, and a
  // line of raw JSON is sent as a call too.
  EXPECT_EQ(RunClient({}, 0, "getVersion\n{\"call\":\"getDevices\"}\n\nexit\n"),
            kVersionReply + "\n" + R"({"call":"getDevices","response":null})" + "\n");
}

TEST_F(ClientTest, ReportsAReplyThatDoesNotCome) {
  // Nothing was opened, so no write frame arrives. The client still goes on to getVersion and
  // prints its reply, but ends with 1.
  EXPECT_EQ(RunClient({"--timeout", "200", "write", "01", "getVersion"}, 1), kVersionReply + "\n");
  EXPECT_NE(errors.find("no write frame within 200 ms (write 01)"), std::string::npos) << errors;
}

TEST_F(ClientTest, RefusesWhatIsNoCall) {
  // getVersion comes first and is valid, yet nothing is printed: one bad word stops the whole
  // command line.
  EXPECT_EQ(RunClient({"getVersion", "fly"}, 2), "");
  EXPECT_NE(errors.find("not a call: fly"), std::string::npos) << errors;
}

}  // namespace
}  // namespace harness
