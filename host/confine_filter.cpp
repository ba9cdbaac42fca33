// The calls are found by a binary search over their numbers, not a list tried in turn: when a
// filter is attached, the kernel runs it for every call number of the architecture to learn
// which ones it always allows (and skips the filter for those afterwards), so the attach costs
// in proportion to the numbers times the instructions each one passes through. With a list
// tried in turn that was about 400 µs of the host's start-up (docs/PERFORMANCE.md).
#include "host/confine_filter.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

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

// A small forward-only BPF assembler: jumps go to labels placed later.
struct Program {
  std::vector<sock_filter> code;
  struct Fixup {
    size_t at;
    int label;
    bool if_true;
  };
  std::vector<Fixup> fixups;
  std::vector<long> labels;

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
void EmitCheck(Program& p, ConfineRule rule, int allow, int refuse) {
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
    case kHidIoctl:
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

struct Checks {
  std::vector<std::pair<int, ConfineRule>> blocks;
  int allow;
};

// Halves the sorted numbers until a few are left, which are tried in turn; a number that none
// of them matches traps. Plain entries jump to the one ALLOW return, checked ones to a block of
// their own placed after the search.
void EmitSearch(Program& p, const FilterEntry* entries, size_t count, Checks& checks) {
  constexpr size_t kTriedInTurn = 3;
  if (count <= kTriedInTurn) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t number = static_cast<uint32_t>(entries[i].number);
      if (entries[i].rule == kPlain) {
        p.JumpIf(BPF_JEQ, number, checks.allow);
      } else {
        checks.blocks.emplace_back(p.NewLabel(), entries[i].rule);
        p.JumpIf(BPF_JEQ, number, checks.blocks.back().first);
      }
    }
    p.Return(SECCOMP_RET_TRAP);
    return;
  }
  const size_t half = count / 2;
  const int upper = p.NewLabel();
  p.JumpIf(BPF_JGE, static_cast<uint32_t>(entries[half].number), upper);
  EmitSearch(p, entries, half, checks);
  p.Place(upper);
  EmitSearch(p, entries + half, count - half, checks);
}

}  // namespace

std::vector<sock_filter> SeccompFilter(std::vector<FilterEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FilterEntry& a, const FilterEntry& b) { return a.number < b.number; });
  entries.erase(
      std::unique(entries.begin(), entries.end(),
                  [](const FilterEntry& a, const FilterEntry& b) { return a.number == b.number; }),
      entries.end());
  Program p;
  Checks checks{{}, p.NewLabel()};
  const int refuse = p.NewLabel();
  p.Load(offsetof(seccomp_data, arch));
  p.JumpIf(BPF_JEQ, kArch, refuse, false);  // another ABI's numbers mean other calls: refused
  p.Load(offsetof(seccomp_data, nr));
  if (kHasX32) p.JumpIf(BPF_JGE, 0x40000000u, refuse);
  EmitSearch(p, entries.data(), entries.size(), checks);
  for (const auto& block : checks.blocks) {
    p.Place(block.first);
    EmitCheck(p, block.second, checks.allow, refuse);
  }
  p.Place(refuse);
  p.Return(SECCOMP_RET_TRAP);
  p.Place(checks.allow);
  p.Return(SECCOMP_RET_ALLOW);
  if (!p.Resolve()) return {};
  return p.code;
}
