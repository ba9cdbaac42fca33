// The list command: what each browser would find in each of its folders.
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "commands.h"
#include "host_path.h"
#include "manifest.h"
#include "targets.h"

namespace {

std::vector<std::string> Allowed(const nlohmann::json& manifest, Family family) {
  std::vector<std::string> allowed;
  const char* key = family == Family::kChromium ? "allowed_origins" : "allowed_extensions";
  // contains is false for anything but an object, so this takes any parsed JSON. It also has to
  // come before the const operator[], which must not be used with a missing key. Items that are
  // not strings are left out.
  if (manifest.contains(key) && manifest[key].is_array())
    for (const nlohmann::json& item : manifest[key])
      if (item.is_string()) allowed.push_back(item.get<std::string>());
  return allowed;
}

// What would make the browser refuse the manifest, or make it unsafe to keep.
std::vector<std::string> Problems(const nlohmann::json& manifest, const Entry& entry,
                                  const Target& target, const Env& env) {
  std::vector<std::string> problems;
  // Must come first: value() throws when called on anything but an object.
  if (!manifest.is_object()) return {"not a JSON object"};
  // Reading the field as JSON with a null default makes a missing or wrongly typed one simply
  // unequal; asking for a string would throw on a number.
  if (manifest.value("name", nlohmann::json()) != kHostName)
    problems.push_back(std::string("its \"name\" is not \"") + kHostName + "\"");
  if (manifest.value("type", nlohmann::json()) != "stdio")
    problems.push_back("its \"type\" is not \"stdio\"");
  if (Allowed(manifest, target.browser->family).empty())
    problems.push_back("it lets no extension in");
  bool system = target.scope == Scope::kSystem;
  // Mode 0664 is reported for its group write bit, and so is an owner other than uid 0, whoever
  // runs the command. User and profile manifests are not held to this.
  if (system && ((entry.st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || entry.st.st_uid != 0))
    problems.push_back("it can be changed by users other than root");
  nlohmann::json path = manifest.value("path", nlohmann::json());
  // is_string has to be tested before get, which throws on another type. A relative path stops
  // here, because HostProblem would look it up from this command's own working folder.
  if (!path.is_string() || path.get<std::string>().empty() || path.get<std::string>()[0] != '/') {
    problems.push_back("its \"path\" is not an absolute path");
  } else if (std::optional<std::string> host =
                 HostProblem(path.get<std::string>(), system, env.is_root)) {
    problems.push_back(*host);
  }
  return problems;
}

// Repeats the tests on type and form because it is called for any manifest that parsed, even one
// that Problems refused as no object.
bool HostMissing(const nlohmann::json& manifest) {
  if (!manifest.is_object() || !manifest.contains("path") || !manifest["path"].is_string())
    return false;
  const std::string path = manifest["path"].get<std::string>();
  struct stat st;
  // Only ENOENT counts as missing; a host behind a folder that may not be searched gives another
  // error and no extra line.
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Shows one folder; false when a manifest there has a problem.
bool ShowOne(const Target& target, const Env& env, std::ostream& out) {
  std::string error;
  bool missing = false;
  Fd folder = OpenFolder(target.where, env.is_root, error, &missing);
  if (folder.fd < 0) {
    if (missing)
      out << Label(target) << ": not registered (" << target.folder << ")\n";
    else
      out << Label(target) << ": cannot look: " << error << "\n";
    // A missing folder means nothing is registered, which is fine; one that cannot be opened makes
    // the whole list end in status 1.
    return missing;
  }
  Entry entry = ReadEntry(folder.fd, kManifestFile);
  std::string file = target.folder + "/" + kManifestFile;
  if (!entry.exists) {
    out << Label(target) << ": not registered (" << target.folder << ")\n";
    return true;
  }
  out << Label(target) << ": registered " << file << "\n";
  // An entry can exist and still carry an error, so this is settled before its text is parsed.
  if (!entry.error.empty()) {
    out << "    problem: " << entry.error << "\n";
    return false;
  }
  // With the last argument false, bad input yields a discarded value instead of an exception.
  nlohmann::json manifest = nlohmann::json::parse(entry.text, nullptr, false);
  if (manifest.is_discarded()) {
    out << "    problem: not valid JSON\n";
    return false;
  }
  if (manifest.is_object() && manifest.contains("path") && manifest["path"].is_string())
    out << "    host: " << manifest["path"].get<std::string>() << "\n";
  for (const std::string& allowed : Allowed(manifest, target.browser->family))
    out << "    allows: " << allowed << "\n";
  // Worked out after the host and the ids are printed, so the user sees what the manifest says
  // even when it is refused.
  std::vector<std::string> problems = Problems(manifest, entry, target, env);
  for (const std::string& problem : problems) out << "    problem: " << problem << "\n";
  // Most often a package purged or a build folder removed while the user's manifest stayed.
  if (HostMissing(manifest)) out << "    " << kHostMissing << "\n";
  if (problems.empty()) out << "    host can be started: yes\n";
  return problems.empty();
}

}  // namespace

// Problems found in a manifest are part of the listing and go to `out`, so the error stream is
// left unnamed.
int RunList(const Options& options, const Env& env, std::ostream& out, std::ostream&) {
  bool fine = true;
  // Six browsers with two scopes make twelve folders, whatever scope was asked for. Shared folders
  // are shown once for each browser, unlike in register. ShowOne stands left of && so that it runs
  // every time; the other way round, the first problem would hide all later folders.
  for (const BrowserInfo& browser : Browsers())
    for (Scope scope : {Scope::kUser, Scope::kSystem})
      fine = ShowOne(MakeTarget(browser, scope, "", env, false), env, out) && fine;
  if (!options.profile.empty()) {
    const BrowserInfo& browser = ProfileBrowser(options.browsers);
    fine = ShowOne(MakeTarget(browser, Scope::kProfile, options.profile, env, false), env, out) &&
           fine;
  }
  return fine ? 0 : 1;
}
