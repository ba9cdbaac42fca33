// A child process on pipes: its stdin written line by line, its stdout read line by line with a
// time limit, its end waited for. Killed if still running when the object goes.
#ifndef ORBELIN_TESTS_BUS_CHILD_H
#define ORBELIN_TESTS_BUS_CHILD_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bustest {

class Child {
 public:
  // Starts `argv[0]` with `argv`, in this process's environment.
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool Send(const std::string& line);
  void CloseInput();
  // The next line of its stdout; nullopt at its end or after `timeout_ms`.
  std::optional<std::string> ReadLine(int timeout_ms);
  // Lines until one starts with `prefix` (returned), or nullopt; every line read goes to `seen`.
  std::optional<std::string> WaitFor(const std::string& prefix, int timeout_ms);
  // Its exit status once it has ended (-1 when it ended by a signal or could not be waited for).
  int Wait();

  std::vector<std::string> seen;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace bustest

#endif  // ORBELIN_TESTS_BUS_CHILD_H
