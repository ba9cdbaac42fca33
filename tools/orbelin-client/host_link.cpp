/*
 * Runs the host as a child process on two pipes and exchanges frames with it, each a four-byte
 * length in native byte order followed by the body. StartHost fills the HostLink that the other
 * functions work on, and FinishHost closes the pipes and reaps the child. Bytes read beyond one
 * frame stay in the link for the next ReceiveFrame.
 */
#include "host_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// A pipe whose ends do not leak into the host (pipe2 is not on every platform the client runs on).
bool CloexecPipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  // If the host inherited the write end of its own stdin, it would never see its input end.
  if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  return true;
}

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

bool StartHost(const std::string& program, const std::string& log_path, HostLink& link) {
  signal(SIGPIPE, SIG_IGN);  // a host that has gone shows as a failed write
  int log_fd = -1;
  if (!log_path.empty()) {
    log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
      fprintf(stderr, "orbelin-client: cannot write %s: %s\n", log_path.c_str(), strerror(errno));
      return false;
    }
  }
  int in[2], out[2];
  if (!CloexecPipe(in)) {
    perror("orbelin-client: pipe");
    if (log_fd >= 0) close(log_fd);
    return false;
  }
  if (!CloexecPipe(out)) {
    perror("orbelin-client: pipe");
    close(in[0]);
    close(in[1]);
    if (log_fd >= 0) close(log_fd);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
    // An ignored signal stays ignored across exec, so the host gets the default back.
    signal(SIGPIPE, SIG_DFL);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    fprintf(stderr, "orbelin-client: cannot run %s: %s\n", program.c_str(), strerror(errno));
    // _exit leaves alone the stdio buffers copied from the parent, which exit would flush a second
    // time.
    _exit(127);
  }
  // The parent must drop its copy of the host's ends: while it held out[1], reading from_host
  // would never reach the end.
  close(in[0]);
  close(out[1]);
  if (log_fd >= 0) close(log_fd);
  if (pid < 0) {
    perror("orbelin-client: fork");
    close(in[1]);
    close(out[0]);
    return false;
  }
  link.pid = pid;
  link.to_host = in[1];
  link.from_host = out[0];
  return true;
}

bool SendFrame(HostLink& link, const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  memcpy(&frame[0], &length, sizeof length);
  frame += body;
  const char* p = frame.data();
  size_t left = frame.size();
  // A pipe may take only part of a frame, so the rest is sent in further rounds.
  while (left > 0) {
    ssize_t n = write(link.to_host, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> ReceiveFrame(HostLink& link, int timeout_ms) {
  // One deadline covers the whole frame, however many reads it takes.
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    if (link.pending.size() >= 4) {
      uint32_t length = 0;
      memcpy(&length, link.pending.data(), sizeof length);
      // Subtracting from the size avoids the 32-bit wrap that 4 + length could suffer with a huge
      // length. With 10 bytes pending and length 6, the frame is complete.
      if (link.pending.size() - 4 >= length) {
        std::string body = link.pending.substr(4, length);
        link.pending.erase(0, 4 + length);
        return body;
      }
    }
    long long left = deadline - NowMs();
    // Checked after the pending bytes, so a frame already buffered is returned even with a timeout
    // of 0.
    if (left <= 0 || link.from_host < 0) return std::nullopt;
    pollfd ready{link.from_host, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = read(link.from_host, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(link.from_host);
      link.from_host = -1;
      continue;  // what is pending may still hold a whole frame
    }
    link.pending.append(chunk, static_cast<size_t>(n));
  }
}

int FinishHost(HostLink& link, int timeout_ms) {
  if (link.to_host >= 0) close(link.to_host);
  link.to_host = -1;
  long long deadline = NowMs() + timeout_ms;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the host runs; once it has ended, the same call reaps it
  // and fills status.
  while (waitpid(link.pid, &status, WNOHANG) == 0) {
    if (NowMs() >= deadline) {
      fprintf(stderr, "orbelin-client: host still running %d ms after its input ended; ending it\n",
              timeout_ms);
      kill(link.pid, SIGKILL);
      // Reaps the killed host, so the status returned shows SIGKILL.
      waitpid(link.pid, &status, 0);
      break;
    }
    usleep(5000);  // no event tells a child's end without a signal handler
  }
  if (link.from_host >= 0) close(link.from_host);
  link.from_host = -1;
  return status;
}
