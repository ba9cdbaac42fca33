// list: what is registered where, whether the host it names can be started, and what a browser
// would refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include "manifest.h"
#include "sandbox.h"

namespace {

// The two paths are worked out from the fresh home in SetUp, and they name the place where a
// per-user Chromium registration lands. Tests can therefore break that manifest, or write their
// own, without asking the command where it is.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    box = MakeSandbox();
    folder = box.home + "/.config/chromium/NativeMessagingHosts";
    file = folder + "/" + kManifestFile;
  }
  void TearDown() override { RemoveSandbox(box); }
  // ASSERT_ macros need a function returning void, and a failure leaves only this helper, not the
  // test that called it.
  void RegisterChromium() {
    Outcome run =
        Register(box, {"--browser", "chromium", "--extension-id", kDemoId, "--host", box.host});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  Sandbox box;
  std::string folder;
  std::string file;
};

// No browser is named, so the listing covers user and system folders alike. Folders without a
// manifest are reported but do not count as problems: the status stays 0.
TEST_F(Listing, ShowsEveryFolderAndWhatIsRegistered) {
  RegisterChromium();
  Outcome run = List(box, {});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("chromium (user): registered " + file), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    host: " + box.host + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    allows: chrome-extension://" + std::string(kDemoId) + "/\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("    host can be started: yes"), std::string::npos);
  EXPECT_NE(run.out.find("chrome (user): not registered"), std::string::npos);
  EXPECT_NE(run.out.find("firefox (system): not registered (" + box.root +
                         "/usr/lib/mozilla/native-messaging-hosts)"),
            std::string::npos)
      << run.out;
}

// The manifest itself stays intact throughout; only the host it names changes. First the file
// exists with no execute bit for anyone, then it is gone, and only the second state may bring the
// advice to reinstall.
TEST_F(Listing, FlagsAHostThatIsGoneOrNotExecutable) {
  RegisterChromium();
  chmod(box.host.c_str(), 0644);
  Outcome not_executable = List(box, {});
  EXPECT_EQ(not_executable.status, 1);
  EXPECT_NE(not_executable.out.find("problem: the host " + box.host + " is not executable"),
            std::string::npos)
      << not_executable.out;
  EXPECT_EQ(not_executable.out.find("host missing"), std::string::npos) << not_executable.out;

  unlink(box.host.c_str());
  Outcome gone = List(box, {});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.out.find("problem: the host " + box.host +
                          " does not exist\n"
                          "    host missing: reinstall, or unregister\n"),
            std::string::npos)
      << gone.out;
  EXPECT_EQ(gone.out.find("host can be started: yes"), std::string::npos);
}

TEST_F(Listing, FlagsManifestsABrowserWouldRefuse) {
  struct Broken {
    const char* text;
    const char* problem;
  };
  std::string host = box.host;
  // HOST is swapped for the path of the real, executable host, so that a row fails for its
  // intended reason and not for a missing host. The last row has no HOST because its relative path
  // is the very thing under test.
  std::vector<Broken> cases = {
      {"{not json", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"name":"com.other","type":"stdio","path":"HOST","allowed_origins":["x"]})",
       "its \"name\" is not \"com.orbelin.plugin\""},
      {R"({"name":"com.orbelin.plugin","type":"stdio","path":"HOST","allowed_origins":[]})",
       "it lets no extension in"},
      {R"({"name":"com.orbelin.plugin","type":"stdio","path":"orbelin-plugin",
           "allowed_origins":["x"]})",
       "its \"path\" is not an absolute path"},
  };
  // Nothing has been registered here, so the folder has to be made by hand before the manifests
  // are written.
  MakeFolders(folder);
  for (const Broken& c : cases) {
    std::string text = c.text;
    size_t at = text.find("HOST");
    if (at != std::string::npos) text.replace(at, 4, host);
    WriteFile(file, text);
    Outcome run = List(box, {});
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_NE(run.out.find(std::string("problem: ") + c.problem), std::string::npos)
        << c.text << "\n"
        << run.out;
  }
  // symlink fails when the name is taken, so the last broken manifest goes first. The link leads
  // to an existing file, which means the complaint is about the link itself and not about a
  // dangling target.
  unlink(file.c_str());
  ASSERT_EQ(symlink(box.host.c_str(), file.c_str()), 0);
  Outcome link = List(box, {});
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.out.find("problem: a symbolic link, not a file"), std::string::npos) << link.out;
}

// The profile is created first because register does not make it. Its manifest goes straight into
// NativeMessagingHosts below the profile, and list shows that folder only because it gets the same
// --profile.
TEST_F(Listing, IncludesAProfileFolderWhenGiven) {
  std::string profile = box.base + "/profile";
  MakeFolders(profile);
  Outcome registered =
      Register(box, {"--profile", profile, "--extension-id", kDemoId, "--host", box.host});
  ASSERT_EQ(registered.status, 0) << registered.err;
  Outcome run = List(box, {"--profile", profile});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("chromium (profile): registered " + profile + "/NativeMessagingHosts/" +
                         kManifestFile),
            std::string::npos)
      << run.out;
}

}  // namespace
