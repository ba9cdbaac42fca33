#include "fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace fuzz {

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "\n*** fuzz check failed: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  abort();
}

}  // namespace fuzz
