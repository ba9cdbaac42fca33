// The C allocators that make the records of an enumeration, wrapped by the linker (--wrap) so
// that failing_alloc's countdown reaches them too. The records are the C caller's to free().
#include <stddef.h>

#include "tests/linux/failing_alloc.h"

extern "C" {

void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
char* __real_strdup(const char* text);

void* __wrap_malloc(size_t size) {
  return failing_alloc::ShouldFail() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
  return failing_alloc::ShouldFail() ? nullptr : __real_calloc(count, size);
}

char* __wrap_strdup(const char* text) {
  return failing_alloc::ShouldFail() ? nullptr : __real_strdup(text);
}

}  // extern "C"
