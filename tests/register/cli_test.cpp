// The built command itself: its command line, its exit statuses and its default host path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manifest.h"
#include "sandbox.h"

namespace {

class Command : public testing::Test {
 protected:
  void SetUp() override { box = MakeSandbox(); }
  void TearDown() override { RemoveSandbox(box); }

  // Runs the command with HOME set to the sandbox's home.
  Outcome Start(std::vector<std::string> args, const std::string& program = ORBELIN_REGISTER_PATH) {
    args.insert(args.begin(), program);
    std::string out_file = box.base + "/stdout", err_file = box.base + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      setenv("HOME", box.home.c_str(), 1);
      setenv("PATH", box.bin.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out_file), ReadFile(err_file)};
  }

  Sandbox box;
};

// list reads the system folders too: they are the sandbox's, never the machine's.
TEST_F(Command, RoundTripInTheUsersFolders) {
  std::string file = box.home + "/.config/chromium/NativeMessagingHosts/" + kManifestFile;
  Outcome registered =
      Start({"register", "--browser", "chromium", "--extension-id", kDemoId, "--host", box.host});
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_TRUE(Exists(file));
  Outcome listed = Start({"list", "--root", box.root});
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("chromium (user): registered " + file), std::string::npos);
  Outcome removed = Start({"unregister", "--browser", "chromium"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(Exists(file));
}

TEST_F(Command, UsageErrorsExitWith2AndWriteNothing) {
  std::vector<std::vector<std::string>> cases = {
      {"register", "--browser", "chromium", "--extension-id", "chrome-extension://x/"},
      {"register", "--browser", "chromium"},
      {"register", "--browser", "netscape", "--extension-id", kDemoId},
      {"register", "--browser", "chromium,netscape", "--extension-id", kDemoId},
      {"register", "--profile", "/tmp", "--browser", "firefox", "--extension-id", kFirefoxId},
      {"register", "--system", "--profile", "/tmp", "--extension-id", kDemoId},
      {"unregister", "--extension-id", kDemoId},
      {"frobnicate"},
      {},
  };
  for (const std::vector<std::string>& args : cases) {
    Outcome run = Start(args);
    std::string shown =
        args.empty() ? "(nothing)" : args[0] + " " + (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.err.rfind("orbelin-register: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_FALSE(Exists(box.home + "/.config"));
}

TEST_F(Command, HelpPrintsTheUsageAndVersionTheVersion) {
  Outcome run = Start({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("orbelin-register register"), std::string::npos);
  EXPECT_NE(run.out.find("means only the browsers installed now; every means every browser"),
            std::string::npos)
      << run.out;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"list", "--version"}}) {
    Outcome version = Start(args);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "orbelin-register " ORBELIN_VERSION "\n");
    EXPECT_EQ(version.err, "");
  }
}

// The command copied into a folder of its own, as an install lays it out: without a host beside
// it the error says what to pass; with one, that one is registered.
TEST_F(Command, DefaultHostIsTheOneBesideTheCommand) {
  std::string folder = box.base + "/installed/bin";
  MakeFolders(folder);
  std::string command = folder + "/orbelin-register";
  WriteFile(command, ReadFile(ORBELIN_REGISTER_PATH), 0755);
  std::string beside = folder + "/orbelin-plugin";
  Outcome missing =
      Start({"register", "--browser", "chromium", "--extension-id", kDemoId}, command);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no host beside this command: " + beside + " does not exist"),
            std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("--host PATH"), std::string::npos) << missing.err;
  EXPECT_FALSE(Exists(box.home + "/.config"));

  WriteFile(beside, "#!/bin/sh\n", 0755);
  Outcome run = Start({"register", "--browser", "chromium", "--extension-id", kDemoId}, command);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string manifest =
      ReadFile(box.home + "/.config/chromium/NativeMessagingHosts/" + kManifestFile);
  EXPECT_NE(manifest.find("\"path\": \"" + beside + "\""), std::string::npos) << manifest;
}

// A manifest holds UTF-8 text only: a host path of other bytes, given or found beside the command
// in a folder named in Latin-1, is refused with status 1 before any folder is made (the JSON
// writer used to abort the command with status 134 after making the manifest folder).
TEST_F(Command, RefusesAHostPathThatIsNotUtf8BeforeMakingAnything) {
  std::string latin1 = box.base + "/caf\xe9/bin";
  MakeFolders(latin1);
  std::string command = latin1 + "/orbelin-register";
  WriteFile(command, ReadFile(ORBELIN_REGISTER_PATH), 0755);
  WriteFile(latin1 + "/orbelin-plugin", "#!/bin/sh\n", 0755);
  std::string odd = box.base + "/opt/\xff\xfe";
  WriteFile(odd, "#!/bin/sh\n", 0755);
  struct Case {
    std::vector<std::string> args;
    std::string program;
    std::string shown;  // the path as the message shows it
  } cases[] = {
      {{"register", "--browser", "chromium", "--extension-id", kDemoId},
       command,
       box.base + "/caf\\xe9/bin/orbelin-plugin"},
      {{"register", "--browser", "chromium", "--extension-id", kDemoId, "--host", odd},
       ORBELIN_REGISTER_PATH,
       box.base + "/opt/\\xff\\xfe"},
      {{"register", "--browser", "firefox", "--extension-id", kFirefoxId, "--host", odd},
       ORBELIN_REGISTER_PATH,
       box.base + "/opt/\\xff\\xfe"},
  };
  for (const Case& c : cases) {
    Outcome run = Start(c.args, c.program);
    EXPECT_EQ(run.status, 1) << c.shown << ": " << run.err;
    EXPECT_NE(run.err.find("orbelin-register: the host path \"" + c.shown + "\" is not UTF-8"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists(box.home + "/.config")) << c.shown;
    EXPECT_FALSE(Exists(box.home + "/.mozilla")) << c.shown;
  }
}

// The writer that makes the Windows installer's manifests writes the bytes register writes for
// the same host and ids, and takes no id register would refuse.
TEST_F(Command, ManifestWriterWritesWhatRegisterWrites) {
  struct Case {
    const char* browser;
    const char* family;
    std::vector<std::string> ids;
    std::string folder;
  } cases[] = {
      {"chromium",
       "chromium",
       {kDemoId, kOtherId, kDemoId},
       "/etc/chromium/native-messaging-hosts"},
      {"firefox", "firefox", {kFirefoxId}, "/usr/lib/mozilla/native-messaging-hosts"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"register",  "--system", "--root", box.root,
                                     "--browser", c.browser,  "--host", box.host};
    for (const std::string& id : c.ids) args.insert(args.end(), {"--extension-id", id});
    Outcome registered = Start(args);
    ASSERT_EQ(registered.status, 0) << registered.err;
    std::string written = box.base + "/" + c.family + ".json";
    std::vector<std::string> writer = {written, c.family, box.host};
    writer.insert(writer.end(), c.ids.begin(), c.ids.end());
    Outcome made = Start(writer, ORBELIN_MANIFEST_WRITER_PATH);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ReadFile(written), ReadFile(box.root + c.folder + "/" + kManifestFile)) << c.family;
  }
  std::string refused = box.base + "/refused.json";
  Outcome bad = Start({refused, "chromium", box.host, "chrome-extension://" + std::string(kDemoId)},
                      ORBELIN_MANIFEST_WRITER_PATH);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("is no chromium extension id"), std::string::npos) << bad.err;
  EXPECT_FALSE(Exists(refused));
}

}  // namespace
