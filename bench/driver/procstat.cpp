/*
 * Reads a process's memory peak and per-thread counters from the text files under /proc. The
 * counters are running totals, so a caller takes one snapshot before and one after the work and
 * subtracts them. Both snapshots have to be taken while the process still exists, since its
 * directory goes away with it.
 */
#include "procstat.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "key:" in a /proc status file; -1 when the key is missing.
long long status_field(const std::string& status, const char* key) {
  size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::atoll(status.c_str() + at + std::strlen(key));
}

// Names of the system calls a thread of ours may sleep in (x86-64 numbers); the rest by number.
std::string syscall_name(const std::string& text) {
  // Tested before the number is parsed, because atoi would turn this word into 0, the entry for
  // "read".
  if (text.compare(0, 7, "running") == 0) return "running";
  static const std::pair<int, const char*> kNames[] = {
      {0, "read"},         {7, "poll"},
      {23, "select"},      {35, "nanosleep"},
      {45, "recvfrom"},    {47, "recvmsg"},
      {61, "wait4"},       {128, "rt_sigtimedwait"},
      {202, "futex"},      {230, "clock_nanosleep"},
      {232, "epoll_wait"}, {270, "pselect6"},
      {271, "ppoll"},      {281, "epoll_pwait"}};
  // The number comes first on the line and atoi stops at the space after it: "202 0x7f10" gives
  // 202, hence "futex".
  int nr = std::atoi(text.c_str());
  for (const auto& [number, name] : kNames)
    if (number == nr) return name;
  return "syscall " + std::to_string(nr);
}

}  // namespace

long peak_rss_kib(pid_t pid) {
  return static_cast<long>(
      status_field(slurp("/proc/" + std::to_string(pid) + "/status"), "VmHWM:"));
}

std::vector<TaskStat> task_stats(pid_t pid) {
  std::vector<TaskStat> tasks;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return tasks;
  while (dirent* e = readdir(d)) {
    // Skips "." and ".."; thread directories are named by their number.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = dir + "/" + e->d_name;
    TaskStat t;
    t.tid = std::atoi(e->d_name);
    t.name = slurp(base + "/comm");
    while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    // The first schedstat field is the time spent on a processor, in nanoseconds; parsing stops at
    // the space after it.
    t.run_ns = std::strtoull(slurp(base + "/schedstat").c_str(), nullptr, 10);
    t.blocked_in = syscall_name(slurp(base + "/syscall"));
    std::string status = slurp(base + "/status");
    // This key is also the tail of "nonvoluntary_ctxt_switches:", and the leading newline rules
    // that match out.
    long long v = status_field(status, "\nvoluntary_ctxt_switches:");
    long long nv = status_field(status, "nonvoluntary_ctxt_switches:");
    // A missing field counts as 0, as -1 would wrap to a huge unsigned value.
    t.voluntary = v < 0 ? 0 : static_cast<uint64_t>(v);
    t.involuntary = nv < 0 ? 0 : static_cast<uint64_t>(nv);
    tasks.push_back(t);
  }
  closedir(d);
  return tasks;
}

uint64_t total_run_ns(pid_t pid) {
  uint64_t sum = 0;
  for (const auto& t : task_stats(pid)) sum += t.run_ns;
  return sum;
}

std::vector<TaskStat> task_deltas(const std::vector<TaskStat>& before,
                                  const std::vector<TaskStat>& after) {
  std::vector<TaskStat> out;
  for (const auto& a : after) {
    // A thread that started in between has no match and keeps its full totals; one that ended in
    // between is left out. Name and `blocked_in` come from the later snapshot.
    TaskStat d = a;
    for (const auto& b : before) {
      if (b.tid != a.tid) continue;
      d.run_ns = a.run_ns - b.run_ns;
      d.voluntary = a.voluntary - b.voluntary;
      d.involuntary = a.involuntary - b.involuntary;
    }
    out.push_back(d);
  }
  return out;
}
