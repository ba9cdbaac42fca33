// The macOS folders of every browser, as a Mac user who unpacked the archive meets them: a user
// install into ~/Library/Application Support, a system one into /Library (root's, staged here
// below the sandbox's root), each naming the unpacked orbelin-plugin wherever the archive went,
// and list and unregister on the same folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include "manifest.h"
#include "sandbox.h"

namespace {

// The folders each browser's maker documents for macOS, written out here rather than taken from
// the command's table, so that a changed row shows.
struct MacFolders {
  const char* browser;
  const char* user;    // below the home folder
  const char* system;  // below the root
};
const MacFolders kMacFolders[] = {
    {"chrome", "Library/Application Support/Google/Chrome/NativeMessagingHosts",
     "Library/Google/Chrome/NativeMessagingHosts"},
    {"chromium", "Library/Application Support/Chromium/NativeMessagingHosts",
     "Library/Application Support/Chromium/NativeMessagingHosts"},
    {"edge", "Library/Application Support/Microsoft Edge/NativeMessagingHosts",
     "Library/Microsoft/Edge/NativeMessagingHosts"},
    {"brave", "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    {"vivaldi", "Library/Application Support/Vivaldi/NativeMessagingHosts",
     "Library/Application Support/Vivaldi/NativeMessagingHosts"},
    {"firefox", "Library/Application Support/Mozilla/NativeMessagingHosts",
     "Library/Application Support/Mozilla/NativeMessagingHosts"},
};

struct Install {
  const char* name;
  bool system;
  const char* prefix;  // where the archive's top folder was unpacked, below the sandbox
};

void PrintTo(const Install& install, std::ostream* os) {
  *os << install.name;
}

class MacInstall : public testing::TestWithParam<Install> {
 protected:
  void SetUp() override {
    box = MakeSandbox();
    box.env.platform = Platform::kMacos;
    const Install& install = GetParam();
    host = box.base + "/" + install.prefix + "/bin/orbelin-plugin";
    MakeFolders(box.base + "/" + install.prefix + "/bin");
    WriteFile(host, "#!/bin/sh\n", 0755);
    if (install.system) scope = {"--system", "--root", box.root};
  }
  void TearDown() override { RemoveSandbox(box); }

  std::string Folder(const MacFolders& row) {
    return GetParam().system ? box.root + "/" + row.system : box.home + "/" + row.user;
  }
  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.end(), scope.begin(), scope.end());
    return args;
  }

  Sandbox box;
  std::string host;
  std::vector<std::string> scope;
};

TEST_P(MacInstall, EveryBrowsersFolderNamesTheUnpackedHostThenListAndUnregister) {
  Outcome registered = Register(box, With({"--browser", "every", "--extension-id", kDemoId,
                                           "--extension-id", kFirefoxId, "--host", host}));
  ASSERT_EQ(registered.status, 0) << registered.err;
  for (const MacFolders& row : kMacFolders) {
    Family family = std::string(row.browser) == "firefox" ? Family::kFirefox : Family::kChromium;
    std::string id = family == Family::kFirefox ? kFirefoxId : kDemoId;
    std::string file = Folder(row) + "/" + kManifestFile;
    EXPECT_EQ(ReadFile(file), ManifestText(BuildManifest(family, host, {id}))) << file;
    struct stat st {};
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
  }
  EXPECT_FALSE(Exists(box.home + "/.config")) << "a Linux folder on macOS";
  EXPECT_FALSE(Exists(box.root + "/etc")) << "a Linux folder on macOS";

  Outcome listed = List(box, {"--root", box.root});
  if (!GetParam().system || geteuid() == 0) {
    EXPECT_EQ(listed.status, 0) << listed.out;
  }
  const char* scope_name = GetParam().system ? " (system)" : " (user)";
  for (const MacFolders& row : kMacFolders) {
    std::string line = std::string(row.browser) + scope_name + ": registered " + Folder(row) + "/" +
                       kManifestFile + "\n    host: " + host + "\n";
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\nin:\n" << listed.out;
  }
  // Only root makes a system manifest root's; staged by another user, list says it is not.
  std::string problems = listed.out;
  if (GetParam().system && geteuid() != 0) {
    std::string expected = "    problem: it can be changed by users other than root\n";
    for (size_t at; (at = problems.find(expected)) != std::string::npos;)
      problems.erase(at, expected.size());
  }
  EXPECT_EQ(problems.find("problem"), std::string::npos) << listed.out;

  Outcome removed = Unregister(box, With({"--browser", "every"}));
  EXPECT_EQ(removed.status, 0) << removed.err;
  for (const MacFolders& row : kMacFolders)
    EXPECT_FALSE(Exists(Folder(row) + "/" + kManifestFile)) << row.browser;
  Outcome after = List(box, {"--root", box.root});
  EXPECT_EQ(after.out.find("registered /"), std::string::npos) << after.out;
  for (const MacFolders& row : kMacFolders) {
    std::string line =
        std::string(row.browser) + scope_name + ": not registered (" + Folder(row) + ")\n";
    EXPECT_NE(after.out.find(line), std::string::npos) << line << "\nin:\n" << after.out;
  }
}

// Unpacked for one user into a folder of their own, or for all into /usr/local (staged).
INSTANTIATE_TEST_SUITE_P(
    Unpacked, MacInstall,
    testing::Values(Install{"UserInOwnFolder", false, "home/Applications/orbelin-macos-universal"},
                    Install{"UserInUsrLocal", false, "root/usr/local"},
                    Install{"SystemInUsrLocal", true, "root/usr/local"},
                    Install{"SystemInOpt", true, "root/opt/orbelin"}),
    [](const testing::TestParamInfo<Install>& info) { return std::string(info.param.name); });

}  // namespace
