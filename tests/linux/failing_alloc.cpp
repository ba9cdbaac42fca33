// The countdown behind failing_alloc.h and the replaced operator new and delete. Every form is
// replaced, delete included, so that a sanitizer's own operator new never pairs with our delete.
#include "tests/linux/failing_alloc.h"

#include <dirent.h>
#include <stdlib.h>

#include <new>

namespace failing_alloc {
namespace {

// Per thread, so that a helper thread of the test (a virtual device's) never takes the failure.
// Allocations left before the failing one; -1 when disarmed.
thread_local long countdown = -1;
thread_local bool failed = false;

}  // namespace

void FailAfter(long allocations) {
  failed = false;
  countdown = allocations;
}

bool Disarm() {
  countdown = -1;
  return failed;
}

bool ShouldFail() {
  if (countdown < 0) return false;
  if (countdown-- > 0) return false;
  failed = true;
  return true;
}

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

}  // namespace failing_alloc

namespace {

void* Allocate(size_t size) noexcept {
  if (failing_alloc::ShouldFail()) return nullptr;
  return malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) {
  return AllocateOrThrow(size);
}
void* operator new[](size_t size) {
  return AllocateOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}
