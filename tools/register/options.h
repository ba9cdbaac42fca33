// The registration command's command line.
#ifndef ORBELIN_REGISTER_OPTIONS_H
#define ORBELIN_REGISTER_OPTIONS_H

#include <string>
#include <vector>

#include "browsers.h"

enum class Action { kRegister, kUnregister, kList, kHelp, kVersion };

// What --browser selects, given once or more, each time one name or a comma list: the browsers
// named, plus every installed one for "all" or every known one for "every" (so that an image can
// be registered before its browser is installed). Without --browser: "all".
struct BrowserChoice {
  std::vector<std::string> named;  // names of the browser table, each once, in the order given
  bool installed = false;          // "all"
  bool every = false;              // "every"
};

struct Options {
  Action action = Action::kHelp;
  BrowserChoice browsers;
  Scope scope = Scope::kUser;
  std::string profile;                    // with Scope::kProfile
  std::vector<std::string> chromium_ids;  // checked, in the order given
  std::vector<std::string> firefox_ids;
  std::string host;  // empty: orbelin-plugin beside this command
  std::string root;  // empty: the real root
};

struct ParsedOptions {
  bool ok = false;
  Options options;
  std::string error;
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;
// "orbelin-register 10.0.2.0".
extern const char* const kVersionLine;

#endif  // ORBELIN_REGISTER_OPTIONS_H
