/*
 * Holds the fixed browser table, turns a row, a scope and an Env into the manifest folder's path,
 * and guesses whether a browser is installed. The paths are built by string work alone, so a
 * folder need not exist to be named; only the install check looks at the file system. That check
 * starts from the same user path that ManifestFolder returns, so a changed table row changes both.
 * Platform, home, root and PATH all come from the Env passed in.
 */
#include "browsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

// One row per browser. Chrome, Chromium, Edge and Firefox use the folders their makers document.
// Brave and Vivaldi keep user manifests in their own profile folders; system-wide on Linux they
// read Chrome's folder, so a system registration for them serves Chrome too.
// clang-format off
const std::vector<BrowserInfo> kBrowsers = {
    {"chrome", Family::kChromium,
     ".config/google-chrome/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts",
     "Library/Application Support/Google/Chrome/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts",
     {"google-chrome", "google-chrome-stable"}, "Google Chrome.app"},
    {"chromium", Family::kChromium,
     ".config/chromium/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts",
     "Library/Application Support/Chromium/NativeMessagingHosts",
     "/Library/Application Support/Chromium/NativeMessagingHosts",
     {"chromium", "chromium-browser"}, "Chromium.app"},
    {"edge", Family::kChromium,
     ".config/microsoft-edge/NativeMessagingHosts",
     "/etc/opt/edge/native-messaging-hosts",
     "Library/Application Support/Microsoft Edge/NativeMessagingHosts",
     "/Library/Microsoft/Edge/NativeMessagingHosts",
     {"microsoft-edge", "microsoft-edge-stable"}, "Microsoft Edge.app"},
    {"brave", Family::kChromium,
     ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts",
     "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     {"brave-browser", "brave"}, "Brave Browser.app"},
    {"vivaldi", Family::kChromium,
     ".config/vivaldi/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts",
     "Library/Application Support/Vivaldi/NativeMessagingHosts",
     "/Library/Application Support/Vivaldi/NativeMessagingHosts",
     {"vivaldi", "vivaldi-stable"}, "Vivaldi.app"},
    {"firefox", Family::kFirefox,
     ".mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts",
     "Library/Application Support/Mozilla/NativeMessagingHosts",
     "/Library/Application Support/Mozilla/NativeMessagingHosts",
     {"firefox", "firefox-esr"}, "Firefox.app"},
};
// clang-format on

std::string Join(const std::string& base, const std::string& rest) {
  // Puts exactly one slash between the parts when `rest` has none in front: "/" and "etc" give
  // "/etc", "/home/u" and "x" give "/home/u/x". An empty base counts as the root folder.
  if (base.empty() || base.back() != '/') return base + "/" + rest;
  return base + rest;
}

// Hangs an absolute table path under another root. The leading slashes go first, so root "/tmp/r"
// and "/etc/chromium" give "/tmp/r/etc/chromium", while root "/" gives the path back unchanged.
std::string Below(const std::string& root, const char* absolute) {
  std::string rest = absolute;
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return Join(root, rest);
}

// stat follows links, so a link to a folder counts as one; a failed stat counts as no folder.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OnPath(const char* command, const std::string& path_var) {
  std::istringstream dirs(path_var);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;  // an empty entry would mean the working folder: not trusted
    std::string candidate = Join(dir, command);
    struct stat st;
    // The regular-file test is needed because folders usually carry execute bits too and would
    // pass access alone.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // Without the slash == 0 case, "/a" would give an empty string instead of "/".
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const std::vector<BrowserInfo>& Browsers() {
  return kBrowsers;
}

// The match is exact, case included. The pointer leads into the static table, so a caller may keep
// it and must not free it.
const BrowserInfo* FindBrowser(const std::string& name) {
  for (const BrowserInfo& browser : kBrowsers)
    if (name == browser.name) return &browser;
  return nullptr;
}

std::string ManifestFolder(const BrowserInfo& browser, Scope scope, const Env& env) {
  bool mac = env.platform == Platform::kMacos;
  // env.root moves only the system folders; the user folders hang on env.home. A scope other than
  // kSystem gets the user folder, so a profile's folder has to come from ProfileManifestFolder
  // instead.
  if (scope == Scope::kSystem)
    return Below(env.root, mac ? browser.macos_system : browser.linux_system);
  return Join(env.home, mac ? browser.macos_user : browser.linux_user);
}

std::string ProfileManifestFolder(const std::string& profile) {
  return Join(profile, "NativeMessagingHosts");
}

bool IsInstalled(const BrowserInfo& browser, const Env& env) {
  // Looks at the parent, such as ~/.config/chromium, because the manifest folder inside it may not
  // have been made yet. This runs on both platforms and before the slower search through PATH.
  if (IsDirectory(Parent(ManifestFolder(browser, Scope::kUser, env)))) return true;
  if (env.platform == Platform::kMacos) {
    return IsDirectory(
               Below(env.root, (std::string("/Applications/") + browser.macos_app).c_str())) ||
           IsDirectory(Join(env.home, std::string("Applications/") + browser.macos_app));
  }
  for (const char* command : browser.linux_commands)
    if (OnPath(command, env.path)) return true;
  return false;
}

Platform BuildPlatform() {
#ifdef __APPLE__
  // Fixed when compiling. The other functions here ask env.platform instead, so one build can work
  // out the folders of both platforms.
  return Platform::kMacos;
#else
  return Platform::kLinux;
#endif
}
