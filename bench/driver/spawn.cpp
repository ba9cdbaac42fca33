/*
 * Runs one child process through three calls that share a Child: child_prepare makes the pipes and
 * helper threads, child_launch spawns the program onto them, and child_finish closes, waits, reaps
 * and joins. The drainer and watchdog threads hold a pointer to the Child, so it must stay at its
 * address until child_finish has joined them. Once child_prepare succeeds, child_finish is due
 * even when the launch fails, because destroying a joinable std::thread ends the program.
 */
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace {

// Resetting to -1 makes a second close harmless: child_finish closes ends that child_launch may
// already have closed, and by then the number could belong to another descriptor.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Runs on the drainer thread so that a host that logs a lot never blocks on a full pipe. It
// returns once every copy of the write end is closed.
void drain(Child* child) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(child->err_read, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    uint64_t lines = 0;
    // Lines are counted by newline: "ab\ncd" adds 5 bytes and 1 line.
    for (ssize_t i = 0; i < n; i++) lines += buf[i] == '\n';
    child->err_bytes += static_cast<uint64_t>(n);
    child->err_lines += lines;
  }
}

// The deadline runs from child_prepare, not from the launch. The predicate keeps a spurious
// wake-up from ending the wait early.
void watch(Child* child) {
  std::unique_lock<std::mutex> lock(child->watchdog_mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(child->watchdog_seconds);
  if (child->watchdog_cond.wait_until(lock, deadline, [child] { return child->watchdog_stop; }))
    return;
  // Still before the reap: child_finish stops this thread before it calls waitpid.
  if (child->pid > 0) {
    child->killed = true;
    kill(child->pid, SIGKILL);
  }
}

// Inherited entries named in either list are dropped before `set` is appended, so a replaced name
// does not appear twice. A name in both lists ends up set.
std::vector<std::string> make_env(const std::vector<std::string>& set,
                                  const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : unset) drop = drop || u == name;
    for (const auto& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

}  // namespace

bool child_prepare(Child& child, StderrMode mode, int watchdog_seconds) {
  int in[2], out[2], err[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other programs; a stray copy of a write end would hold
  // back end of input. The dup2 copies made in child_launch do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  if (mode == StderrMode::kDrainedPipe) {
    if (pipe2(err, O_CLOEXEC) != 0) err[0] = err[1] = -1;
  } else {
    err[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (err[1] < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return false;
  }
  child.host_in = in[0];
  child.to_host = in[1];
  child.from_host = out[0];
  child.host_out = out[1];
  child.host_err = err[1];
  child.err_read = err[0];
  if (child.err_read >= 0) child.drainer = std::thread(drain, &child);
  child.watchdog_seconds = watchdog_seconds;
  child.watchdog = std::thread(watch, &child);
  return true;
}

bool child_launch(Child& child, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env_set,
                  const std::vector<std::string>& env_unset) {
  std::vector<std::string> env = make_env(env_set, env_unset);
  std::vector<char*> args, envp;
  // These pointers borrow from `argv` and `env`, which must stay unchanged until posix_spawn
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child.host_in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child.host_out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child.host_err, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copies now; ours would keep the pipes from ever reporting their end.
  close_fd(child.host_in);
  close_fd(child.host_out);
  close_fd(child.host_err);
  // The pid stays -1 here, so child_finish skips the wait and the reap but still joins the
  // threads.
  if (rc != 0) return false;
  child.pid = pid;
  return true;
}

int child_finish(Child& child, int grace_ms) {
  close_fd(child.to_host);
  close_fd(child.host_in);
  close_fd(child.host_out);
  close_fd(child.host_err);
  int status = -1;
  if (child.pid > 0) {
    // A pidfd turns readable when the process exits, which gives a wait with a timeout that does
    // not reap it.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int rc;
      do rc = poll(&p, 1, grace_ms);
      while (rc < 0 && errno == EINTR);
      if (rc == 0) {
        child.killed = true;
        kill(child.pid, SIGKILL);
      }
      close(pidfd);
    }
  }
  {
    // Setting the flag under the mutex means the watchdog cannot miss the wake-up between testing
    // it and going to sleep. The join comes before waitpid, since a reaped pid may be reused and a
    // late kill would hit another process.
    std::lock_guard<std::mutex> lock(child.watchdog_mutex);
    child.watchdog_stop = true;
  }
  child.watchdog_cond.notify_all();
  if (child.watchdog.joinable()) child.watchdog.join();
  if (child.pid > 0) {
    int raw = 0;
    while (waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (!child.killed && WIFEXITED(raw)) status = WEXITSTATUS(raw);
    child.pid = -1;
  }
  // The drainer reads err_read until its end, so the descriptor is closed only after the join; the
  // byte and line counts are final from here on.
  if (child.drainer.joinable()) child.drainer.join();
  close_fd(child.err_read);
  close_fd(child.from_host);
  return status;
}
