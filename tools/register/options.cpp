/*
 * Turns the argument list into either a checked Options value or one error sentence. The first
 * word picks the action, then a single pass over the rest fills in the fields and checks values as
 * they are met. Rules that join several options wait until that pass is over, because options may
 * come in any order. The default browser choice and the scope are settled at the end for the same
 * reason.
 */
#include "options.h"

#include <algorithm>

#include "ids.h"

const char* const kUsage =
    "Usage:\n"
    "  orbelin-register register   --extension-id ID [--extension-id ID ...]\n"
    "                              [--browser NAMES] [--system | --profile DIR]\n"
    "                              [--host PATH] [--root DIR]\n"
    "  orbelin-register unregister [--browser NAMES] [--system | --profile DIR] [--root DIR]\n"
    "  orbelin-register list       [--profile DIR] [--root DIR]\n"
    "  orbelin-register --version\n"
    "\n"
    "Writes, removes or lists the manifest (com.orbelin.plugin.json) through which a browser\n"
    "finds the Orbelin plugin and lets the named extensions start it.\n"
    "\n"
    "  --extension-id ID  an exact extension id: 32 letters a to p for Chrome, Chromium, Edge,\n"
    "                     Brave and Vivaldi; an add-on id (name@domain or {GUID}) for Firefox\n"
    "  --browser NAMES    chrome, chromium, edge, brave, vivaldi, firefox, all or every; repeat\n"
    "                     it or give a comma list (--browser chrome,firefox). all, the default,\n"
    "                     means only the browsers installed now; every means every browser of\n"
    "                     this list, installed or not (to register an image before its browser\n"
    "                     is installed). unregister looks at every browser for either\n"
    "  --system           for every user of the machine (needs root); the default is your user\n"
    "  --profile DIR      into the user-data directory DIR of a Chromium-family browser started\n"
    "                     with --user-data-dir=DIR\n"
    "  --host PATH        the host executable (default: orbelin-plugin beside this command)\n"
    "  --root DIR         place the system folders below DIR (for building packages)\n"
    "\n"
    "Exit status: 0 done; 1 something could not be done, or list found a manifest that a\n"
    "browser would refuse; 2 a usage error.\n";

const char* const kVersionLine = "orbelin-register " ORBELIN_VERSION "\n";

namespace {

// Starts from a fresh result, so ok stays false and the options parsed before the error are not
// handed back half filled.
ParsedOptions Fail(const std::string& error) {
  ParsedOptions parsed;
  parsed.error = error;
  return parsed;
}

bool TakeAction(const std::string& word, Action& action) {
  if (word == "register")
    action = Action::kRegister;
  else if (word == "unregister")
    action = Action::kUnregister;
  else if (word == "list")
    action = Action::kList;
  else if (word == "--help" || word == "-h" || word == "help")
    action = Action::kHelp;
  else if (word == "--version")
    action = Action::kVersion;
  else
    return false;
  return true;
}

// Rules that concern several options together.
std::string CheckTogether(const Options& options, bool system, bool profile) {
  // The first broken rule is the one reported. An empty string means that no rule is broken.
  if (system && profile) return "--system and --profile exclude each other";
  bool has_ids = !options.chromium_ids.empty() || !options.firefox_ids.empty();
  if (options.action == Action::kRegister && !has_ids)
    return "register needs at least one --extension-id";
  if (options.action != Action::kRegister && has_ids) return "--extension-id is only for register";
  if (options.action != Action::kRegister && !options.host.empty())
    return "--host is only for register";
  if (options.action == Action::kList && system)
    return "list shows the user and the system folders without --system";
  if (profile) {
    // TakeBrowsers lets only names that FindBrowser knows into named, so the pointer can be used
    // here unchecked. Firefox taken in through "all" or "every" does not trip this rule; only
    // naming it does.
    for (const std::string& name : options.browsers.named)
      if (FindBrowser(name)->family == Family::kFirefox)
        return "Firefox reads host manifests only from its own fixed folders, not from a "
               "profile; register for Firefox without --profile";
  }
  return "";
}

// Adds one --browser value: a name, "all", "every", or a comma list of them.
std::string TakeBrowsers(const std::string& value, BrowserChoice& choice) {
  // Names before a bad one have already been added to choice when the error is returned;
  // ParseOptions then drops the whole result. For "chrome,firefox" the first comma is at 6, giving
  // "chrome"; start becomes 7, no further comma is found, and the rest, "firefox", is the last
  // name.
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string name = value.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name == "all") {
      choice.installed = true;
    } else if (name == "every") {
      choice.every = true;
    } else if (FindBrowser(name)) {
      // Repeating --browser adds to the same choice, so a name may come back in a later value; it
      // keeps its first place.
      if (std::find(choice.named.begin(), choice.named.end(), name) == choice.named.end())
        choice.named.push_back(name);
    } else {
      return "unknown browser \"" + name +
             "\"; known: chrome, chromium, edge, brave, vivaldi, firefox, all, every";
    }
    if (comma == std::string::npos) return "";
    start = comma + 1;
  }
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  if (args.empty()) return Fail("no command given");
  // The action must come first: an option placed before it is taken for an unknown command, apart
  // from the help and version words that TakeAction knows.
  if (!TakeAction(args[0], options.action)) return Fail("unknown command \"" + args[0] + "\"");
  bool system = false;
  bool profile = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--system") {
      system = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later in the line is still reported. When both
      // --help and --version are given, the last one decides the action.
      options.action = Action::kHelp;
      continue;
    }
    if (arg == "--version") {
      options.action = Action::kVersion;
      continue;
    }
    bool takes_value = arg == "--browser" || arg == "--profile" || arg == "--extension-id" ||
                       arg == "--host" || arg == "--root";
    if (!takes_value) return Fail("unknown option \"" + arg + "\"");
    if (i + 1 >= args.size()) return Fail(arg + " needs a value");
    // Steps i onto the value, so the loop does not read it again as an option. The check above
    // keeps this index in range.
    const std::string& value = args[++i];
    if (arg == "--browser") {
      std::string error = TakeBrowsers(value, options.browsers);
      if (!error.empty()) return Fail(error);
    } else if (arg == "--profile") {
      if (value.empty()) return Fail("--profile needs a folder");
      // Only noted here: the scope depends on --system too, which may still follow. A second
      // --profile replaces the folder of the first.
      profile = true;
      options.profile = value;
    } else if (arg == "--extension-id") {
      ClassifiedId id = ClassifyId(value);
      // One malformed id rejects the whole command, so the two lists hold only ids that ClassifyId
      // accepted.
      if (!id.ok) return Fail(id.error);
      (id.family == Family::kChromium ? options.chromium_ids : options.firefox_ids)
          .push_back(value);
    } else if (arg == "--host") {
      options.host = value;
    } else {
      if (value.empty() || value.front() != '/') return Fail("--root needs an absolute folder");
      options.root = value;
    }
  }
  // Returning before the joint rules lets "register --help" succeed although it names no extension
  // id.
  if (options.action == Action::kHelp || options.action == Action::kVersion) {
    parsed.ok = true;
    return parsed;
  }
  BrowserChoice& browsers = options.browsers;
  // Must come after the loop, when it is known that no browser was chosen. "--browser chrome"
  // leaves installed false, so the command is not widened to the other installed browsers.
  if (browsers.named.empty() && !browsers.every) browsers.installed = true;
  std::string error = CheckTogether(options, system, profile);
  if (!error.empty()) return Fail(error);
  // CheckTogether has already refused --system with --profile, so the order of these two tests
  // hides no conflict.
  options.scope = profile ? Scope::kProfile : system ? Scope::kSystem : Scope::kUser;
  parsed.ok = true;
  return parsed;
}
