// The browsers the registration command knows, and where each one looks for native-messaging
// host manifests: per user, for the whole system, on Linux and on macOS.
#ifndef ORBELIN_REGISTER_BROWSERS_H
#define ORBELIN_REGISTER_BROWSERS_H

#include <sys/types.h>

#include <string>
#include <vector>

// Two manifest formats: the Chromium family names extensions by origin ("allowed_origins"),
// Firefox by add-on id ("allowed_extensions").
enum class Family { kChromium, kFirefox };
enum class Platform { kLinux, kMacos };
enum class Scope { kUser, kSystem, kProfile };

struct BrowserInfo {
  const char* name;  // as given to --browser
  Family family;
  // User folders are relative to the home folder; system folders are absolute.
  const char* linux_user;
  const char* linux_system;
  const char* macos_user;
  const char* macos_system;
  // How to tell that the browser is installed: a command on PATH (Linux) or an application
  // bundle in /Applications or ~/Applications (macOS).
  std::vector<const char*> linux_commands;
  const char* macos_app;
};

// Everything the command reads from its surroundings, so that tests can point it at a temporary
// home and a temporary root instead of the real system.
struct Env {
  Platform platform;
  std::string home;        // HOME
  std::string root = "/";  // the system folders are looked up below this
  std::string path;        // PATH, for the installed-browser check
  bool is_root = false;    // effective uid 0: system files are then made root-owned
#ifndef _WIN32    // Windows folders are the user's by their access lists, not by an owner id
  uid_t uid = 0;  // effective uid: the user whose folders must be theirs alone
#endif
};

const std::vector<BrowserInfo>& Browsers();
// Null when `name` is no browser of the table.
const BrowserInfo* FindBrowser(const std::string& name);

// The manifest folder of `browser` for `scope` (kUser or kSystem) on env.platform, as an
// absolute path; system folders are placed below env.root.
std::string ManifestFolder(const BrowserInfo& browser, Scope scope, const Env& env);
// The folder inside a user-data directory given with --profile.
std::string ProfileManifestFolder(const std::string& profile);

// Whether the browser seems installed: its command on PATH or its application bundle, or (for
// user scope) its own folder in the home folder.
bool IsInstalled(const BrowserInfo& browser, const Env& env);

// The platform this command was built for.
Platform BuildPlatform();

#endif  // ORBELIN_REGISTER_BROWSERS_H
