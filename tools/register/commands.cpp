/*
 * Carries out register and unregister. Both first settle whether system folders may be touched,
 * then turn the options into a list of targets, open each target's folder and work on the manifest
 * through that open descriptor. Register also checks the host before it makes the list, so a bad
 * host stops the run with no manifest written. A target that fails sets the status to 1 and the
 * loop goes on to the next one.
 */
#include "commands.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include "host_path.h"
#include "manifest.h"
#include "targets.h"

namespace {

// System folders belong to root; --root stages them for a package instead.
bool MaySystem(const Options& options, const Env& env, std::ostream& err) {
  // Any one of three things is enough: the scope is not the system, the effective user is root, or
  // --root names another tree.
  if (options.scope != Scope::kSystem || env.is_root || !options.root.empty()) return true;
  err << "orbelin-register: --system changes every user's browsers and needs root; run it with "
         "sudo, or leave out --system to register for your user only\n";
  return false;
}

// The targets of a register or unregister run; browsers that share a folder share its target.
std::vector<Target> Targets(const Options& options, const Env& env, bool create,
                            bool installed_only) {
  std::vector<Target> targets;
  // A profile is one folder, so the run has one target and the installed check plays no part.
  if (options.scope == Scope::kProfile) {
    targets.push_back(MakeTarget(ProfileBrowser(options.browsers), Scope::kProfile, options.profile,
                                 env, create));
    return targets;
  }
  for (const BrowserInfo* browser : SelectBrowsers(options.browsers, env, installed_only)) {
    Target target = MakeTarget(*browser, options.scope, options.profile, env, create);
    // On Linux the system folder of chrome, brave and vivaldi is the same
    // /etc/opt/chrome/native-messaging-hosts. The first of them stays and lends its label to the
    // messages; the others are dropped, so the file is handled once. Rows that share a folder are
    // all of the Chromium family, so one manifest format fits them.
    bool shared = std::any_of(targets.begin(), targets.end(),
                              [&](const Target& t) { return t.folder == target.folder; });
    if (!shared) targets.push_back(target);
  }
  return targets;
}

HostPath CheckedHost(const Options& options, const Env& env, std::ostream& err) {
  HostPath host = options.host.empty() ? DefaultHostPath() : ResolveHostPath(options.host);
  // HostProblem needs a resolved path, so it runs only after that step succeeded. Its finding is
  // folded into the same ok and error fields, which leaves one place to print and one flag for the
  // caller to test.
  if (host.ok) {
    std::optional<std::string> problem =
        HostProblem(host.path, options.scope == Scope::kSystem, env.is_root);
    if (problem) {
      host.ok = false;
      host.error = *problem;
    }
  }
  if (!host.ok) err << "orbelin-register: " << host.error << "\n";
  return host;
}

// A profile folder that does not exist yet is most often one the browser has not been started
// with: it makes the folder on its first start.
std::string ProfileHint(const Target& target) {
  struct stat st;
  // errno is read only when lstat has just failed, which the order of the tests ensures. Only a
  // folder that does not exist gets the hint; a refused permission, for one, gets none.
  if (target.scope != Scope::kProfile || lstat(target.where.trusted.c_str(), &st) == 0 ||
      errno != ENOENT)
    return "";
  return ". The browser creates its profile folder on its first start with --user-data-dir=" +
         target.where.trusted + ": start it once, or create the folder, then register again";
}

// The system folders that register makes are the browsers' own manifest folders, always the last
// component; its parents (/etc/chromium, /usr/lib/mozilla) may be a browser package's, so they
// stay. A leaf of that name that is empty holds nothing of anyone's.
bool IsManifestFolderName(const std::string& name) {
  return name == "native-messaging-hosts" || name == "NativeMessagingHosts";
}

// Removes the target's system folder when unregister left it empty; false on an error.
bool RemoveIfEmpty(const Target& target, const Env& env, std::ostream& out, std::ostream& err) {
  // The empty test must come before back(), which is undefined on an empty list. True here means
  // there was nothing to do, not that a folder was removed.
  if (target.scope != Scope::kSystem || target.where.below.empty() ||
      !IsManifestFolderName(target.where.below.back()))
    return true;
  // RemoveEmptyFolder wants an open parent and a name, so the last component is taken off a copy.
  // The target itself stays whole, since its last component is still needed below.
  FolderSpec parent = target.where;
  parent.below.pop_back();
  std::string error;
  bool missing = false;
  Fd folder = OpenFolder(parent, env.is_root, error, &missing);
  // When the parent is missing, the folder is gone as well, and that counts as success.
  if (folder.fd < 0) return missing;
  RemoveOutcome outcome = RemoveEmptyFolder(folder.fd, target.where.below.back(), error);
  if (outcome == RemoveOutcome::kFailed) {
    err << "orbelin-register: " << Label(target) << ": " << error << "\n";
    return false;
  }
  if (outcome == RemoveOutcome::kRemoved)
    out << Label(target) << ": removed the empty folder " << target.folder << "\n";
  return true;
}

// Writes one target's manifest; false when it could not be written.
bool RegisterOne(const Target& target, const Options& options, const Env& env,
                 const std::string& host, std::ostream& out, std::ostream& err) {
  // The family decides both the manifest format and which list of ids goes in. RunRegister has
  // already made sure that this list is not empty.
  bool chromium = target.browser->family == Family::kChromium;
  const std::vector<std::string>& ids = chromium ? options.chromium_ids : options.firefox_ids;
  std::string error;
  Fd folder = OpenFolder(target.where, env.is_root, error);
  if (folder.fd < 0) {
    err << "orbelin-register: " << Label(target) << ": " << error << ProfileHint(target) << "\n";
    return false;
  }
  std::string text = ManifestText(BuildManifest(target.browser->family, host, ids));
  // Both conditions count: a system target staged with --root by an ordinary user is written
  // without asking for root ownership.
  bool root_owned = target.scope == Scope::kSystem && env.is_root;
  WriteOutcome outcome = WriteAtomically(folder.fd, kManifestFile, text, root_owned, error);
  if (outcome == WriteOutcome::kFailed) {
    err << "orbelin-register: " << Label(target) << ": " << error << "\n";
    return false;
  }
  // A manifest that already was as wanted is reported as unchanged but still returns true, so
  // registering twice succeeds both times.
  out << Label(target) << ": " << (outcome == WriteOutcome::kWritten ? "registered " : "unchanged ")
      << target.folder << "/" << kManifestFile << "\n";
  return true;
}

}  // namespace

int RunRegister(const Options& options, const Env& env, std::ostream& out, std::ostream& err) {
  if (!MaySystem(options, env, err)) return 1;
  HostPath host = CheckedHost(options, env, err);
  if (!host.ok) return 1;
  // The two flags ask for folders to be created and for the browsers to be narrowed to installed
  // ones.
  std::vector<Target> targets = Targets(options, env, true, true);
  if (targets.empty()) {
    err << "orbelin-register: no supported browser seems installed; name one with --browser, or "
           "give --browser every to register for every browser, installed or not\n";
    return 1;
  }
  int status = 0;
  int done = 0;
  for (const Target& target : targets) {
    bool chromium = target.browser->family == Family::kChromium;
    // A browser without an id of its family is an error only when the user named it. With Chromium
    // ids alone and no --browser, Firefox is skipped with a note and the others go ahead; with
    // --browser firefox the same ids end in status 2.
    if ((chromium ? options.chromium_ids : options.firefox_ids).empty()) {
      const char* wanted = chromium ? "Chromium extension id (32 letters a to p)"
                                    : "Firefox add-on id (name@domain or {GUID})";
      if (Named(options.browsers, *target.browser)) {
        err << "orbelin-register: " << target.browser->name << " needs a " << wanted << "\n";
        return 2;
      }
      out << Label(target) << ": skipped, no " << wanted << " was given\n";
      continue;
    }
    if (RegisterOne(target, options, env, host.path, out, err))
      ++done;
    else
      status = 1;
  }
  // Reached with both at 0 only when every target was skipped. After a failure the status is
  // already 1 and its message has been printed.
  if (done == 0 && status == 0) {
    err << "orbelin-register: nothing registered: no selected browser takes the ids given\n";
    return 1;
  }
  return status;
}

int RunUnregister(const Options& options, const Env& env, std::ostream& out, std::ostream& err) {
  if (!MaySystem(options, env, err)) return 1;
  int status = 0;
  int removed = 0;
  // Neither creates folders nor asks for installed browsers only, so a manifest can still be
  // removed after its browser is gone.
  for (const Target& target : Targets(options, env, false, false)) {
    std::string error;
    bool missing = false;
    Fd folder = OpenFolder(target.where, env.is_root, error, &missing);
    // Starts as absent, which is also the answer when the folder is missing: no message and no
    // error. A folder that exists but cannot be opened becomes a failure, with the text OpenFolder
    // left in `error`.
    RemoveOutcome outcome = RemoveOutcome::kAbsent;
    if (folder.fd >= 0) outcome = RemoveEntry(folder.fd, kManifestFile, error);
    if (folder.fd < 0 && !missing) outcome = RemoveOutcome::kFailed;
    if (outcome == RemoveOutcome::kFailed) {
      err << "orbelin-register: " << Label(target) << ": " << error << "\n";
      status = 1;
    } else if (outcome == RemoveOutcome::kRemoved) {
      out << Label(target) << ": removed " << target.folder << "/" << kManifestFile << "\n";
      ++removed;
    }
    // Saved now because the next line replaces the handle, after which folder.fd no longer tells
    // whether the open worked.
    bool opened = folder.fd >= 0;
    folder = Fd();
    // Also runs when no manifest was found, so an empty system folder left from earlier is cleared
    // too. It is not added to `removed`, which counts manifests.
    if (opened && outcome != RemoveOutcome::kFailed && !RemoveIfEmpty(target, env, out, err))
      status = 1;
  }
  // Finding nothing is no error: the status stays 0, so unregister can be repeated.
  if (removed == 0 && status == 0) out << "nothing was registered there\n";
  return status;
}
