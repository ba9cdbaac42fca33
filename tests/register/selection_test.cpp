// Which browsers a run acts on (--browser repeated, comma lists, all and every), and the system
// folders unregister takes away once they are empty.
#include <gtest/gtest.h>

#include "manifest.h"
#include "sandbox.h"

namespace {

class Selection : public testing::Test {
 protected:
  void SetUp() override { box = MakeSandbox(); }
  void TearDown() override { RemoveSandbox(box); }

  std::string UserFile(const std::string& folder) {
    return box.home + "/" + folder + "/" + kManifestFile;
  }
  std::string SystemFolder(const std::string& folder) { return box.root + folder; }

  Sandbox box;
};

struct ChoiceCase {
  std::vector<std::string> args;
  std::vector<std::string> named;
  bool installed;
  bool every;
};

TEST(BrowserChoice, RepeatedAndCommaListsAddUp) {
  const std::vector<ChoiceCase> cases = {
      {{}, {}, true, false},
      {{"--browser", "chromium"}, {"chromium"}, false, false},
      {{"--browser", "chromium", "--browser", "firefox"}, {"chromium", "firefox"}, false, false},
      {{"--browser", "firefox,chromium"}, {"firefox", "chromium"}, false, false},
      {{"--browser", "chromium,chromium", "--browser", "chromium"}, {"chromium"}, false, false},
      {{"--browser", "every"}, {}, false, true},
      {{"--browser", "all,edge"}, {"edge"}, true, false},
  };
  for (const ChoiceCase& c : cases) {
    std::vector<std::string> args = {"unregister"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Options options = Parse(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(options.browsers.named, c.named);
    EXPECT_EQ(options.browsers.installed, c.installed);
    EXPECT_EQ(options.browsers.every, c.every);
  }
  for (const char* bad : {"chromium,", ",firefox", "chromium,netscape", "All", ""}) {
    ParsedOptions parsed = ParseOptions({"unregister", "--browser", bad});
    EXPECT_FALSE(parsed.ok) << bad;
    EXPECT_NE(parsed.error.find("unknown browser"), std::string::npos) << parsed.error;
  }
  // A Firefox among several names still cannot go into a Chromium profile folder.
  EXPECT_FALSE(ParseOptions({"unregister", "--profile", "/p", "--browser", "chromium,firefox"}).ok);
}

TEST_F(Selection, EachNamedBrowserIsRegistered) {
  for (std::vector<std::string> browsers :
       {std::vector<std::string>{"--browser", "chromium", "--browser", "firefox"},
        std::vector<std::string>{"--browser", "chromium,firefox"}}) {
    std::vector<std::string> args = {"--extension-id", kDemoId,  "--extension-id",
                                     kFirefoxId,       "--host", box.host};
    args.insert(args.end(), browsers.begin(), browsers.end());
    Outcome run = Register(box, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Exists(UserFile(".config/chromium/NativeMessagingHosts")));
    EXPECT_TRUE(Exists(UserFile(".mozilla/native-messaging-hosts")));
    EXPECT_FALSE(Exists(box.home + "/.config/google-chrome"));
    ASSERT_EQ(Unregister(box, browsers).status, 0);
    EXPECT_FALSE(Exists(UserFile(".config/chromium/NativeMessagingHosts")));
    EXPECT_FALSE(Exists(UserFile(".mozilla/native-messaging-hosts")));
  }
  // A named browser without an id of its kind is still a usage error beside one that has one.
  Outcome mixed = Register(
      box, {"--browser", "chromium,firefox", "--extension-id", kDemoId, "--host", box.host});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("firefox needs a Firefox add-on id"), std::string::npos) << mixed.err;
}

// An image built before its browsers are installed: nothing installed, yet every folder is made.
TEST_F(Selection, EveryRegistersBrowsersThatAreNotInstalled) {
  Outcome all = Register(box, {"--system", "--root", box.root, "--extension-id", kDemoId,
                               "--extension-id", kFirefoxId, "--host", box.host});
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.err.find("--browser every"), std::string::npos) << all.err;

  Outcome every =
      Register(box, {"--system", "--root", box.root, "--browser", "every", "--extension-id",
                     kDemoId, "--extension-id", kFirefoxId, "--host", box.host});
  ASSERT_EQ(every.status, 0) << every.err;
  for (const char* folder :
       {"/etc/opt/chrome/native-messaging-hosts", "/etc/chromium/native-messaging-hosts",
        "/etc/opt/edge/native-messaging-hosts", "/usr/lib/mozilla/native-messaging-hosts"})
    EXPECT_TRUE(Exists(SystemFolder(folder) + "/" + kManifestFile)) << folder;
}

// The leaf folders register made go once empty; their parents (a browser package's, perhaps)
// and a leaf that still holds another program's manifest stay.
TEST_F(Selection, UnregisterSystemRemovesTheEmptyFoldersItMade) {
  MakeFolders(SystemFolder("/etc/opt/edge/native-messaging-hosts"));
  std::string other = SystemFolder("/etc/opt/edge/native-messaging-hosts/org.other.host.json");
  WriteFile(other, "{}\n");
  ASSERT_EQ(Register(box, {"--system", "--root", box.root, "--browser", "every", "--extension-id",
                           kDemoId, "--extension-id", kFirefoxId, "--host", box.host})
                .status,
            0);
  Outcome run = Unregister(box, {"--system", "--root", box.root});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* gone :
       {"/etc/opt/chrome/native-messaging-hosts", "/etc/chromium/native-messaging-hosts",
        "/usr/lib/mozilla/native-messaging-hosts"}) {
    EXPECT_FALSE(Exists(SystemFolder(gone))) << gone;
    EXPECT_NE(run.out.find("removed the empty folder " + SystemFolder(gone)), std::string::npos)
        << run.out;
  }
  for (const char* kept : {"/etc/opt/chrome", "/etc/chromium", "/usr/lib/mozilla"})
    EXPECT_TRUE(Exists(SystemFolder(kept))) << kept;
  EXPECT_TRUE(Exists(other));
  EXPECT_FALSE(Exists(SystemFolder("/etc/opt/edge/native-messaging-hosts/") + kManifestFile));

  // Nothing registered and nothing to remove: the remaining folder is left as it is.
  Outcome again = Unregister(box, {"--system", "--root", box.root});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("removed"), std::string::npos) << again.out;
  EXPECT_TRUE(Exists(other));
}

}  // namespace
