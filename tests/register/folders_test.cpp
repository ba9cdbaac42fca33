// Who may change the folders above a user's manifest: the user and root, no one else, or another
// user could swap the manifest and have the browser start their program as this user.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "manifest.h"
#include "sandbox.h"

namespace {

constexpr const char* kFolder = ".config/chromium/NativeMessagingHosts";

struct FolderCase {
  const char* name;
  bool needs_root;  // to give a folder to another user, or to rely on root's private group
  std::function<void(const Sandbox&)> make;
  const char* refusal;   // nullptr: the manifest is written
  bool profile = false;  // register into the profile folder base/profile instead
};

uid_t Nobody() {
  const struct passwd* nobody = getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}

void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

std::set<std::string> Tree(const std::string& base) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
    paths.insert(entry.path().string());
  return paths;
}

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class UserFolders : public testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override { box = MakeSandbox(); }
  void TearDown() override { RemoveSandbox(box); }
  Sandbox box;
};

TEST_P(UserFolders, AreRefusedWhenOthersCanChangeThem) {
  const FolderCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to set up";
  c.make(box);
  std::string folder =
      c.profile ? box.base + "/profile/NativeMessagingHosts" : box.home + "/" + kFolder;
  std::vector<std::string> args = {"--browser", "chromium", "--extension-id",
                                   kDemoId,     "--host",   box.host};
  if (c.profile) args.insert(args.end(), {"--profile", box.base + "/profile"});
  std::set<std::string> before = Tree(box.base);
  Outcome run = Register(box, args);
  if (!c.refusal) {
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Exists(folder + "/" + kManifestFile));
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
  EXPECT_EQ(Tree(box.base), before) << "nothing is made or left behind";
  // list and unregister give the same reason instead of trusting the folder.
  Outcome list = List(box, c.profile ? std::vector<std::string>{"--profile", box.base + "/profile"}
                                     : std::vector<std::string>{});
  EXPECT_NE(list.out.find(c.refusal), std::string::npos) << list.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserFolders,
    testing::Values(
        FolderCase{"ManifestFolderWritableByAll", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.home + "/" + kFolder);
                     chmod((b.home + "/" + kFolder).c_str(), 0777);
                   },
                   "NativeMessagingHosts is writable by other users (mode 0777)"},
        // Sticky does not help the manifest folder itself: anyone may add the manifest while
        // none is there.
        FolderCase{"ManifestFolderStickyAndWritableByAll", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.home + "/" + kFolder);
                     chmod((b.home + "/" + kFolder).c_str(), 01777);
                   },
                   "NativeMessagingHosts is writable by other users (mode 1777)"},
        FolderCase{"ManifestFolderOfAnotherUser", true,
                   [](const Sandbox& b) {
                     MakeFolders(b.home + "/" + kFolder);
                     Own(b.home + "/" + kFolder, Nobody());
                   },
                   "NativeMessagingHosts is owned by another user"},
        FolderCase{"ParentWritableByAll", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.home + "/.config/chromium");
                     chmod((b.home + "/.config/chromium").c_str(), 0777);
                   },
                   "chromium is writable by other users (mode 0777)"},
        FolderCase{"HomeOfAnotherUser", true, [](const Sandbox& b) { Own(b.home, Nobody()); },
                   "home is owned by another user"},
        FolderCase{"HomeWritableByItsSharedGroup", true,
                   [](const Sandbox& b) {
                     ASSERT_EQ(chown(b.home.c_str(), 0, Nobody()), 0);
                     chmod(b.home.c_str(), 0775);
                   },
                   "home is writable by other users (mode 0775)"},
        FolderCase{"LinkedFolderUnderAFolderWritableByAll", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.base + "/shared/chromium");
                     chmod((b.base + "/shared").c_str(), 0777);
                     MakeFolders(b.home + "/.config");
                     ASSERT_EQ(
                         symlink("../../shared/chromium", (b.home + "/.config/chromium").c_str()),
                         0);
                   },
                   "shared is writable by other users (mode 0777)"},
        // In a sticky folder the owner of a link may replace it.
        FolderCase{"LinkOfAnotherUserInAStickyFolder", true,
                   [](const Sandbox& b) {
                     MakeFolders(b.base + "/dotfiles/chromium");
                     MakeFolders(b.home + "/.config");
                     chmod((b.home + "/.config").c_str(), 01777);
                     std::string link = b.home + "/.config/chromium";
                     ASSERT_EQ(symlink((b.base + "/dotfiles/chromium").c_str(), link.c_str()), 0);
                     Own(link, Nobody());
                   },
                   "the symbolic link"},
        // As root every folder of the system passes the owner check: a link of the home to
        // one (~/.config/chromium -> /etc) must not put the manifest there.
        FolderCase{"BrowserFolderLinkedOutOfTheHome", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.base + "/etc");
                     MakeFolders(b.home + "/.config");
                     ASSERT_EQ(
                         symlink((b.base + "/etc").c_str(), (b.home + "/.config/chromium").c_str()),
                         0);
                   },
                   "/.config/chromium leads out of the home folder"},
        FolderCase{"ConfigFolderLinkedOutOfTheHome", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.base + "/etc/chromium");
                     ASSERT_EQ(symlink((b.base + "/etc").c_str(), (b.home + "/.config").c_str()),
                               0);
                   },
                   "/.config/chromium leads out of the home folder"},
        FolderCase{"ProfileWritableByAll", false,
                   [](const Sandbox& b) {
                     MakeFolders(b.base + "/profile");
                     chmod((b.base + "/profile").c_str(), 0777);
                   },
                   "profile is writable by other users (mode 0777)", true},
        FolderCase{"OwnFoldersWithUsualModes", false,
                   [](const Sandbox& b) {
                     chmod(b.home.c_str(), 0755);
                     MakeFolders(b.home + "/.config/chromium");
                     chmod((b.home + "/.config").c_str(), 0700);
                     MakeFolders(b.home + "/" + kFolder);
                     chmod((b.home + "/" + kFolder).c_str(), 0755);
                   },
                   nullptr},
        // As /tmp: others cannot rename what they do not own in it.
        FolderCase{"StickyFolderWritableByAllOnTheWay", false,
                   [](const Sandbox& b) { chmod(b.base.c_str(), 01777); }, nullptr},
        // umask 002 with one group per user: the group is the user's alone.
        FolderCase{"HomeWritableByThePrivateGroup", true,
                   [](const Sandbox& b) {
                     ASSERT_EQ(chown(b.home.c_str(), 0, 0), 0);
                     chmod(b.home.c_str(), 0775);
                   },
                   nullptr}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace
