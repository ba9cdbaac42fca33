// orbelin-register.exe against Wine's registry: the keys each browser reads, the manifests they
// name, list, and unregister leaving nothing. One test, since every step shares the registry.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "host_test.h"

namespace harness {
namespace {

struct Finished {
  int status = -1;  // also when it could not start, or did not end within the harness's bound
  std::string out;
  std::string err;
};

// What a run printed, for a failure's message.
std::string Said(const Finished& run) {
  return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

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
  if (status) run.status = ExitCode(*status);
  run.out = UnreadStdout(*process);
  run.err = Stderr(*process);
  return run;
}

// `reg query` answers 0 (there) or 1 (no such key or value); anything else is no answer, and
// fails the test with what reg said.
Finished Query(const std::vector<std::string>& args) {
  std::vector<std::string> query = {"query"};
  query.insert(query.end(), args.begin(), args.end());
  Finished run = RunProgram("reg", query);
  EXPECT_TRUE(run.status == 0 || run.status == 1) << "reg query " << args[0] << ": " << Said(run);
  return run;
}

Finished Register(const std::vector<std::string>& args) {
  return RunProgram(ORBELIN_REGISTER_PATH, args);
}

// The key's default value as `reg query` shows it; "" when there is no such key.
std::string KeyValue(const std::string& key) {
  Finished run = Query({key, "/ve"});
  if (run.status != 0) return "";
  size_t at = run.out.find("REG_SZ");
  if (at == std::string::npos) return "";
  std::string value = run.out.substr(run.out.find_first_not_of(' ', at + 6));
  return value.substr(0, value.find_first_of("\r\n"));
}

// Where a C: path of the prefix, or a Z: path (Wine's drive for this machine's /), lies here.
std::string LinuxPath(const std::string& windows_path) {
  const bool z = windows_path.rfind("Z:", 0) == 0 || windows_path.rfind("z:", 0) == 0;
  std::string path =
      (z ? std::string() : std::string(getenv("WINEPREFIX")) + "/drive_c") + windows_path.substr(2);
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

// A missing file fails the stream and gives "", the same as an empty file, so a comparison with ""
// cannot tell the two apart.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "";
}

// Both ids go to register through the same --extension-id option. They differ in form: 32 letters
// from a to p for the Chromium family, a name with an @ for Firefox.
const std::string kChromeId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kFirefoxId = "orbelin@example.org";
// The keys carry no hive, so callers put HKCU or HKLM in front. The order matters: the test below
// takes chrome as index 0 and edge as index 2.
const std::vector<std::pair<std::string, std::string>> kKeys = {
    {"chrome", "Software\\Google\\Chrome\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"chromium", "Software\\Chromium\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"brave", "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"vivaldi", "Software\\Vivaldi\\NativeMessagingHosts\\com.orbelin.plugin"},
    {"firefox", "Software\\Mozilla\\NativeMessagingHosts\\com.orbelin.plugin"},
};

// Every key above ours, from the maker's down to NativeMessagingHosts: what register may make.
std::vector<std::string> KeysAbove() {
  std::vector<std::string> above;
  for (const auto& [browser, key] : kKeys) {
    // "Software" fills indexes 0 to 7 and its backslash is at 8, so a search from 9 leaves out
    // Software itself. Chrome's key gives Software\Google, Software\Google\Chrome and
    // Software\Google\Chrome\NativeMessagingHosts; the full key is not added, as no backslash
    // follows its last part.
    for (size_t slash = key.find('\\', 9); slash != std::string::npos;
         slash = key.find('\\', slash + 1))
      above.push_back(key.substr(0, slash));
  }
  return above;
}

bool KeyExists(const std::string& key) {
  return Query({key}).status == 0;
}

// Checks that `key` is there or not, showing reg's answer when it is not as expected.
::testing::AssertionResult KeyIs(const std::string& key, bool there) {
  Finished run = Query({key});
  if ((run.status == 0) == there) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << key << (there ? " missing" : " there") << ": " << Said(run);
}

// Runs reg to change the registry; fails the test with what reg said when it cannot.
void Reg(const std::vector<std::string>& args) {
  Finished run = RunProgram("reg", args);
  EXPECT_EQ(run.status, 0) << "reg " << args[0] << " " << args[1] << ": " << Said(run);
}

using RegisterTest = HostTest;

TEST_F(RegisterTest, HelpAndVersionAreTheWindowsOnes) {
  Finished help = Register({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("orbelin-register register"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("HKEY_LOCAL_MACHINE"), std::string::npos) << help.out;
  // The next test has register refuse --profile with status 2, so the help must not offer it.
  for (const char* other : {"--profile", "--root", "needs root", "com.orbelin.plugin.json"})
    EXPECT_EQ(help.out.find(other), std::string::npos) << other << " in:\n" << help.out;
  Finished version = Register({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orbelin-register " ORBELIN_VERSION "\r\n");
}

TEST_F(RegisterTest, WritesListsAndRemovesTheKeysAndManifests) {
  // Keys of others that unregister must leave: an empty NativeMessagingHosts that was there
  // before, and another program's host beside ours.
  const std::string kept_empty = "HKCU\\Software\\Vivaldi\\NativeMessagingHosts";
  const std::string other_host = "HKCU\\Software\\Mozilla\\NativeMessagingHosts\\org.other.host";
  std::map<std::string, bool> existed;
  for (const char* seeded : {"HKCU\\Software\\Vivaldi", "HKCU\\Software\\Mozilla",
                             "HKCU\\Software\\Mozilla\\NativeMessagingHosts"})
    existed[seeded] = KeyExists(seeded);
  Reg({"add", kept_empty, "/f"});
  Reg({"add", other_host, "/ve", "/d", "C:\\other.json", "/f"});
  ASSERT_FALSE(HasFailure());
  std::map<std::string, bool> before;
  for (const std::string& key : KeysAbove()) before["HKCU\\" + key] = KeyExists("HKCU\\" + key);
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
    // Beside the host, the manifest names it relative to its own folder, as both browser
    // families take it there, and list finds it so.
    const std::string file = KeyValue("HKLM\\" + kKeys[2].second);
    nlohmann::json manifest = nlohmann::json::parse(FileText(LinuxPath(file)), nullptr, false);
    ASSERT_TRUE(manifest.is_object()) << file << " at " << LinuxPath(file);
    EXPECT_EQ(manifest["path"], "orbelin-plugin.exe") << file;
    Finished listed = Register({"list"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    const std::string folder = file.substr(0, file.find_last_of('\\'));
    EXPECT_NE(listed.out.find("edge (system): " + file + "\r\n  host: " + folder +
                              "\\orbelin-plugin.exe\r\n"),
              std::string::npos)
        << listed.out;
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
  {
    SCOPED_TRACE("the keys register made are gone, the others stay");
    for (const auto& [key, was] : before) EXPECT_TRUE(KeyIs(key, was));
    EXPECT_TRUE(KeyIs(kept_empty, true));
    EXPECT_EQ(KeyValue(other_host), "C:\\other.json");
    Reg({"delete", other_host, "/f"});
    Reg({"delete", kept_empty, "/f"});
    // Deepest first: what this test seeded, unless it was there already.
    for (auto it = existed.rbegin(); it != existed.rend(); ++it)
      if (!it->second) Reg({"delete", it->first, "/f"});
  }
  {
    SCOPED_TRACE("a manifest whose host is gone");
    const std::string gone = "C:\\orbelin-register-test-host.exe";
    std::ofstream(LinuxPath(gone)) << "MZ";
    ASSERT_EQ(
        Register({"register", "--browser", "chromium", "--extension-id", kChromeId, "--host", gone})
            .status,
        0);
    std::remove(LinuxPath(gone).c_str());
    Finished listed = Register({"list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find("  host missing: reinstall, or unregister\r\n"), std::string::npos)
        << listed.out;
    EXPECT_EQ(Register({"unregister"}).status, 0);
    const std::string hosts = "HKCU\\Software\\Chromium\\NativeMessagingHosts";
    EXPECT_TRUE(KeyIs(hosts, before[hosts]));
  }
}

}  // namespace
}  // namespace harness
