// Starting, feeding and ending a host process.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "harness.h"

extern char** environ;

namespace harness {

namespace {

// A failed test shows what each of its hosts said, whatever the failed check printed: the end of
// it, where a host that went wrong tells why.
void ShowLogOfFailedTest(pid_t pid, const std::string& log) {
  if (!::testing::Test::HasFailure()) return;
  constexpr size_t kShown = 32 * 1024;
  const size_t from = log.size() > kShown ? log.size() - kShown : 0;
  fprintf(stderr, "host %d's stderr%s:\n%s\n", static_cast<int>(pid), from > 0 ? ", its end" : "",
          log.c_str() + from);
}

using Clock = std::chrono::steady_clock;

std::atomic<int> sanitizer_reports{0};

void CountSanitizerReports(const std::string& log) {
  for (const char* marker : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
    if (log.find(marker) == std::string::npos) continue;
    ++sanitizer_reports;
    fprintf(stderr, "host %s:\n%s\n", marker, log.c_str());
  }
}

void Collect(int fd, Collected* into, int pause_ms) {
  char chunk[4096];
  for (;;) {
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    {
      std::unique_lock<std::mutex> lock(into->mutex);
      into->changed.wait(lock, [into] { return !into->paused; });
    }
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(into->mutex);
    if (n <= 0) {
      into->closed = true;
      close(fd);
      into->fd = -1;
      into->changed.notify_all();
      break;
    }
    into->bytes.append(chunk, static_cast<size_t>(n));
    into->changed.notify_all();
  }
}

std::vector<std::string> Environment(const HostOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
#ifdef ORBELIN_HOST_LAUNCHER
  // Wine's own messages (a stub's "fixme" line, say) would land in the host's stderr. ctest's
  // environment for the discovered tests holds WINEPREFIX only: its list is split on the way.
  env.emplace("WINEDEBUG", "-all");
#endif
  // A collected stderr is read by a thread of ours that a loaded machine may leave waiting for
  // longer than the host's bound on a log line, and the lines it would drop are what the tests
  // read: its lines wait as long as a test does. An undrained stderr keeps the shipped bound.
  if (!options.stderr_unread && options.stderr_path.empty())
    env.emplace("ORBELIN_LOG_WAIT_MS", std::to_string(kTimeoutMs));
  for (const std::string& name : options.unset_env) env.erase(name);
  if (!options.bus_socket.empty()) env["ORBELIN_HID_SIM"] = options.bus_socket;
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeHost(const HostOptions& options, int in, int out, int err, char** argv,
                             char** envp) {
  setsid();  // no controlling terminal, as under a browser
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  if (options.stderr_path.empty()) {
    dup2(err, STDERR_FILENO);
  } else {
    int fd = open(options.stderr_path.c_str(), O_WRONLY);
    if (fd < 0) _exit(126);
    dup2(fd, STDERR_FILENO);
  }
  close_range(3, ~0U, 0);    // the test's sockets and pipes are not the host's
  signal(SIGPIPE, SIG_DFL);  // ours ignores it; the host must see the browser's default
  for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
  for (int fd : options.nonblocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (int fd : options.closed) close(fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.stack_limit_kib > 0) {
    rlimit limit{static_cast<rlim_t>(options.stack_limit_kib) * 1024,
                 static_cast<rlim_t>(options.stack_limit_kib) * 1024};
    setrlimit(RLIMIT_STACK, &limit);
  }
  if (options.unprivileged_thread_limit > 0) {
    rlimit limit{static_cast<rlim_t>(options.unprivileged_thread_limit),
                 static_cast<rlim_t>(options.unprivileged_thread_limit)};
    // A user of its own, so no other process counts against the limit.
    const uid_t user = 2000000000u + static_cast<uid_t>(getpid() % 1000000);
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(126);
    setrlimit(RLIMIT_NPROC, &limit);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

const char* HostProgram() {
  return ORBELIN_PLUGIN_PATH;
}

std::optional<SpawnedHost> SpawnHost(const HostOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a host that has gone must not take the test with it
  std::vector<std::string> args{options.program.empty() ? HostProgram() : options.program};
#ifdef ORBELIN_HOST_LAUNCHER
  // A Windows host runs under Wine: the launcher's process is the host's.
  args.insert(args.begin(), ORBELIN_HOST_LAUNCHER);
#endif
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = Environment(options);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1]}) close(fd);
    return std::nullopt;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return std::nullopt;
  }
  pid_t pid = fork();
  if (pid == 0) BecomeHost(options, in[0], out[1], err[1], argv.data(), envp.data());
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return std::nullopt;
  }
  return SpawnedHost{pid, in[1], out[0], err[0]};
}

std::unique_ptr<Host> StartHost(const HostOptions& options) {
  std::optional<SpawnedHost> spawned = SpawnHost(options);
  if (!spawned) return nullptr;
  auto host = std::make_unique<Host>();
  host->pid = spawned->pid;
  host->stdin_fd = spawned->stdin_fd;
  if (options.stdout_closed) {
    close(spawned->stdout_fd);
    host->out.closed = true;
  } else {
    host->out.fd = spawned->stdout_fd;
    host->out.collector =
        std::thread(Collect, spawned->stdout_fd, &host->out, options.stdout_pause_ms);
  }
  host->err.fd = spawned->stderr_fd;
  if (options.stderr_unread || !options.stderr_path.empty()) {
    host->err.closed = true;  // nothing to wait for: its end is the test's, open until the end
  } else {
    host->err.collector = std::thread(Collect, spawned->stderr_fd, &host->err, 0);
  }
  return host;
}

Host::~Host() {
  if (stdin_fd >= 0) close(stdin_fd);
  if (pid > 0 && !status) {
    kill(pid, SIGKILL);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  SetCollecting(out, true);
  if (out.collector.joinable()) out.collector.join();
  if (err.collector.joinable()) {
    err.collector.join();
  } else if (err.fd >= 0) {
    close(err.fd);  // an unread stderr
  }
  CountSanitizerReports(err.bytes);
  ShowLogOfFailedTest(pid, err.bytes);
}

int SanitizerReports() {
  return sanitizer_reports.load();
}

void SetCollecting(Collected& pipe, bool on) {
  std::lock_guard<std::mutex> lock(pipe.mutex);
  pipe.paused = !on;
  pipe.changed.notify_all();
}

void CloseStdin(Host& host) {
  if (host.stdin_fd >= 0) close(host.stdin_fd);
  host.stdin_fd = -1;
}

std::optional<int> WaitExit(Host& host, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!host.status) {
    int wait_status = 0;
    pid_t done = waitpid(host.pid, &wait_status, WNOHANG);
    if (done == host.pid) {
      host.status = wait_status;
      break;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no child-exit event to wait on
  }
  // The collectors see end of file once the process is gone: all its output is in.
  for (Collected* stream : {&host.out, &host.err}) {
    std::unique_lock<std::mutex> lock(stream->mutex);
    stream->changed.wait_until(lock, deadline + std::chrono::seconds(1),
                               [stream] { return stream->closed; });
  }
  return host.status;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TermSignal(int status) {
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool SendSignal(Host& host, int signal) {
  return !host.status && kill(host.pid, signal) == 0;
}

std::string SemaphoreName(Host& host) {
  const std::string prefix = "semaphore name ";
  if (!WaitForStderr(host, prefix)) return "";
  std::string text = Stderr(host);
  size_t start = text.find(prefix) + prefix.size();
  size_t end = text.find('\n', start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

#ifdef ORBELIN_HOST_LAUNCHER
// The Windows host's semaphore is a Windows object: a Windows program of ours looks for it.
int RunSemaphoreProbe(const std::vector<std::string>& args) {
  HostOptions options;
  options.program = ORBELIN_SEMAPHORE_PROBE;
  options.args = args;
  std::optional<SpawnedHost> probe = SpawnHost(options);
  if (!probe) return -1;
  for (int fd : {probe->stdin_fd, probe->stdout_fd, probe->stderr_fd}) close(fd);
  int status = 0;
  while (waitpid(probe->pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCode(status);
}

bool SemaphoreExists(const std::string& name) {
  return RunSemaphoreProbe({"exists", name}) == 0;
}

// A Windows semaphore has no name apart from its object, which lives while a handle does.
bool SemaphoreOnlyInHost(Host&, const std::string& name) {
  return SemaphoreExists(name);
}
#else
bool SemaphoreExists(const std::string& name) {
  sem_t* semaphore = sem_open(name.c_str(), 0);
  if (semaphore == SEM_FAILED) return false;
  sem_close(semaphore);
  return true;
}

std::string SemaphoreMappingOf(pid_t pid) {
  // The C library makes the file under a name of its own and links it to the semaphore's
  // name; once the name is gone, the mapping shows the file as deleted.
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const std::string folder = " /dev/shm/sem.";
  const std::string deleted = " (deleted)";
  for (std::string line; std::getline(maps, line);) {
    if (line.find(folder) == std::string::npos || line.size() < deleted.size() ||
        line.compare(line.size() - deleted.size(), deleted.size(), deleted) != 0) {
      continue;
    }
    return proc + "/map_files/" + line.substr(0, line.find(' '));
  }
  return "";
}

bool SemaphoreOnlyInHost(Host& host, const std::string& name) {
  return name.size() > 1 && !SemaphoreExists(name) && !SemaphoreMappingOf(host.pid).empty();
}

std::vector<std::string> SemaphoreFilesOf(pid_t pid) {
  std::vector<std::string> files;
  const std::string prefix = "sem.orbl-" + std::to_string(pid) + "-";
  DIR* dir = opendir("/dev/shm");
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) files.push_back(entry->d_name);
  }
  closedir(dir);
  return files;
}
#endif

}  // namespace harness
