// The host path a manifest names: absolute, and checked before a browser tries to start it.
#ifndef ORBELIN_REGISTER_HOST_PATH_H
#define ORBELIN_REGISTER_HOST_PATH_H

#include <optional>
#include <string>

constexpr const char* kHostExecutable = "orbelin-plugin";
// The development host over the simulated platform, never the default: it sees no real reader.
constexpr const char* kSimHostExecutable = "orbelin-plugin-sim";

struct HostPath {
  bool ok = false;
  std::string path;
  std::string error;
};

// orbelin-plugin beside this command's own executable: where an install puts both, and where a
// build tree has both (bin/). When there is none, the error says what to pass instead.
HostPath DefaultHostPath();

// `given` made absolute against the working folder, with the links and dots of its folder
// resolved. Its own name is kept as given, so a link that a package manager moves to a new
// version on upgrade goes on working. A path that is not UTF-8 is refused.
HostPath ResolveHostPath(const std::string& given);

// Why a browser could not, or should not, start the host at `path`: missing, no regular file,
// not executable. For a system registration also: not executable by every user, or replaceable
// by someone other than root (then every user's browser would run what that someone puts there).
std::optional<std::string> HostProblem(const std::string& path, bool system, bool is_root);

#endif  // ORBELIN_REGISTER_HOST_PATH_H
