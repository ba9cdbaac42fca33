// orbelin-register on Windows: writes, removes and lists the registry keys and manifests through
// which the browsers find the Orbelin plugin.
#include <iostream>

#include "commands.h"
#include "options.h"

int main(int argc, char** argv) {
  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  std::string error = parsed.error;
  // A Windows browser reads the registry alone: a profile folder or a root changes nothing.
  if (parsed.ok && parsed.options.scope == Scope::kProfile) {
    error = "--profile is not used on Windows: every profile of a browser reads the same keys";
  } else if (parsed.ok && !parsed.options.root.empty()) {
    error = "--root is not used on Windows";
  }
  if (!error.empty()) {
    std::cerr << "orbelin-register: " << error
              << "\n(orbelin-register --help shows how to use it)\n";
    return 2;
  }
  const Options& options = parsed.options;
  switch (options.action) {
    case Action::kHelp:
      std::cout << kUsage;
      return 0;
    case Action::kRegister:
      return RunWindowsRegister(options, std::cout, std::cerr);
    case Action::kUnregister:
      return RunWindowsUnregister(options, std::cout, std::cerr);
    default:
      return RunWindowsList(std::cout, std::cerr);
  }
}
