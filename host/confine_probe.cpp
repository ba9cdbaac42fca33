// The test build's probe: one forbidden action, named by ORBELIN_CONFINE_PROBE, tried on a thread
// started after the confinement, as a fault in the host would try it. A refused file access is
// logged as "Probe <action>: refused errno=N (text)"; a refused system call ends the process with
// the confinement's own line; "Probe <action>: allowed" means the confinement let it through.
#include "host/confine_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/log.h"

namespace {

// -1 with errno when refused.
int Try(const std::string& action, const std::string& path) {
  if (action == "read") return open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (action == "write") return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (action == "exec") {
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* const envp[] = {nullptr};
    return execve(path.c_str(), argv, envp);
  }
  if (action == "tcp") return socket(AF_INET, SOCK_STREAM, 0);
  if (action == "ptrace") return static_cast<int>(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
  errno = EINVAL;
  return -1;
}

void* Probe(void* argument) {
  const std::string request = static_cast<const char*>(argument);
  const size_t colon = request.find(':');
  const std::string action = request.substr(0, colon);
  const std::string path = colon == std::string::npos ? "" : request.substr(colon + 1);
  if (Try(action, path) < 0) {
    int error = errno;
    Log("Probe %s: refused errno=%d (%s)\n", action.c_str(), error, strerror(error));
  } else {
    Log("Probe %s: allowed\n", action.c_str());
  }
  return nullptr;
}

}  // namespace

void RunConfinementProbe() {
  const char* request = getenv("ORBELIN_CONFINE_PROBE");
  if (request == nullptr) return;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, Probe, const_cast<char*>(request)) != 0) {
    Log("Probe: no thread\n");
    return;
  }
  pthread_join(thread, nullptr);
}
