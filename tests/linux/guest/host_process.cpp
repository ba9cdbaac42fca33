/*
 * Runs the host as a child process with pipes on its standard streams and exchanges JSON messages
 * with it, each behind a four-byte length. Start launches the child and one collector thread per
 * output pipe; the collectors append to the buffers under mutex_ and signal changed_, on which
 * Receive waits for a whole frame. Frames stay in the buffer and only out_taken_ moves on, so
 * Stdout gives the output from the very start. To finish, the child is reaped, a stalled collector
 * is resumed and then both are joined, since a collector ends only at the end of its pipe.
 */
#include "host_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

// Ten seconds, or ORBELIN_GUEST_WAIT seconds where hosts start slowly (Wine under emulation).
std::chrono::seconds WaitLimit() {
  const char* chosen = getenv("ORBELIN_GUEST_WAIT");
  return std::chrono::seconds(chosen != nullptr ? atoi(chosen) : 10);
}

}  // namespace

std::string LinuxHostProgram() {
  const char* chosen = getenv("ORBELIN_LINUX_HOST");
  return chosen != nullptr ? chosen : ORBELIN_LINUX_HOST_PATH;
}

HostProcess::~HostProcess() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // Once the child is reaped, the system may give its pid to another process, so kill must not be
  // sent after that.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Resume();
  for (Pipe* pipe : {&out_, &err_})
    if (pipe->collector.joinable()) pipe->collector.join();
}

bool HostProcess::Start(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps this process's pipe ends out of the child, while the copies made by dup2
  // below stay open there. A child that inherited in[1] would never see its standard input end.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string program = LinuxHostProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent kept the write ends open, the collectors would never reach the end of their
  // pipes and joining them would hang.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  out_.fd = out[0];
  err_.fd = err[0];
  out_.collector = std::thread(&HostProcess::Collect, this, &out_);
  err_.collector = std::thread(&HostProcess::Collect, this, &err_);
  // With -1, Wait returns at once and the destructor signals nobody. The collectors still run, but
  // find their pipes closed and end.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

void HostProcess::Collect(Pipe* pipe) {
  char chunk[4096];
  for (;;) {
    // Only stdout can be stalled. The check comes before each read, so a collector already waiting
    // in read still takes one more chunk after Stall.
    if (pipe == &out_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !stalled_; });
    }
    // Read without the lock, so that a silent host does not block Stdout, Stall or a waiting
    // Receive.
    ssize_t n = read(pipe->fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      pipe->closed = true;
      close(pipe->fd);
      changed_.notify_all();
      return;
    }
    pipe->bytes.append(chunk, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

bool HostProcess::Send(const nlohmann::json& message) {
  std::string body = message.dump();
  // The length is sent in the machine's own byte order: {"call":"open"} has 15 bytes, which a
  // little-endian machine sends as 0F 00 00 00.
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += body;
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = write(stdin_fd_, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// `bytes` counts from the start of the output, not from the last frame. A closed pipe ends the
// wait early, so the size is tested again, still under the lock, to tell enough data from a host
// that has ended.
bool HostProcess::WaitFor(size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, WaitLimit(), [&] {
    return out_.bytes.size() >= bytes || out_.closed;
  }) && out_.bytes.size() >= bytes;
}

std::optional<nlohmann::json> HostProcess::Receive() {
  if (!WaitFor(out_taken_ + 4)) return std::nullopt;
  uint32_t length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    memcpy(&length, out_.bytes.data() + out_taken_, sizeof length);
  }
  // out_taken_ has not moved yet, so if the body does not come in time, a later Receive starts
  // again at this same length.
  if (!WaitFor(out_taken_ + 4 + length)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string body = out_.bytes.substr(out_taken_ + 4, length);
  out_taken_ += 4 + length;
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
  // throw.
  return nlohmann::json::parse(body, nullptr, false);
}

int HostProcess::CloseAndWait() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // Marks the descriptor as closed, so the destructor does not close a number that may since
  // belong to another file.
  stdin_fd_ = -1;
  return Wait();
}

int HostProcess::Wait() {
  if (pid_ <= 0) return -1;
  // A child can be reaped only once; later calls return the status kept from the first.
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Resume();  // a stalled collector would never see the end of the pipe
  for (Pipe* pipe : {&out_, &err_})
    if (pipe->collector.joinable()) pipe->collector.join();
  return status_;
}

std::string HostProcess::Stdout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.bytes;
}

bool HostProcess::Stall() {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = true;
  return fcntl(out_.fd, F_SETPIPE_SZ, 4096) >= 0;
}

void HostProcess::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = false;
  changed_.notify_all();
}

std::string HostProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.bytes;
}
