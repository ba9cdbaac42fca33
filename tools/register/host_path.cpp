/*
 * Works out the absolute host path that a manifest is to name, and says why a host at some path
 * could not be used. DefaultHostPath builds a path beside the running command and passes it
 * through ResolveHostPath, which a given path can go through directly. ResolveHostPath needs the
 * folder to exist but does not look at the host file itself; that is left to HostProblem.
 */
#include "host_path.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ids.h"
#include "manifest.h"
#include "tools/common/self_executable.h"

namespace {

// Where a build tree has its hosts; only off macOS is there a second one, over the simulation.
std::string BuildTreeHint() {
#ifdef __APPLE__
  return std::string(" (a build tree has it in bin/)");
#else
  return std::string(" (a build tree has it in bin/, beside the development host ") +
         kSimHostExecutable + " that sees only the virtual reader)";
#endif
}

// Empty when getcwd fails. ResolveHostPath then reports errno, so nothing that could change it may
// come in between.
std::string WorkingFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

HostPath DefaultHostPath() {
  std::string self = SelfExecutable();
  HostPath result;
  if (self.empty()) {
    result.error = "cannot tell where this command is installed; name the host with --host";
    return result;
  }
  std::string folder = self.substr(0, self.find_last_of('/'));
  result = ResolveHostPath(folder + "/" + kHostExecutable);
  struct stat st;
  // lstat looks at the name itself, so a symbolic link counts as present even when its target is
  // gone; HostProblem follows links and would report that.
  if (result.ok && lstat(result.path.c_str(), &st) != 0) {
    result.ok = false;
    result.error = std::string("no host beside this command: ") + result.path +
                   " does not exist. Install " + kHostExecutable + " into " + folder +
                   ", or name the host with --host PATH" + BuildTreeHint();
  }
  return result;
}

// Only the folder goes through realpath; the last component is kept as given, so a host that is a
// symbolic link stays named by the link. Without links on the way, "../bin/host/" given in
// /opt/app becomes "/opt/bin/host".
HostPath ResolveHostPath(const std::string& given) {
  HostPath result;
  if (given.empty()) {
    result.error = "the host path is empty";
    return result;
  }
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.front() != '/') {
    std::string cwd = WorkingFolder();
    if (cwd.empty()) {
      result.error = std::string("cannot tell the working folder: ") + std::strerror(errno);
      return result;
    }
    path = cwd + "/" + path;
  }
  size_t slash = path.find_last_of('/');
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  // The name is empty when the path is just "/". "." and ".." must be refused because the name is
  // appended unresolved below.
  if (name.empty() || name == "." || name == "..") {
    result.error = "the host path " + given + " names a folder, not the host executable";
    return result;
  }
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) {
    result.error = "the host's folder " + folder + ": " + std::strerror(errno);
    return result;
  }
  std::string base = resolved;
  // The root folder already ends in a slash; joining it like the others would give "//name".
  result.path = base == "/" ? "/" + name : base + "/" + name;
  // Checked before any folder is made for the manifest that would have to hold it.
  if (!IsManifestText(result.path)) {
    result.error = "the host path " + Quoted(result.path) +
                   " is not UTF-8 text, which a manifest cannot hold; put the host in a folder "
                   "whose name is UTF-8";
    return result;
  }
  result.ok = true;
  return result;
}

// Returns the first problem found, or nothing when there is none. The checks after `system` apply
// only to a registration for every user.
std::optional<std::string> HostProblem(const std::string& path, bool system, bool is_root) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "the host " + path + " does not exist";
  if (!S_ISREG(st.st_mode)) return "the host " + path + " is not a regular file";
  // For root, access() can succeed when any execute bit is set, so the owner's bit is asked for as
  // well.
  if (access(path.c_str(), X_OK) != 0 || (st.st_mode & S_IXUSR) == 0)
    return "the host " + path + " is not executable";
  if (!system) return std::nullopt;
  // Every user's browser must be able to start a system-wide host, so mode 0750 is refused here
  // although its owner can run it. The mask drops the file type, leaving "0750" in the message.
  if ((st.st_mode & S_IXOTH) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the host " + path + " is not executable by every user (mode " + mode +
           "); give it mode 0755";
  }
  std::string folder = path.substr(0, path.find_last_of('/'));
  struct stat folder_st;
  // A host directly in the root folder, such as "/host", leaves `folder` empty, which stands for
  // "/".
  if (stat(folder.empty() ? "/" : folder.c_str(), &folder_st) != 0)
    return "the host's folder " + folder + ": " + std::strerror(errno);
  // The folder counts as much as the file, since whoever can write to it can put another file
  // under the same name: a 0755 host in a 0775 folder is refused. Ownership is compared only when
  // running as root.
  bool replaceable = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (is_root && st.st_uid != 0) ||
                     (folder_st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                     (is_root && folder_st.st_uid != 0);
  if (replaceable)
    return "the host " + path +
           " or its folder can be changed by users other than root; install it root-owned and "
           "not writable by others before registering it for the whole system";
  return std::nullopt;
}
