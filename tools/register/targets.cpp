#include "targets.h"

#include <algorithm>

#include "user_folder.h"

Target MakeTarget(const BrowserInfo& browser, Scope scope, const std::string& profile,
                  const Env& env, bool create) {
  Target target{&browser, scope, "", {}};
  FolderSpec& where = target.where;
  where.create = create;
  where.user = scope != Scope::kSystem;
  where.uid = env.uid;
  if (scope == Scope::kProfile) {
    // The profile folder itself must exist: a mistyped one is not silently made.
    target.folder = ProfileManifestFolder(profile);
    where.trusted = profile;
    where.below = {"NativeMessagingHosts"};
  } else if (scope == Scope::kSystem) {
    target.folder = ManifestFolder(browser, scope, env);
    where.trusted = env.root;
    where.below = PathComponents(env.platform == Platform::kMacos ? browser.macos_system
                                                                  : browser.linux_system);
    where.system = true;
  } else {
    // The browser's own folder in the home folder may be a link of the user's (dotfiles kept
    // elsewhere in the home); only the manifest folder inside it is never followed, and nothing
    // outside the home is written.
    target.folder = ManifestFolder(browser, scope, env);
    size_t slash = target.folder.find_last_of('/');
    where.trusted = target.folder.substr(0, slash);
    where.create_trusted = create;
    where.home = env.home;
    where.below = {target.folder.substr(slash + 1)};
  }
  return target;
}

std::vector<const BrowserInfo*> SelectBrowsers(const BrowserChoice& choice, const Env& env,
                                               bool installed_only) {
  std::vector<const BrowserInfo*> selected;
  for (const BrowserInfo& browser : Browsers()) {
    // With installed_only false, "all" takes in the whole table without asking IsInstalled.
    bool all = choice.installed && (!installed_only || IsInstalled(browser, env));
    // One pass over the table with a single test for each browser, so one that is both named and
    // installed is selected once.
    if (choice.every || all || Named(choice, browser)) selected.push_back(&browser);
  }
  return selected;
}

bool Named(const BrowserChoice& choice, const BrowserInfo& browser) {
  return std::find(choice.named.begin(), choice.named.end(), browser.name) != choice.named.end();
}

const BrowserInfo& ProfileBrowser(const BrowserChoice& choice) {
  // The dereference relies on named holding only names of the browser table, as ParseOptions
  // ensures.
  return *FindBrowser(choice.named.empty() ? "chromium" : choice.named.front());
}

std::string Label(const Target& target) {
  const char* scope = target.scope == Scope::kUser     ? "user"
                      : target.scope == Scope::kSystem ? "system"
                                                       : "profile";
  return std::string(target.browser->name) + " (" + scope + ")";
}
