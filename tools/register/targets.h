// Which manifest folders a command acts on: one per browser and scope, or one profile folder.
#ifndef ORBELIN_REGISTER_TARGETS_H
#define ORBELIN_REGISTER_TARGETS_H

#include <string>
#include <vector>

#include "browsers.h"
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

// The browsers that `name` selects: one, or for "all" every browser of the table, or only the
// installed ones when `installed_only`.
std::vector<const BrowserInfo*> SelectBrowsers(const std::string& name, const Env& env,
                                               bool installed_only);

// "chromium (user)", "chrome (system)", "chromium (profile)".
std::string Label(const Target& target);

#endif  // ORBELIN_REGISTER_TARGETS_H
