// The seccomp program of the Linux confinement, built from a list of allowed calls. A pure
// function, so that a test can run the program over every call number.
#pragma once

#include <linux/filter.h>
#include <stdint.h>

#include <vector>

// What an allowed call may be given; anything else is refused.
enum ConfineRule {
  kPlain,        // any arguments
  kThreadsOnly,  // clone: new threads only, no namespaces
  kUnixStream,   // socket: AF_UNIX stream sockets only
  kHidIoctl,     // ioctl: hidraw's requests (type 'H') only
  kNoExec,       // mmap, mprotect: never executable pages
  kNoSys,        // fails with ENOSYS, so the C library takes an older path that can be checked
};

struct FilterEntry {
  long number;  // this architecture's number of the call
  ConfineRule rule;
};

// The program: calls of another architecture, x32 calls and calls not in `entries` trap, and so
// do listed calls whose arguments their rule refuses. Entries come in any order; a number listed
// twice keeps its first rule. Empty when a jump cannot reach its target (a list far too long).
std::vector<sock_filter> SeccompFilter(std::vector<FilterEntry> entries);
