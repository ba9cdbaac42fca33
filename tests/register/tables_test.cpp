// The manifest's content and the folder table: where each browser looks, on Linux and macOS.
#include <gtest/gtest.h>

#include "browsers.h"
#include "manifest.h"

namespace {

// Three ids go in, the third repeating the first, and two origins must come out, in order of first
// appearance.
TEST(Manifest, ChromiumFormListsOriginsOnceEach) {
  nlohmann::json manifest =
      BuildManifest(Family::kChromium, "/usr/bin/orbelin-plugin",
                    {"kliinmakdjiljcjiijpnfdmimailljih", "abcdefghijklmnopabcdefghijklmnop",
                     "kliinmakdjiljcjiijpnfdmimailljih"});
  EXPECT_EQ(manifest, nlohmann::json::parse(R"({
    "name": "com.orbelin.plugin",
    "description": "Orbelin plugin: USB payment-card readers for web pages",
    "path": "/usr/bin/orbelin-plugin",
    "type": "stdio",
    "allowed_origins": ["chrome-extension://kliinmakdjiljcjiijpnfdmimailljih/",
                        "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})"));
}

// Add-on ids are listed exactly as given, without scheme or slash, and under a key of their own.
TEST(Manifest, FirefoxFormListsAddOnIds) {
  nlohmann::json manifest =
      BuildManifest(Family::kFirefox, "/opt/o/orbelin-plugin", {"demo@orbelin.example"});
  EXPECT_EQ(manifest["allowed_extensions"], nlohmann::json::array({"demo@orbelin.example"}));
  // Uses contains() because operator[] on a non-const json would insert the missing key as null.
  EXPECT_FALSE(manifest.contains("allowed_origins"));
  EXPECT_EQ(manifest["type"], "stdio");
}

TEST(Manifest, TextIsStableAndEndsInANewline) {
  nlohmann::json manifest =
      BuildManifest(Family::kChromium, "/h", {"kliinmakdjiljcjiijpnfdmimailljih"});
  std::string text = ManifestText(manifest);
  // Parsing the text and writing it again must give the same bytes; the final newline is mere
  // whitespace to the parser.
  EXPECT_EQ(text, ManifestText(nlohmann::json::parse(text)));
  // back() needs a non-empty string: parse() above would already have thrown on empty text.
  EXPECT_EQ(text.back(), '\n');
}

// One row of the table: the name given to FindBrowser, the two choices that select a folder, and
// the exact path expected.
struct FolderCase {
  const char* browser;
  Platform platform;
  Scope scope;
  const char* folder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FolderCase's namespace.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.folder;
}

class Folders : public testing::TestWithParam<FolderCase> {};

TEST_P(Folders, AreTheBrowsersOwn) {
  const FolderCase& c = GetParam();
  // The two roots differ so that a mixed-up scope shows: user rows begin with /home/u, system rows
  // with /stage. Chrome on Linux, system scope, gives /stage +
  // /etc/opt/chrome/native-messaging-hosts.
  Env env{c.platform, "/home/u", "/stage", "", false};
  const BrowserInfo* browser = FindBrowser(c.browser);
  // Has to be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(ManifestFolder(*browser, c.scope, env), c.folder);
}

// The last path component is easy to get wrong. On Linux the Chromium family uses
// NativeMessagingHosts for a user but native-messaging-hosts for the system, while Firefox uses
// the hyphenated form for both; the macOS rows all use NativeMessagingHosts.
INSTANTIATE_TEST_SUITE_P(
    Table, Folders,
    testing::Values(FolderCase{"chrome", Platform::kLinux, Scope::kUser,
                               "/home/u/.config/google-chrome/NativeMessagingHosts"},
                    FolderCase{"chrome", Platform::kLinux, Scope::kSystem,
                               "/stage/etc/opt/chrome/native-messaging-hosts"},
                    FolderCase{"chromium", Platform::kLinux, Scope::kUser,
                               "/home/u/.config/chromium/NativeMessagingHosts"},
                    FolderCase{"chromium", Platform::kLinux, Scope::kSystem,
                               "/stage/etc/chromium/native-messaging-hosts"},
                    FolderCase{"edge", Platform::kLinux, Scope::kSystem,
                               "/stage/etc/opt/edge/native-messaging-hosts"},
                    FolderCase{"brave", Platform::kLinux, Scope::kUser,
                               "/home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                    FolderCase{"vivaldi", Platform::kLinux, Scope::kUser,
                               "/home/u/.config/vivaldi/NativeMessagingHosts"},
                    FolderCase{"firefox", Platform::kLinux, Scope::kUser,
                               "/home/u/.mozilla/native-messaging-hosts"},
                    FolderCase{"firefox", Platform::kLinux, Scope::kSystem,
                               "/stage/usr/lib/mozilla/native-messaging-hosts"},
                    FolderCase{
                        "chrome", Platform::kMacos, Scope::kUser,
                        "/home/u/Library/Application Support/Google/Chrome/NativeMessagingHosts"},
                    FolderCase{"chrome", Platform::kMacos, Scope::kSystem,
                               "/stage/Library/Google/Chrome/NativeMessagingHosts"},
                    FolderCase{"edge", Platform::kMacos, Scope::kSystem,
                               "/stage/Library/Microsoft/Edge/NativeMessagingHosts"},
                    FolderCase{"firefox", Platform::kMacos, Scope::kUser,
                               "/home/u/Library/Application Support/Mozilla/NativeMessagingHosts"}),
    [](const testing::TestParamInfo<FolderCase>& info) {
      // Builds names such as chrome_Linux_User. GoogleTest accepts only letters, digits and
      // underscores here and rejects duplicates, so a browser may have one row per platform and
      // scope.
      const FolderCase& c = info.param;
      return std::string(c.browser) + (c.platform == Platform::kLinux ? "_Linux" : "_Macos") +
             (c.scope == Scope::kUser ? "_User" : "_System");
    });

TEST(Folders, ProfileFolderIsInsideTheUserDataDirectory) {
  EXPECT_EQ(ProfileManifestFolder("/tmp/p"), "/tmp/p/NativeMessagingHosts");
  // A trailing slash on the directory must not be doubled in the result.
  EXPECT_EQ(ProfileManifestFolder("/tmp/p/"), "/tmp/p/NativeMessagingHosts");
}

}  // namespace
