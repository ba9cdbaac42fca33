// The Linux host started as a browser starts it: pipes on its three standard streams, frames in
// and out. A collector thread per output pipe drains it, so a chatty host never blocks; the
// destructor ends a host that still runs, reaps it and joins the collectors.
#ifndef ORBELIN_TESTS_LINUX_GUEST_HOST_PROCESS_H
#define ORBELIN_TESTS_LINUX_GUEST_HOST_PROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The host under test: ORBELIN_LINUX_HOST when set (the guest's copy), else the one built here.
std::string LinuxHostProgram();

class HostProcess {
 public:
  HostProcess() = default;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  bool Start(const std::vector<std::string>& args = {});
  bool Send(const nlohmann::json& message);
  // The next frame from the host, within ten seconds.
  std::optional<nlohmann::json> Receive();
  // Closes the host's standard input and waits for its exit status (-1 if it was killed).
  int CloseAndWait();
  // Waits for the host to end by itself and gives its status; stdout and stderr as collected.
  int Wait();
  std::string Stdout();
  std::string Stderr();
  // Stops draining the host's stdout, its pipe cut to one page, so that the host soon blocks in
  // a write of its replies; Resume drains it again. For tests that need a host that falls behind.
  bool Stall();
  void Resume();

 private:
  struct Pipe {
    int fd = -1;
    std::string bytes;
    bool closed = false;
    std::thread collector;
  };
  void Collect(Pipe* pipe);
  bool WaitFor(size_t bytes);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Pipe out_, err_;
  size_t out_taken_ = 0;
  bool stalled_ = false;  // guarded by mutex_
};

#endif  // ORBELIN_TESTS_LINUX_GUEST_HOST_PROCESS_H
