// Linux confinement: no_new_privs, then Landlock over the file system (where the kernel has it),
// then a seccomp filter built from confine_syscalls.inc. A call outside the list traps: the
// SIGSYS handler logs its name and ends the process (docs/SECURITY.md says why it ends rather
// than failing the call).
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "host/confine.h"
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
enum Rule { kPlain, kThreadsOnly, kUnixStream, kHidIoctl, kNoExec, kNoSys };
enum Seen { kExchange, kRare };
struct Allowed {
  long number;
  Builds builds;
  Rule rule;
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

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
constexpr bool kHasX32 = true;  // the x32 calls share the number space above this bit
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
constexpr bool kHasX32 = false;
#else
#error "the seccomp filter knows x86-64 and arm64 only"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "argument words are read low first");

// ---- A small forward-only BPF assembler: jumps go to labels placed later.

struct Program {
  std::vector<sock_filter> code;
  struct Fixup {
    size_t at;
    int label;
    bool if_true;
  };
  std::vector<Fixup> fixups;
  std::vector<long> labels;
  bool too_far = false;

  int NewLabel() {
    labels.push_back(-1);
    return static_cast<int>(labels.size()) - 1;
  }
  void Place(int label) { labels[static_cast<size_t>(label)] = static_cast<long>(code.size()); }
  void Load(uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void Alu(uint16_t op, uint32_t k) { code.push_back(BPF_STMT(BPF_ALU | op | BPF_K, k)); }
  void Return(uint32_t action) { code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
  // Jumps to `label` when the test holds, else falls through (or the other way round).
  void JumpIf(uint16_t test, uint32_t k, int label, bool when = true) {
    fixups.push_back({code.size(), label, when});
    code.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, k, 0, 0));
  }
  bool Resolve() {
    for (const Fixup& fixup : fixups) {
      long distance = labels[static_cast<size_t>(fixup.label)] - static_cast<long>(fixup.at) - 1;
      sock_filter& jump = code[fixup.at];
      if (BPF_OP(jump.code) == BPF_JA) {  // the one jump whose offset is k
        jump.k = static_cast<uint32_t>(distance);
        continue;
      }
      if (distance < 0 || distance > 255) return false;
      (fixup.if_true ? jump.jt : jump.jf) = static_cast<uint8_t>(distance);
    }
    return true;
  }
};

constexpr uint32_t ArgLow(int index) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(index));
}

// The checks of the calls allowed with some arguments only; each block ends in a return or a
// jump to `allow`, and falls to `refuse` otherwise.
void EmitCheck(Program& p, Rule rule, int allow, int refuse) {
  switch (rule) {
    case kThreadsOnly: {
      constexpr uint32_t kNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                       CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
      p.Load(ArgLow(0));
      p.JumpIf(BPF_JSET, CLONE_THREAD, refuse, false);
      p.JumpIf(BPF_JSET, kNamespaces, refuse);
      p.JumpIf(BPF_JA, 0, allow);
      break;
    }
    case kUnixStream:
      p.Load(ArgLow(0));
      p.JumpIf(BPF_JEQ, AF_UNIX, refuse, false);
      p.Load(ArgLow(1));
      p.Alu(BPF_AND, ~static_cast<uint32_t>(SOCK_CLOEXEC | SOCK_NONBLOCK));
      p.JumpIf(BPF_JEQ, SOCK_STREAM, allow);
      p.JumpIf(BPF_JA, 0, refuse);
      break;
    case kHidIoctl:  // hidraw's requests are all of type 'H'
      p.Load(ArgLow(1));
      p.Alu(BPF_RSH, 8);
      p.Alu(BPF_AND, 0xff);
      p.JumpIf(BPF_JEQ, 'H', allow);
      p.JumpIf(BPF_JA, 0, refuse);
      break;
    case kNoExec:
      p.Load(ArgLow(2));
      p.JumpIf(BPF_JSET, PROT_EXEC, refuse);
      p.JumpIf(BPF_JA, 0, allow);
      break;
    case kNoSys:
      p.Return(SECCOMP_RET_ERRNO | ENOSYS);
      break;
    case kPlain:
      break;
  }
}

// Plain entries jump straight to the one ALLOW return; checked ones to a block of their own.
// Every jump goes forward, as BPF wants.
bool BuildFilter(Program& p, size_t* allowed_count) {
  const int allow = p.NewLabel();
  const int refuse = p.NewLabel();
  p.Load(offsetof(seccomp_data, arch));
  p.JumpIf(BPF_JEQ, kArch, refuse, false);  // another ABI's numbers mean other calls: refused
  p.Load(offsetof(seccomp_data, nr));
  if (kHasX32) p.JumpIf(BPF_JGE, 0x40000000u, refuse);
  std::vector<std::pair<int, Rule>> checks;
  size_t count = 0;
  for (const Allowed& entry : kAllowList) {
    if (!InThisBuild(entry)) continue;
    ++count;
    if (entry.rule == kPlain) {
      p.JumpIf(BPF_JEQ, static_cast<uint32_t>(entry.number), allow);
    } else {
      checks.emplace_back(p.NewLabel(), entry.rule);
      p.JumpIf(BPF_JEQ, static_cast<uint32_t>(entry.number), checks.back().first);
    }
  }
  p.Return(SECCOMP_RET_TRAP);  // no entry matched
  for (const auto& check : checks) {
    p.Place(check.first);
    EmitCheck(p, check.second, allow, refuse);
  }
  p.Place(refuse);
  p.Return(SECCOMP_RET_TRAP);
  p.Place(allow);
  p.Return(SECCOMP_RET_ALLOW);
  *allowed_count = count;
  return p.Resolve();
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
  Program program;
  size_t allowed = 0;
  if (!BuildFilter(program, &allowed)) {
    errno = E2BIG;
    CannotConfine("seccomp filter");
  }
  sock_fprog filter{static_cast<unsigned short>(program.code.size()), program.code.data()};
  if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
    CannotConfine("seccomp");
  Log("Confinement: seccomp allows %zu system calls\n", allowed);
  RunConfinementProbe();
}
