// The confinement's seccomp program, run by a small interpreter of classic BPF over every call
// number and over the arguments its rules look at: the binary search must reach each listed
// call and no other.
#include "host/confine_filter.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// Runs the program on one call; fails the test on an instruction the confinement never emits,
// a jump out of the program or a fall off its end.
uint32_t Verdict(const std::vector<sock_filter>& code, const seccomp_data& call) {
  unsigned char data[sizeof call];
  memcpy(data, &call, sizeof call);
  uint32_t a = 0;
  for (size_t pc = 0; pc < code.size(); ++pc) {
    const sock_filter& op = code[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k + 4 > sizeof data) ADD_FAILURE() << "load beyond the call's data at " << pc;
        memcpy(&a, data + op.k, 4);
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        a &= op.k;
        break;
      case BPF_ALU | BPF_RSH | BPF_K:
        a >>= op.k;
        break;
      case BPF_RET | BPF_K:
        return op.k;
      case BPF_JMP | BPF_JA | BPF_K:
        pc += op.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += a >= op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (a & op.k) != 0 ? op.jt : op.jf;
        break;
      default:
        ADD_FAILURE() << "instruction " << op.code << " at " << pc;
        return 0;
    }
  }
  ADD_FAILURE() << "ran off the end";
  return 0;
}

seccomp_data Call(long number, uint64_t arg0 = 0, uint64_t arg1 = 0, uint64_t arg2 = 0) {
  seccomp_data call = {};
  call.nr = static_cast<int>(number);
  call.arch = kArch;
  call.args[0] = arg0;
  call.args[1] = arg1;
  call.args[2] = arg2;
  return call;
}

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t kTrap = SECCOMP_RET_TRAP;

// Numbers spread as a real list is, some next to each other, given out of order and one twice.
std::vector<FilterEntry> PlainList() {
  std::vector<FilterEntry> list;
  for (long n : {0L, 1L, 3L, 9L, 10L, 11L, 12L, 28L, 39L, 56L, 60L, 202L, 231L, 273L, 334L, 435L})
    list.push_back({n, kPlain});
  for (long n = 100; n < 130; n += 3) list.push_back({n, kPlain});
  std::reverse(list.begin(), list.end());
  list.push_back({3, kPlain});
  return list;
}

TEST(ConfineFilterTest, AllowsEveryListedCallAndTrapsEveryOtherNumber) {
  for (size_t size : {0u, 1u, 3u, 4u, 7u, 26u}) {
    std::vector<FilterEntry> list = PlainList();
    list.resize(std::min(size, list.size()));
    std::set<long> listed;
    for (const FilterEntry& entry : list) listed.insert(entry.number);
    const std::vector<sock_filter> code = SeccompFilter(list);
    ASSERT_FALSE(code.empty()) << size;
    for (long n = 0; n < 1024; ++n)
      EXPECT_EQ(Verdict(code, Call(n)), listed.count(n) != 0 ? kAllow : kTrap) << size << " " << n;
  }
}

TEST(ConfineFilterTest, RefusesAnotherArchitectureAndTheX32Numbers) {
  const std::vector<sock_filter> code = SeccompFilter(PlainList());
  seccomp_data call = Call(0);
  ASSERT_EQ(Verdict(code, call), kAllow);
  call.arch = AUDIT_ARCH_I386;
  EXPECT_EQ(Verdict(code, call), kTrap);
#if defined(__x86_64__)
  EXPECT_EQ(Verdict(code, Call(0x40000000L | 0)), kTrap);
#endif
}

TEST(ConfineFilterTest, ChecksTheArgumentsOfEachRule) {
  // Call numbers of no meaning here: the rules, not the numbers, are under test.
  std::vector<FilterEntry> list = PlainList();
  list.push_back({500, kThreadsOnly});
  list.push_back({501, kUnixStream});
  list.push_back({502, kHidIoctl});
  list.push_back({503, kNoExec});
  list.push_back({504, kNoSys});
  const std::vector<sock_filter> code = SeccompFilter(list);
  ASSERT_FALSE(code.empty());
  constexpr uint64_t kThread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                               CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                               CLONE_CHILD_CLEARTID;
  const struct {
    seccomp_data call;
    uint32_t verdict;
  } cases[] = {
      {Call(500, kThread), kAllow},
      {Call(500, CLONE_VM | CLONE_VFORK), kTrap},  // a new process
      {Call(500, kThread | CLONE_NEWUSER), kTrap},
      {Call(500, kThread | CLONE_NEWNET), kTrap},
      {Call(501, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC), kAllow},
      {Call(501, AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK), kAllow},
      {Call(501, AF_UNIX, SOCK_DGRAM), kTrap},
      {Call(501, AF_INET, SOCK_STREAM), kTrap},
      {Call(501, AF_NETLINK, SOCK_STREAM), kTrap},
      {Call(502, 3, 0xC0044801u), kAllow},  // a read of type 'H', number 1
      {Call(502, 3, 0x5401u), kTrap},       // a terminal's request
      {Call(503, 0, 4096, PROT_READ | PROT_WRITE), kAllow},
      {Call(503, 0, 4096, PROT_READ | PROT_EXEC), kTrap},
      {Call(504), SECCOMP_RET_ERRNO | ENOSYS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Verdict(code, c.call), c.verdict)
        << c.call.nr << " " << c.call.args[0] << " " << c.call.args[1] << " " << c.call.args[2];
}

TEST(ConfineFilterTest, AListTooLongForItsJumpsGivesNoProgram) {
  std::vector<FilterEntry> list;
  for (long n = 0; n < 400; ++n) list.push_back({n, n % 2 == 0 ? kPlain : kNoExec});
  EXPECT_TRUE(SeccompFilter(list).empty());
}

}  // namespace
