// Linux confinement: no_new_privs, then Landlock over the file system (where the kernel has it),
// then a seccomp filter built from confine_syscalls.inc. A call outside the list traps: the
// SIGSYS handler logs its name and ends the process (docs/SECURITY.md says why it ends rather
// than failing the call).
#include <errno.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <valgrind/valgrind.h>

#include <vector>

#include "host/confine.h"
#include "host/confine_filter.h"
#include "host/confine_probe.h"
#include "host/end_process.h"
#include "host/log.h"

namespace {

// ---- The allow-list, resolved to this architecture's numbers at compile time.

struct SyscallName {
  const char* name;
  long number;
};
constexpr SyscallName kSyscallNames[] = {
#include "confine_syscall_names.inc"  // {"read", __NR_read}, ... made from <sys/syscall.h>
};

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
// -1 for a call this architecture does not have (fstat on arm64, say): its entry is left out.
constexpr long NumberOf(const char* name) {
  for (const SyscallName& entry : kSyscallNames)
    if (SameText(entry.name, name)) return entry.number;
  return -1;
}

enum Builds { kEveryBuild, kSimBuild, kHidrawBuild };
enum Seen { kExchange, kRare };
struct Allowed {
  long number;
  Builds builds;
  ConfineRule rule;
};
constexpr Allowed kAllowList[] = {
#define ALLOW(name, builds, rule, seen) {NumberOf(#name), builds, rule},
#include "host/confine_syscalls.inc"
#undef ALLOW
};

#ifdef ORBELIN_CONFINE_SIM_BUS
constexpr Builds kThisBuild = kSimBuild;
#else
constexpr Builds kThisBuild = kHidrawBuild;
#endif

// Whether an entry of the list is in this build's filter. The probe build (tests only) opens
// files as the hidraw host does, so that its file probes meet Landlock rather than the filter.
constexpr bool InThisBuild(const Allowed& entry) {
  if (entry.number < 0) return false;
#ifdef ORBELIN_CONFINE_PROBE
  if (entry.number == __NR_openat) return true;
#endif
  return entry.builds == kEveryBuild || entry.builds == kThisBuild;
}

// ---- The trap: one line naming the call, then the end, with nothing but allowed calls.

size_t AppendText(char* line, size_t at, size_t size, const char* text) {
  while (*text != '\0' && at + 1 < size) line[at++] = *text++;
  return at;
}

size_t AppendNumber(char* line, size_t at, size_t size, long value) {
  char digits[24];
  size_t n = 0;
  unsigned long rest = value < 0 ? 0UL - static_cast<unsigned long>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0 && at + 1 < size) line[at++] = '-';
  while (n > 0 && at + 1 < size) line[at++] = digits[--n];
  return at;
}

constexpr int kRefusedStatus = 128 + SIGSYS;

void OnRefusedCall(int, siginfo_t* info, void*) {
  const char* name = "unknown";
  for (const SyscallName& entry : kSyscallNames)
    if (entry.number == info->si_syscall) name = entry.name;
  char line[128];
  size_t n = AppendText(line, 0, sizeof line, "Confinement: system call ");
  n = AppendText(line, n, sizeof line, name);
  n = AppendText(line, n, sizeof line, " (");
  n = AppendNumber(line, n, sizeof line, info->si_syscall);
  n = AppendText(line, n, sizeof line, ") refused, ending\n");
  ssize_t ignored = write(STDERR_FILENO, line, n);
  (void)ignored;
  // Ends without a core file: one would hold card data. The exit status tells the parent.
  EndProcess(kRefusedStatus);
}

// ---- Landlock, declared from the kernel's documented interface.

constexpr uint32_t kLandlockVersion = 1u << 0;  // LANDLOCK_CREATE_RULESET_VERSION
constexpr int kLandlockRuleBeneath = 1;         // LANDLOCK_RULE_PATH_BENEATH
enum : uint64_t {
  kFsExecute = 1ull << 0,
  kFsWriteFile = 1ull << 1,
  kFsReadFile = 1ull << 2,
  kFsReadDir = 1ull << 3,
  kFsRemoveFile = 1ull << 5,
  kFsAbi1 = (1ull << 13) - 1,             // execute ... make_sym
  kFsRefer = 1ull << 13,                  // ABI 2
  kFsTruncate = 1ull << 14,               // ABI 3
  kFsIoctlDev = 1ull << 15,               // ABI 5
  kNetTcp = (1ull << 0) | (1ull << 1),    // bind, connect (ABI 4)
  kScopeAll = (1ull << 0) | (1ull << 1),  // abstract Unix sockets, signals (ABI 6)
};
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};
struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// What the host may do beneath each folder; everything else is refused. /dev holds the hidraw
// nodes, which appear there and nowhere deeper, those of readers plugged in later included;
// which of its nodes the host can open is the user's own permissions' business, and seccomp
// lets only hidraw's ioctl requests through.
struct Grant {
  const char* path;
  uint64_t access;
};
constexpr uint64_t kDeviceAccess = kFsReadFile | kFsWriteFile | kFsIoctlDev;
constexpr Grant kGrants[] = {
    {"/sys", kFsReadFile | kFsReadDir},  // enumeration and each node's properties
    {"/dev", kDeviceAccess},
    {"/dev/shm", kFsRemoveFile},  // the wake-up semaphore's name, removed at the end
};

bool AddGrant(int ruleset, const Grant& grant, uint64_t handled) {
  int dir = open(grant.path, O_PATH | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;  // a folder this system lacks needs no rule
  PathBeneathAttr rule{grant.access & handled, dir};
  long added = syscall(__NR_landlock_add_rule, ruleset, kLandlockRuleBeneath, &rule, 0);
  close(dir);
  return added == 0;
}

// The ABI in force, 0 when the kernel has no Landlock, -1 on failure.
int ConfineFiles() {
  long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, kLandlockVersion);
  if (abi < 0) return errno == ENOSYS || errno == EOPNOTSUPP ? 0 : -1;
  RulesetAttr attr{kFsAbi1, 0, 0};
  size_t attr_size = sizeof attr.handled_access_fs;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 4) attr.handled_access_net = kNetTcp, attr_size = offsetof(RulesetAttr, scoped);
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  if (abi >= 6) attr.scoped = kScopeAll, attr_size = sizeof attr;
  long ruleset = syscall(__NR_landlock_create_ruleset, &attr, attr_size, 0);
  if (ruleset < 0) return -1;
  bool ok = true;
  for (const Grant& grant : kGrants)
    ok = ok && AddGrant(static_cast<int>(ruleset), grant, attr.handled_access_fs);
  ok = ok && syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
  close(static_cast<int>(ruleset));
  return ok ? static_cast<int>(abi) : -1;
}

[[noreturn]] void CannotConfine(const char* what) {
  int error = errno;
  Log("Confinement: %s failed errno=%d (%s)\n", what, error, strerror(error));
  EndProcess(1);
}

}  // namespace

void ConfineHost() {
  // Valgrind runs the host as code it translates into executable pages of its own and does not
  // pass seccomp on, so under it the host would end at its first step. Only whoever starts the
  // process can put it under Valgrind, never a page; the memcheck soak runs the shipped host so.
  if (RUNNING_ON_VALGRIND) {
    Log("Confinement: not applied under Valgrind\n");
    return;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) CannotConfine("no_new_privs");
  int abi = ConfineFiles();
  if (abi < 0) CannotConfine("Landlock");
  if (abi == 0)
    Log("Confinement: this kernel has no Landlock; the file system is not confined\n");
  else
    Log("Confinement: Landlock ABI %d\n", abi);

  struct sigaction trap = {};
  trap.sa_sigaction = OnRefusedCall;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  if (sigaction(SIGSYS, &trap, nullptr) != 0) CannotConfine("sigaction");
  std::vector<FilterEntry> entries;
  for (const Allowed& entry : kAllowList)
    if (InThisBuild(entry)) entries.push_back({entry.number, entry.rule});
  std::vector<sock_filter> program = SeccompFilter(entries);
  if (program.empty()) {
    errno = E2BIG;
    CannotConfine("seccomp filter");
  }
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
    CannotConfine("seccomp");
  Log("Confinement: seccomp allows %zu system calls\n", entries.size());
  RunConfinementProbe();
}
