/*
 * Prints a failed check's message to a process-wide descriptor, then aborts.
 */
#include "fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace fuzz {

namespace {
int fail_fd = 2;
}  // namespace

void SetFailFd(int fd) {
  fail_fd = fd;
}

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // dprintf leaves nothing in a stdio buffer for abort to lose.
  dprintf(fail_fd, "\n*** fuzz check failed: ");
  vdprintf(fail_fd, format, args);
  dprintf(fail_fd, "\n");
  va_end(args);
  abort();
}

}  // namespace fuzz
