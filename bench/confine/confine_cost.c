// What each step of the Linux confinement costs, each in a forked child (the steps cannot be
// undone), 300 children a case; run it pinned (taskset). Prints the median and the 10th and
// 90th percentiles in µs. docs/PERFORMANCE.md ("Confinement") has its figures.
//
//   confine-cost steps     no_new_privs and Landlock's calls, as the host makes them
//   confine-cost attach    the seccomp attach: filter shapes, lengths and flags
//   confine-cost calls     a system call's cost without a filter, allowed from the kernel's
//                          table of always-allowed calls, and through the filter
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CHILDREN 300
#define MAX_STEPS 4

static double NowUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int Ascending(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static void Report(const char* name, double* samples, int count) {
  qsort(samples, (size_t)count, sizeof *samples, Ascending);
  printf("| %s | %.1f | %.1f | %.1f |\n", name, samples[count / 2], samples[count / 10],
         samples[count * 9 / 10]);
}

// Runs `step` in CHILDREN forked children; each writes its timings (µs) to a pipe.
typedef int (*Step)(double* timings, const void* argument);
static void Measure(const char* const* names, int steps, Step step, const void* argument) {
  static double samples[MAX_STEPS][CHILDREN];
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) exit(1);
  for (int i = 0; i < CHILDREN; ++i) {
    pid_t child = fork();
    if (child < 0) exit(1);
    if (child == 0) {
      double timings[MAX_STEPS] = {0};
      int ok = step(timings, argument);
      _exit(ok && write(pipe_fds[1], timings, sizeof timings) == sizeof timings ? 0 : 1);
    }
    double timings[MAX_STEPS];
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        read(pipe_fds[0], timings, sizeof timings) != sizeof timings) {
      fprintf(stderr, "confine-cost: %s failed\n", names[0]);
      exit(1);
    }
    for (int s = 0; s < steps; ++s) samples[s][i] = timings[s];
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  for (int s = 0; s < steps; ++s) Report(names[s], samples[s], CHILDREN);
}

// ---- no_new_privs and Landlock.

struct RulesetAttr {
  uint64_t handled_access_fs, handled_access_net, scoped;
};
struct __attribute__((packed)) PathBeneath {
  uint64_t allowed_access;
  int32_t parent_fd;
};

static int Steps(double* t, const void* unused) {
  (void)unused;
  static const char* const kPaths[] = {"/sys", "/dev", "/dev/shm"};
  static const uint64_t kAccess[] = {(1u << 2) | (1u << 3), (1u << 1) | (1u << 2), 1u << 5};
  double start = NowUs();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
  t[0] = NowUs() - start;
  long abi = syscall(__NR_landlock_create_ruleset, NULL, 0, 1u);
  if (abi < 0) return 1;  // no Landlock: its rows stay 0
  struct RulesetAttr attr = {(1ull << 13) - 1, 0, 0};
  start = NowUs();
  long ruleset = syscall(__NR_landlock_create_ruleset, &attr, sizeof attr.handled_access_fs, 0);
  if (ruleset < 0) return 0;
  t[1] = NowUs() - start;
  start = NowUs();
  for (int i = 0; i < 3; ++i) {
    struct PathBeneath rule = {kAccess[i], open(kPaths[i], O_PATH | O_CLOEXEC)};
    if (rule.parent_fd >= 0) syscall(__NR_landlock_add_rule, ruleset, 1, &rule, 0);
    close(rule.parent_fd);
  }
  t[2] = NowUs() - start;
  start = NowUs();
  if (syscall(__NR_landlock_restrict_self, ruleset, 0) != 0) return 0;
  t[3] = NowUs() - start;
  return 1;
}

// ---- Filters: every call number walks `length` instructions, or is decided by the second.

struct Shape {
  int length;
  int decided_at_once;
  unsigned flags;
};

static struct sock_filter program[1100];

static int Build(const struct Shape* shape) {
  int n = 0;
  program[n++] =
      (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
  int compares = shape->length - 3 > 0 ? shape->length - 3 : 0;
  for (int i = 0; i < compares; ++i)  // numbers no call has: never taken
    program[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 100000u + i, 0, 0);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  if (shape->decided_at_once && compares > 0)
    program[1] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JA, (unsigned)compares - 1, 0, 0);
  return n;
}

static int Attach(double* t, const void* argument) {
  const struct Shape* shape = argument;
  struct sock_fprog filter = {(unsigned short)Build(shape), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
  double start = NowUs();
  if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, shape->flags, &filter) != 0) return 0;
  t[0] = NowUs() - start;
  return 1;
}

// ---- One call's cost: getppid a million times.

static void Calls(void) {
  // Loading an argument makes a filter the kernel cannot decide in advance: it runs each time.
  static struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  static struct sock_filter run[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  static const char* const kNames[] = {"no filter", "allowed from the kernel's table",
                                       "through the filter"};
  for (int mode = 0; mode < 3; ++mode) {
    pid_t child = fork();
    if (child == 0) {
      struct sock_fprog filter = {mode == 1 ? 1 : 2, mode == 1 ? allow : run};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(1);
      if (mode > 0 && syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) _exit(1);
      double start = NowUs();
      for (int i = 0; i < 1000000; ++i) syscall(__NR_getppid);
      printf("| getppid, %s | %.0f ns |\n", kNames[mode], (NowUs() - start) * 1e3 / 1e6);
      fflush(stdout);
      _exit(0);
    }
    waitpid(child, NULL, 0);
  }
}

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (strcmp(what, "steps") == 0) {
    static const char* const kNames[] = {"no_new_privs", "Landlock ruleset",
                                         "Landlock: three O_PATH opens and rules",
                                         "Landlock restrict"};
    printf("| step | median µs | p10 | p90 |\n|---|--:|--:|--:|\n");
    Measure(kNames, 4, Steps, NULL);
  } else if (strcmp(what, "attach") == 0) {
    static const struct Shape kShapes[] = {
        {3, 0, 0},
        {56, 0, 0},
        {56, 1, 0},
        {200, 0, 0},
        {200, 1, 0},
        {1000, 0, 0},
        {1000, 1, 0},
        {56, 0, SECCOMP_FILTER_FLAG_TSYNC},
        {56, 0, SECCOMP_FILTER_FLAG_SPEC_ALLOW},
    };
    printf("| filter | median µs | p10 | p90 |\n|---|--:|--:|--:|\n");
    for (size_t i = 0; i < sizeof kShapes / sizeof kShapes[0]; ++i) {
      char name[128];
      snprintf(name, sizeof name, "%d instructions, %s, flags %#x", kShapes[i].length,
               kShapes[i].decided_at_once ? "decided by the 2nd" : "all walked", kShapes[i].flags);
      const char* names[] = {name};
      Measure(names, 1, Attach, &kShapes[i]);
    }
  } else if (strcmp(what, "calls") == 0) {
    printf("| call | cost |\n|---|--:|\n");
    fflush(stdout);
    Calls();
  } else {
    fprintf(stderr, "usage: confine-cost steps|attach|calls\n");
    return 2;
  }
  return 0;
}
