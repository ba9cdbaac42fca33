/*
 * Gives the driver its clock, sample ranks, processor affinity and facts about the machine, much
 * of it read from /proc. The affinity calls share start_affinity: remember_affinity has to fill it
 * before any pinning, because unpin restores it and quietest_cpu picks only from it. Tick counts
 * come from cpu_ticks as running totals, so a rate needs two readings.
 */
#include "util.h"

#include <dirent.h>
#include <sched.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {
cpu_set_t start_affinity;

// A processor's ticks from /proc/stat.
struct CpuTicks {
  unsigned long long idle = 0;   // idle and waiting for I/O
  unsigned long long steal = 0;  // taken by the hypervisor while the processor had work
};

std::map<int, CpuTicks> cpu_ticks() {
  std::map<int, CpuTicks> ticks;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    // Skips the "cpu" line that sums all processors, as no digit follows the name, and unrelated
    // lines such as "intr".
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !isdigit(line[3])) continue;
    std::istringstream fields(line.substr(3));
    int cpu;
    unsigned long long user, nice, system, idle_t, iowait, irq, softirq, steal = 0;
    // A line without a steal column leaves steal at its initial 0.
    fields >> cpu >> user >> nice >> system >> idle_t >> iowait >> irq >> softirq >> steal;
    ticks[cpu] = {idle_t + iowait, steal};
  }
  return ticks;
}
}  // namespace

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left back into ts, so the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Takes a copy because sorting reorders it. With 5 samples and p = 50 the rank is ceil(2.5) = 3,
// the third smallest; with 4 it is 2, the lower of the middle pair, with no averaging.
double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
  // Keeps the rank at 1 or more, since rank 0 would index before the first sample.
  rank = std::max<size_t>(rank, 1);
  return samples[std::min(rank, samples.size()) - 1];
}

void remember_affinity() {
  sched_getaffinity(0, sizeof start_affinity, &start_affinity);
}

bool pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// /proc/<pid>/task has one entry per thread, named by its thread id, which sched_setaffinity
// accepts in place of a pid.
bool pin_process_threads(int pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return false;
  bool all = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // The call stands before `&& all` so that one failure does not stop the remaining threads from
    // being pinned.
    all = sched_setaffinity(std::atoi(entry->d_name), sizeof set, &set) == 0 && all;
  }
  closedir(tasks);
  return all;
}

void unpin() {
  sched_setaffinity(0, sizeof start_affinity, &start_affinity);
}

// Compares idle ticks gained over half a second: a processor going from 1000 to 1050 beats one
// going from 2000 to 2030. On a tie the lowest number wins, as the map is ordered and the test is
// strict. It falls back to 0 when no listed processor is allowed.
int quietest_cpu() {
  auto before = cpu_ticks();
  sleep_ms(500);
  auto after = cpu_ticks();
  int best = -1;
  unsigned long long best_idle = 0;
  for (const auto& [cpu, ticks] : after) {
    if (!CPU_ISSET(cpu, &start_affinity)) continue;
    unsigned long long idle = ticks.idle - before[cpu].idle;
    if (best < 0 || idle > best_idle) {
      best = cpu;
      best_idle = idle;
    }
  }
  return best < 0 ? 0 : best;
}

// A running total, so callers subtract two readings. A processor absent from /proc/stat adds 0.
unsigned long long steal_ticks(const std::vector<int>& cpus) {
  auto ticks = cpu_ticks();
  unsigned long long sum = 0;
  for (int cpu : cpus) sum += ticks[cpu].steal;
  return sum;
}

int pinned_cpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

std::string machine_summary() {
  utsname u;
  uname(&u);
  // The processor by number: its model name carries its maker's, which this tree never names.
  std::string family, model;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line) && (family.empty() || model.empty())) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Trims the padding before the colon, so "cpu family\t: 6" gives the key "cpu family" and the
    // value "6". The exact comparison below keeps "model name" from matching "model".
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (key == "cpu family" && family.empty()) family = value;
    if (key == "model" && model.empty()) model = value;
  }
  std::ostringstream out;
  out << sysconf(_SC_NPROCESSORS_ONLN) << " cores";
  // Some architectures list neither field in /proc/cpuinfo; the parenthesis is then left out.
  if (!family.empty() && !model.empty()) out << " (family " << family << ", model " << model << ")";
  out << ", Linux " << u.release << " " << u.machine;
  return out.str();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}
