#include "tools/common/self_executable.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

std::string SelfExecutable() {
#ifdef __APPLE__
  // macOS has no /proc: the loader knows the path it started, perhaps through a link.
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return "";
  char resolved[PATH_MAX];
  return realpath(buffer.data(), resolved) ? resolved : "";
#else
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
#endif
}
