#include "options.h"

#include "ids.h"

const char* const kUsage =
    "Usage:\n"
    "  orbelin-register register   --extension-id ID [--extension-id ID ...]\n"
    "                              [--browser NAME|all] [--system | --profile DIR]\n"
    "                              [--host PATH] [--root DIR]\n"
    "  orbelin-register unregister [--browser NAME|all] [--system | --profile DIR] [--root DIR]\n"
    "  orbelin-register list       [--profile DIR] [--root DIR]\n"
    "\n"
    "Writes, removes or lists the manifest (com.orbelin.plugin.json) through which a browser\n"
    "finds the Orbelin plugin and lets the named extensions start it.\n"
    "\n"
    "  --extension-id ID  an exact extension id: 32 letters a to p for Chrome, Chromium, Edge,\n"
    "                     Brave and Vivaldi; an add-on id (name@domain or {GUID}) for Firefox\n"
    "  --browser NAME     chrome, chromium, edge, brave, vivaldi, firefox, or all (the default:\n"
    "                     every one that is installed)\n"
    "  --system           for every user of the machine (needs root); the default is your user\n"
    "  --profile DIR      into the user-data directory DIR of a Chromium-family browser started\n"
    "                     with --user-data-dir=DIR\n"
    "  --host PATH        the host executable (default: orbelin-plugin beside this command)\n"
    "  --root DIR         place the system folders below DIR (for building packages)\n"
    "\n"
    "Exit status: 0 done; 1 something could not be done, or list found a manifest that a\n"
    "browser would refuse; 2 a usage error.\n";

namespace {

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
  else
    return false;
  return true;
}

// Rules that concern several options together.
std::string CheckTogether(const Options& options, bool system, bool profile) {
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
    const BrowserInfo* browser = FindBrowser(options.browser);
    if (browser && browser->family == Family::kFirefox)
      return "Firefox reads host manifests only from its own fixed folders, not from a "
             "profile; register for Firefox without --profile";
  }
  return "";
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  if (args.empty()) return Fail("no command given");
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
      options.action = Action::kHelp;
      continue;
    }
    bool takes_value = arg == "--browser" || arg == "--profile" || arg == "--extension-id" ||
                       arg == "--host" || arg == "--root";
    if (!takes_value) return Fail("unknown option \"" + arg + "\"");
    if (i + 1 >= args.size()) return Fail(arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "--browser") {
      if (value != "all" && !FindBrowser(value))
        return Fail("unknown browser \"" + value +
                    "\"; known: chrome, chromium, edge, brave, vivaldi, firefox, all");
      options.browser = value;
    } else if (arg == "--profile") {
      if (value.empty()) return Fail("--profile needs a folder");
      profile = true;
      options.profile = value;
    } else if (arg == "--extension-id") {
      ClassifiedId id = ClassifyId(value);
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
  if (options.action == Action::kHelp) {
    parsed.ok = true;
    return parsed;
  }
  std::string error = CheckTogether(options, system, profile);
  if (!error.empty()) return Fail(error);
  options.scope = profile ? Scope::kProfile : system ? Scope::kSystem : Scope::kUser;
  parsed.ok = true;
  return parsed;
}
