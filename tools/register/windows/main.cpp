// orbelin-register on Windows: writes, removes and lists the registry keys and manifests through
// which the browsers find the Orbelin plugin.
#include <iostream>

#include "commands.h"
#include "options.h"

namespace {

// The Windows form of the usage: the registry in place of folders, no --profile or --root, and
// no root to be.
const char* const kWindowsUsage =
    "Usage:\n"
    "  orbelin-register register   --extension-id ID [--extension-id ID ...]\n"
    "                              [--browser NAMES] [--system] [--host PATH]\n"
    "  orbelin-register unregister [--browser NAMES] [--system]\n"
    "  orbelin-register list\n"
    "  orbelin-register --version\n"
    "\n"
    "Sets, removes or lists the registry keys through which a browser finds the Orbelin plugin,\n"
    "and the manifests they name (com.orbelin.plugin.chromium.json, ...firefox.json), which let\n"
    "the named extensions start it.\n"
    "\n"
    "  --extension-id ID  an exact extension id: 32 letters a to p for Chrome, Chromium, Edge,\n"
    "                     Brave and Vivaldi; an add-on id (name@domain or {GUID}) for Firefox\n"
    "  --browser NAMES    chrome, chromium, edge, brave, vivaldi, firefox, all or every; repeat\n"
    "                     it or give a comma list (--browser chrome,firefox). all, the default,\n"
    "                     and every both mean every browser of this list, installed or not: a\n"
    "                     key no browser reads does nothing, and a browser installed later\n"
    "                     finds it\n"
    "  --system           for every user of the machine: keys in HKEY_LOCAL_MACHINE, manifests\n"
    "                     beside the host (from an administrator's prompt); the default is your\n"
    "                     user: HKEY_CURRENT_USER, manifests in %LOCALAPPDATA%\\Orbelin\n"
    "  --host PATH        the host executable (default: orbelin-plugin.exe beside this command)\n"
    "\n"
    "unregister removes the keys, the manifests no key names any more, and the keys and folder\n"
    "that register made once they are empty.\n"
    "\n"
    "Exit status: 0 done; 1 something could not be done, or list found a key whose manifest or\n"
    "host is missing; 2 a usage error.\n";

}  // namespace

// Parses the command line, refuses what has no meaning on Windows, and hands the rest to one
// command, whose return value becomes the exit status. Usage errors end here with status 2, before
// any key or file is touched.
int main(int argc, char** argv) {
  // argv[0] is the program's own name and is left out; with no arguments the list is empty.
  ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  std::string error = parsed.error;
  // A Windows browser reads the registry alone: a profile folder or a root changes nothing.
  if (parsed.ok && parsed.options.scope == Scope::kProfile) {
    // Set only when parsing went well, so the parser's own message is never replaced. If a profile
    // and a root are both given, the profile message is the one shown.
    error = "--profile is not used on Windows: every profile of a browser reads the same keys";
  } else if (parsed.ok && !parsed.options.root.empty()) {
    error = "--root is not used on Windows";
  }
  // The text decides here, not `ok`, because the two refusals above leave `ok` true.
  if (!error.empty()) {
    std::cerr << "orbelin-register: " << error
              << "\n(orbelin-register --help shows how to use it)\n";
    return 2;
  }
  const Options& options = parsed.options;
  switch (options.action) {
    // Help and the version go to standard output and return 0, since they were asked for; the hint
    // after a usage error goes to standard error.
    case Action::kHelp:
      std::cout << kWindowsUsage;
      return 0;
    case Action::kVersion:
      std::cout << kVersionLine;
      return 0;
    case Action::kRegister:
      return RunWindowsRegister(options, std::cout, std::cerr);
    case Action::kUnregister:
      return RunWindowsUnregister(options, std::cout, std::cerr);
    // Any action without a case of its own ends up here. The list command gets no options because
    // it covers both scopes and the whole browser table.
    default:
      return RunWindowsList(std::cout, std::cerr);
  }
}
