// orbelin-register: writes, removes and lists the browsers' manifests for the Orbelin plugin.
#include <stdlib.h>
#include <unistd.h>

#include <iostream>

#include "commands.h"
#include "options.h"

namespace {

// An unset variable becomes an empty string, since building a std::string from null is undefined.
std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::cerr << "orbelin-register: " << parsed.error
              << "\n(orbelin-register --help shows how to use it)\n";
    return 2;
  }
  const Options& options = parsed.options;
  // Help and version are answered before the environment is read, so they work without a HOME.
  if (options.action == Action::kHelp) {
    std::cout << kUsage;
    return 0;
  }
  if (options.action == Action::kVersion) {
    std::cout << kVersionLine;
    return 0;
  }
  Env env;
  env.platform = BuildPlatform();
  env.home = Variable("HOME");
  env.path = Variable("PATH");
  env.is_root = geteuid() == 0;
  env.uid = geteuid();
  // Without --root the default "/" stays in place.
  if (!options.root.empty()) env.root = options.root;
  // Only user scope and the list stop here, as both build paths below the home folder; the list
  // shows user folders in whatever scope. System and profile runs go on.
  if (env.home.empty() || env.home.front() != '/') {
    if (options.scope == Scope::kUser || options.action == Action::kList) {
      std::cerr << "orbelin-register: HOME is not set to an absolute folder\n";
      return 1;
    }
  }
  switch (options.action) {
    case Action::kRegister:
      return RunRegister(options, env, std::cout, std::cerr);
    case Action::kUnregister:
      return RunUnregister(options, env, std::cout, std::cerr);
    // Help and version have returned above, so what is left for this branch is the list.
    default:
      return RunList(options, env, std::cout, std::cerr);
  }
}
