// The registration command's command line.
#ifndef ORBELIN_REGISTER_OPTIONS_H
#define ORBELIN_REGISTER_OPTIONS_H

#include <string>
#include <vector>

#include "browsers.h"

enum class Action { kRegister, kUnregister, kList, kHelp };

struct Options {
  Action action = Action::kHelp;
  std::string browser = "all";  // a name of the browser table, or "all"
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

#endif  // ORBELIN_REGISTER_OPTIONS_H
