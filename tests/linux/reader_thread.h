// A thread whose kernel state a test can watch, so that it knows the thread sleeps in its wait
// before it queues a report or removes a device, and so tests the wake-up rather than a race.
#ifndef ORBELIN_TESTS_LINUX_READER_THREAD_H
#define ORBELIN_TESTS_LINUX_READER_THREAD_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_threads {

class ReaderThread {
 public:
  template <typename Body>
  explicit ReaderThread(Body body)
      : thread_([this, body] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          body();
        }) {}
  ~ReaderThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // True once the thread is asleep in the kernel (state S), within a generous ten seconds.
  bool WaitUntilAsleep() {
    for (int i = 0; i < 10000; ++i) {
      pid_t tid = tid_;
      if (tid != 0 && StateOf(tid) == 'S') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  static char StateOf(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
  }
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

}  // namespace test_threads

#endif  // ORBELIN_TESTS_LINUX_READER_THREAD_H
