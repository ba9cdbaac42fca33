// orbelin-register.exe against Wine's registry: the keys each browser reads, the manifests they
// name, list, and unregister leaving nothing. One test, since every step shares the registry.
#include <fstream>
#include <sstream>

#include "host_test.h"

namespace harness {
namespace {

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// A Windows program of this build or Wine's own (reg), to its end.
Finished RunProgram(const std::string& program, const std::vector<std::string>& args) {
  HostOptions options;
  options.program = program;
  options.args = args;
  Finished run;
  auto process = StartHost(options);
  if (process == nullptr) return run;
  CloseStdin(*process);
  std::optional<int> status = WaitExit(*process);
  if (!status) return run;
  run.status = ExitCode(*status);
  run.out = UnreadStdout(*process);
  run.err = Stderr(*process);
  return run;
}

Finished Register(const std::vector<std::string>& args) {
  return RunProgram(ORBELIN_REGISTER_PATH, args);
}

// The key's default value as `reg query` shows it; "" when there is no such key.
std::string KeyValue(const std::string& key) {
  Finished run = RunProgram("reg", {"query", key, "/ve"});
  if (run.status != 0) return "";
  size_t at = run.out.find("REG_SZ");
  if (at == std::string::npos) return "";
  std::string value = run.out.substr(run.out.find_first_not_of(' ', at + 6));
  return value.substr(0, value.find_first_of("\r\n"));
}

// Where a C: path of the prefix lies on this machine.
std::string LinuxPath(const std::string& windows_path) {
  std::string path = std::string(getenv("WINEPREFIX")) + "/drive_c" + windows_path.substr(2);
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "";
}

const std::string kChromeId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kFirefoxId = "orbelin@example.org";
const std::vector<std::pair<std::string, std::string>> kKeys = {
    {"chrome", "Software\\Google\\Chrome\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"chromium", "Software\\Chromium\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"brave", "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"vivaldi", "Software\\Vivaldi\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"firefox", "Software\\Mozilla\\NativeMessagingHosts\\com.orbelin.plugin"},
};

using RegisterTest = HostTest;

TEST_F(RegisterTest, WritesListsAndRemovesTheKeysAndManifests) {
  {
    SCOPED_TRACE("refused: nothing written");
    EXPECT_EQ(Register({"register", "--extension-id", kChromeId, "--profile", "C:\\p"}).status, 2);
    EXPECT_EQ(Register({"register", "--extension-id", kChromeId, "--host", "C:\\none.exe"}).status,
              1);
    EXPECT_EQ(KeyValue("HKCU\\" + kKeys[0].second), "");
  }
  std::string chromium_manifest;
  {
    SCOPED_TRACE("register for the user");
    Finished run =
        Register({"register", "--extension-id", kChromeId, "--extension-id", kFirefoxId});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const auto& [browser, key] : kKeys) {
      std::string value = KeyValue("HKCU\\" + key);
      const char* family = browser == "firefox" ? ".firefox.json" : ".chromium.json";
      EXPECT_NE(value.find(std::string("\\Orbelin\\com.orbelin.plugin") + family),
                std::string::npos)
          << browser << ": " << value;
      if (browser == "chrome") chromium_manifest = value;
    }
    nlohmann::json manifest =
        nlohmann::json::parse(FileText(LinuxPath(chromium_manifest)), nullptr, false);
    EXPECT_EQ(manifest["name"], "com.orbelin.plugin");
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest["allowed_origins"],
              nlohmann::json::array({"chrome-extension://" + kChromeId + "/"}));
    std::string host = manifest["path"].get<std::string>();
    EXPECT_EQ(host.substr(host.size() - 19), "\\orbelin-plugin.exe") << host;
  }
  {
    SCOPED_TRACE("list");
    Finished run = Register({"list"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("edge (user): " + chromium_manifest), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  allows: " + kFirefoxId), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(missing)"), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("the machine's, for one browser");
    Finished run =
        Register({"register", "--system", "--browser", "edge", "--extension-id", kChromeId});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(KeyValue("HKLM\\" + kKeys[2].second).find("com.orbelin.plugin.chromium.json"),
              std::string::npos);
    EXPECT_EQ(KeyValue("HKLM\\" + kKeys[0].second), "");
    EXPECT_EQ(Register({"unregister", "--system"}).status, 0);
    EXPECT_EQ(KeyValue("HKLM\\" + kKeys[2].second), "");
  }
  {
    SCOPED_TRACE("unregister");
    Finished run = Register({"unregister"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const auto& [browser, key] : kKeys) EXPECT_EQ(KeyValue("HKCU\\" + key), "") << browser;
    EXPECT_EQ(FileText(LinuxPath(chromium_manifest)), "");
    EXPECT_EQ(Register({"list"}).out, "not registered for any browser\r\n");  // a console line
  }
}

}  // namespace
}  // namespace harness
