// Which manifest folders a command acts on: one per browser and scope, or one profile folder.
#ifndef ORBELIN_REGISTER_TARGETS_H
#define ORBELIN_REGISTER_TARGETS_H

#include <string>
#include <vector>

#include "browsers.h"
#include "options.h"
#include "safe_fs.h"

struct Target {
  const BrowserInfo* browser;  // for a profile: the browser named, or Chromium
  Scope scope;
  std::string folder;  // absolute, for messages and for spotting folders that browsers share
  FolderSpec where;    // how to open it safely
};

// The target of `browser` in `scope`. `profile` is used with Scope::kProfile only; `create`
// says whether missing folders are to be made.
Target MakeTarget(const BrowserInfo& browser, Scope scope, const std::string& profile,
                  const Env& env, bool create);

// The browsers `choice` selects, in the table's order: those named, every one for "every", and
// for "all" the installed ones (every one when not `installed_only`).
std::vector<const BrowserInfo*> SelectBrowsers(const BrowserChoice& choice, const Env& env,
                                               bool installed_only);
// Whether `browser` was named itself, not only taken in by "all" or "every".
bool Named(const BrowserChoice& choice, const BrowserInfo& browser);
// The browser whose manifest format a --profile folder gets: the first named, or Chromium.
const BrowserInfo& ProfileBrowser(const BrowserChoice& choice);

// "chromium (user)", "chrome (system)", "chromium (profile)".
std::string Label(const Target& target);

#endif  // ORBELIN_REGISTER_TARGETS_H
