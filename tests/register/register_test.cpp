// register and unregister against a temporary home and system root: what is written where, with
// which mode and owner, and what the command refuses to do.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "manifest.h"
#include "sandbox.h"

namespace {

// Each test gets a sandbox of its own. Tests may change box.env to act as a user who is not root
// or as another platform, since the next test starts from a new sandbox.
class Registration : public testing::Test {
 protected:
  void SetUp() override { box = MakeSandbox(); }
  void TearDown() override { RemoveSandbox(box); }

  // The folder is given relative to the home, with no slash at either end.
  std::string UserFile(const std::string& folder) {
    return box.home + "/" + folder + "/" + kManifestFile;
  }
  std::string ChromiumUserFile() { return UserFile(".config/chromium/NativeMessagingHosts"); }
  std::string ChromiumSystemFile() {
    return box.root + "/etc/chromium/native-messaging-hosts/" + kManifestFile;
  }
  // The text is built by BuildManifest and ManifestText rather than written out, so a comparison
  // with it pins the ids, their family and the sandbox's host path.
  std::string Expected(Family family, const std::vector<std::string>& ids) {
    return ManifestText(BuildManifest(family, box.host, ids));
  }
  // Without extra arguments this is a user registration in the sandbox's home. Extra ones go at
  // the end, so a test can add a scope such as --system with --root, or --profile, and keep the
  // browser, id and host.
  Outcome RegisterChromium(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--browser", "chromium", "--extension-id",
                                     kDemoId,     "--host",   box.host};
    args.insert(args.end(), extra.begin(), extra.end());
    return Register(box, args);
  }

  Sandbox box;
};

// Uses lstat, so a symbolic link is reported as a link and not as the file it points to; the test
// for a planted link relies on that. If the path is missing the test fails but goes on, with a
// zeroed struct returned.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(Registration, WritesTheManifestWithMode0644WhateverTheUmask) {
  // Under umask 077 a file created with 0644 ends up as 0600, so the mode holds only if the
  // command sets it regardless of the umask. The umask belongs to the whole process, so it is put
  // back before the first ASSERT, which could leave the test early and pass it on to later tests.
  mode_t old = umask(077);
  Outcome run = RegisterChromium();
  umask(old);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(ChromiumUserFile()), Expected(Family::kChromium, {kDemoId}));
  // The mask 07777 drops the file type but keeps the set-id and sticky bits, so a stray one of
  // those fails the check too.
  EXPECT_EQ(Stat(ChromiumUserFile()).st_mode & 07777, 0644u);
  EXPECT_NE(run.out.find("chromium (user): registered"), std::string::npos) << run.out;
  // Only the manifest is left: the temporary file became it.
  auto entries = std::distance(
      std::filesystem::directory_iterator(box.home + "/.config/chromium/NativeMessagingHosts"),
      std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST_F(Registration, RunningTwiceChangesNothing) {
  ASSERT_EQ(RegisterChromium().status, 0);
  struct stat first = Stat(ChromiumUserFile());
  Outcome again = RegisterChromium();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("unchanged"), std::string::npos) << again.out;
  struct stat second = Stat(ChromiumUserFile());
  // The same inode shows that no new file was renamed over the manifest, and the same modification
  // time shows that it was not rewritten in place.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);

  // Other ids replace the manifest as a whole.
  Outcome other =
      Register(box, {"--browser", "chromium", "--extension-id", kOtherId, "--host", box.host});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(ReadFile(ChromiumUserFile()), Expected(Family::kChromium, {kOtherId}));
}

// Opening the manifest's path for writing would follow the link and overwrite the victim. The
// victim must keep its text, and a regular file must stand where the link was.
TEST_F(Registration, ReplacesALinkPlantedAtTheManifestInsteadOfWritingThroughIt) {
  std::string folder = box.home + "/.config/chromium/NativeMessagingHosts";
  MakeFolders(folder);
  std::string victim = box.base + "/victim";
  WriteFile(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), ChromiumUserFile().c_str()), 0);
  ASSERT_EQ(RegisterChromium().status, 0);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_TRUE(S_ISREG(Stat(ChromiumUserFile()).st_mode));
}

// The last folder, the one that holds the manifest, may not be a link even when the user owns it.
// Links higher up are treated differently, as the next test shows.
TEST_F(Registration, RefusesAManifestFolderThatIsALink) {
  std::string elsewhere = box.base + "/elsewhere";
  MakeFolders(elsewhere);
  MakeFolders(box.home + "/.config/chromium");
  ASSERT_EQ(
      symlink(elsewhere.c_str(), (box.home + "/.config/chromium/NativeMessagingHosts").c_str()), 0);
  Outcome run = RegisterChromium();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("refusing to follow the symbolic link"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// Dotfiles kept in a folder of the home, linked into place, absolutely or relatively.
TEST_F(Registration, FollowsTheUsersOwnLinkAboveTheManifestFolder) {
  std::string dotfiles = box.home + "/dotfiles/chromium";
  MakeFolders(dotfiles);
  MakeFolders(box.home + "/.config");
  ASSERT_EQ(symlink(dotfiles.c_str(), (box.home + "/.config/chromium").c_str()), 0);
  ASSERT_EQ(RegisterChromium().status, 0);
  EXPECT_TRUE(Exists(dotfiles + "/NativeMessagingHosts/" + kManifestFile));
  std::string firefox = box.home + "/dotfiles/mozilla";
  MakeFolders(firefox);
  // A relative target is resolved from the folder that holds the link, here the home, so this
  // names the dotfiles/mozilla folder made just above.
  ASSERT_EQ(symlink("dotfiles/mozilla", (box.home + "/.mozilla").c_str()), 0);
  Outcome run =
      Register(box, {"--browser", "firefox", "--extension-id", kFirefoxId, "--host", box.host});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists(firefox + "/native-messaging-hosts/" + kManifestFile));
}

// A link out of the home to a folder that is not there: nothing is made at its target.
TEST_F(Registration, MakesNoFolderAtALinkOutOfTheHome) {
  MakeFolders(box.base + "/etc");
  MakeFolders(box.home + "/.config");
  // Two steps up from .config is the sandbox's base, so the link names etc/chromium there. Its
  // parent exists and is empty, so a command that made missing folders through the link would
  // leave chromium in it.
  ASSERT_EQ(symlink("../../etc/chromium", (box.home + "/.config/chromium").c_str()), 0);
  Outcome run = RegisterChromium();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(box.home + "/.config/chromium leads out of the home folder"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(box.base + "/etc"));
}

TEST_F(Registration, SystemManifestIsRootOwnedAndReadableByAll) {
  // The strict umask would turn folders made with 0755 into 0700, and users other than the owner
  // could then not reach the manifest, however readable the file itself is.
  mode_t old = umask(077);
  Outcome run = RegisterChromium({"--system", "--root", box.root});
  umask(old);
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat st = Stat(ChromiumSystemFile());
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Stat(box.root + "/etc/chromium/native-messaging-hosts").st_mode & 07777, 0755u);
  EXPECT_EQ(Stat(box.root + "/etc/chromium").st_mode & 07777, 0755u);
  // Files staged by an ordinary user belong to that user, so the owner can be checked only when
  // the tests run as root.
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
  }
  EXPECT_EQ(ReadFile(ChromiumSystemFile()), Expected(Family::kChromium, {kDemoId}));
}

TEST_F(Registration, SystemRefusesFoldersOthersCanWriteOrThatAreLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "folder ownership is checked only when run as root";
  MakeFolders(box.root + "/etc");
  chmod((box.root + "/etc").c_str(), 0777);
  Outcome writable = RegisterChromium({"--system", "--root", box.root});
  EXPECT_EQ(writable.status, 1);
  EXPECT_NE(writable.err.find("writable by users other than root"), std::string::npos)
      << writable.err;
  EXPECT_FALSE(Exists(box.root + "/etc/chromium"));

  // With the mode put right again, the link is the only thing left to refuse in the second run.
  chmod((box.root + "/etc").c_str(), 0755);
  std::string elsewhere = box.base + "/elsewhere";
  MakeFolders(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), (box.root + "/etc/chromium").c_str()), 0);
  Outcome linked = RegisterChromium({"--system", "--root", box.root});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(Registration, SystemNeedsRootUnlessStaging) {
  // Set in the environment handed to the command, so the refusal is tested even when the tests
  // themselves run as root.
  box.env.is_root = false;
  Outcome run = RegisterChromium({"--system"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("needs root"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(ChromiumSystemFile()));
}

TEST_F(Registration, SystemRefusesAHostThatNotEveryoneCanRunOrOthersCanReplace) {
  // 0700 keeps everyone but the owner from running the host, 0777 lets anyone rewrite it, and 0775
  // lets its group do so. Each mode must be refused by itself, with the host named in the message.
  for (mode_t mode : {0700, 0777, 0775}) {
    chmod(box.host.c_str(), mode);
    Outcome run = RegisterChromium({"--system", "--root", box.root});
    // Prints the mode in octal, so a failure shows 700 and not 448.
    EXPECT_EQ(run.status, 1) << std::oct << mode;
    EXPECT_NE(run.err.find("the host " + box.host), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(ChromiumSystemFile()));
  }
}

TEST_F(Registration, RefusesAHostThatCannotBeStarted) {
  struct HostCase {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  std::vector<HostCase> cases = {
      {"missing", [](const std::string& p) { unlink(p.c_str()); }, "does not exist"},
      {"not executable", [](const std::string& p) { chmod(p.c_str(), 0644); }, "not executable"},
      {"a folder",
       [](const std::string& p) {
         // The file has to go first, as mkdir fails on a name already in use. The folder gets mode
         // 0755, so its execute bits are set and only a check of the file type can refuse it.
         unlink(p.c_str());
         mkdir(p.c_str(), 0755);
       },
       "not a regular file"},
  };
  for (const HostCase& c : cases) {
    c.make(box.host);
    Outcome run = RegisterChromium();
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(Exists(ChromiumUserFile())) << c.what;
    // Puts the host back for the next case. rmdir removes only the folder of the last case; for a
    // plain file or a missing path it fails, and that is ignored.
    rmdir(box.host.c_str());
    WriteFile(box.host, "#!/bin/sh\n", 0755);
  }
}

TEST_F(Registration, RelativeHostIsMadeAbsoluteAndALinkKeepsItsName) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working folder is shared by the whole process. Until it is restored, the outcomes are only
  // collected and the link is checked with EXPECT, so a failed registration cannot end the test in
  // the wrong folder.
  ASSERT_EQ(chdir(box.bin.c_str()), 0);
  Outcome relative = Register(box, {"--browser", "chromium", "--extension-id", kDemoId, "--host",
                                    "../opt/./orbelin-plugin"});
  std::string link = box.bin + "/orbelin-plugin";
  EXPECT_EQ(symlink(box.host.c_str(), link.c_str()), 0);
  Outcome linked =
      Register(box, {"--browser", "edge", "--extension-id", kDemoId, "--host", "orbelin-plugin"});
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(relative.status, 0) << relative.err;
  ASSERT_EQ(linked.status, 0) << linked.err;
  // The expected paths start from the resolved base, because the working folder as the system
  // reports it has its links resolved, while box.base may lead through one.
  char real_base[PATH_MAX];
  ASSERT_NE(realpath(box.base.c_str(), real_base), nullptr);
  auto path_in = [](const std::string& file) {
    return nlohmann::json::parse(ReadFile(file))["path"].get<std::string>();
  };
  // From the bin folder, "../opt/./orbelin-plugin" becomes opt/orbelin-plugin below the base. The
  // second host is a link in bin to that same file, and the manifest must keep the link's own path
  // instead of the target's.
  EXPECT_EQ(path_in(ChromiumUserFile()), std::string(real_base) + "/opt/orbelin-plugin");
  EXPECT_EQ(path_in(UserFile(".config/microsoft-edge/NativeMessagingHosts")),
            std::string(real_base) + "/bin/orbelin-plugin");
}

TEST_F(Registration, AllMeansTheInstalledBrowsersThatHaveAnIdOfTheirKind) {
  // Two signs of an installed browser are used here: a command for Chromium and a folder in the
  // home for Firefox. Chrome and Edge have neither, so they get no folder although the id given
  // would suit them.
  InstallCommand(box, "chromium");
  MakeFolders(box.home + "/.mozilla");
  Outcome both =
      Register(box, {"--extension-id", kDemoId, "--extension-id", kFirefoxId, "--host", box.host});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(ReadFile(ChromiumUserFile()), Expected(Family::kChromium, {kDemoId}));
  EXPECT_EQ(ReadFile(UserFile(".mozilla/native-messaging-hosts")),
            Expected(Family::kFirefox, {kFirefoxId}));
  EXPECT_FALSE(Exists(box.home + "/.config/google-chrome"));
  EXPECT_FALSE(Exists(box.home + "/.config/microsoft-edge"));

  // Removes both manifests, so the last check can tell that the second run did not write Firefox's
  // again.
  ASSERT_EQ(Unregister(box, {}).status, 0);
  Outcome chromium_only = Register(box, {"--extension-id", kDemoId, "--host", box.host});
  EXPECT_EQ(chromium_only.status, 0) << chromium_only.err;
  EXPECT_NE(chromium_only.out.find("firefox (user): skipped, no Firefox add-on id "
                                   "(name@domain or {GUID}) was given\n"),
            std::string::npos)
      << chromium_only.out;
  EXPECT_FALSE(Exists(UserFile(".mozilla/native-messaging-hosts")));
}

// Naming a browser makes a missing id of its kind a usage error with status 2. When no browser is
// named, the same lack only skips that browser and the run ends with status 0.
TEST_F(Registration, NamedBrowserNeedsAnIdOfItsKind) {
  Outcome run =
      Register(box, {"--browser", "firefox", "--extension-id", kDemoId, "--host", box.host});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("firefox needs a Firefox add-on id"), std::string::npos) << run.err;
}

// A new sandbox has no browser in it. The run must fail with status 1 rather than succeed without
// having written anything.
TEST_F(Registration, AllWithNothingInstalledSaysSo) {
  Outcome run = Register(box, {"--extension-id", kDemoId, "--host", box.host});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no supported browser seems installed"), std::string::npos) << run.err;
}

// Both browsers count as installed and both read the Chrome system folder. The manifest is written
// there once, and the output does not mention Brave.
TEST_F(Registration, BrowsersSharingASystemFolderGetOneManifest) {
  InstallCommand(box, "google-chrome");
  InstallCommand(box, "brave-browser");
  Outcome run = Register(
      box, {"--system", "--root", box.root, "--extension-id", kDemoId, "--host", box.host});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists(box.root + "/etc/opt/chrome/native-messaging-hosts/" + kManifestFile));
  EXPECT_EQ(run.out.find("brave"), std::string::npos) << run.out;
}

TEST_F(Registration, ProfileFolderMustExist) {
  std::string profile = box.base + "/profile";
  Outcome missing = RegisterChromium({"--profile", profile});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("creates its profile folder on its first start"), std::string::npos)
      << missing.err;
  // The command must not make the profile folder itself; only the NativeMessagingHosts folder
  // inside an existing profile is its to create.
  EXPECT_FALSE(Exists(profile));

  MakeFolders(profile);
  Outcome run = RegisterChromium({"--profile", profile});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(profile + "/NativeMessagingHosts/" + kManifestFile),
            Expected(Family::kChromium, {kDemoId}));
  EXPECT_FALSE(Exists(ChromiumUserFile()));
}

TEST_F(Registration, MacosFoldersOnMacos) {
  // The platform is a setting of the sandbox's environment, so the macOS layout can be checked on
  // another system.
  box.env.platform = Platform::kMacos;
  Outcome run =
      Register(box, {"--browser", "chrome", "--extension-id", kDemoId, "--host", box.host});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists(UserFile("Library/Application Support/Google/Chrome/NativeMessagingHosts")));
}

TEST_F(Registration, UnregisterRemovesTheManifestOrALinkInItsPlace) {
  ASSERT_EQ(RegisterChromium().status, 0);
  Outcome run = Unregister(box, {"--browser", "chromium"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("removed"), std::string::npos);
  EXPECT_FALSE(Exists(ChromiumUserFile()));
  // Only the manifest goes. The folder stays, and the link planted further down needs it.
  EXPECT_TRUE(Exists(box.home + "/.config/chromium/NativeMessagingHosts"));

  Outcome again = Unregister(box, {"--browser", "chromium"});
  // Removing what is not there counts as success, so unregister can be repeated.
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("nothing was registered"), std::string::npos) << again.out;

  std::string victim = box.base + "/victim";
  WriteFile(victim, "precious\n");
  // Here the manifest's name is a link to another file. Unregister must remove the link itself and
  // leave the file behind it as it was.
  ASSERT_EQ(symlink(victim.c_str(), ChromiumUserFile().c_str()), 0);
  EXPECT_EQ(Unregister(box, {"--browser", "chromium"}).status, 0);
  EXPECT_FALSE(Exists(ChromiumUserFile()));
  EXPECT_EQ(ReadFile(victim), "precious\n");
}

TEST_F(Registration, UnregisterSystemNeedsRootToo) {
  ASSERT_EQ(RegisterChromium({"--system", "--root", box.root}).status, 0);
  // From here on the command believes it is not run by root. The system unregister is refused
  // without --root, leaving the manifest in place, and the same command with --root then removes
  // it.
  box.env.is_root = false;
  EXPECT_EQ(Unregister(box, {"--browser", "chromium", "--system"}).status, 1);
  EXPECT_TRUE(Exists(ChromiumSystemFile()));
  EXPECT_EQ(Unregister(box, {"--browser", "chromium", "--system", "--root", box.root}).status, 0);
  EXPECT_FALSE(Exists(ChromiumSystemFile()));
}

}  // namespace
