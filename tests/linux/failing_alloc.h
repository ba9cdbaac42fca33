// Memory that runs out on purpose, to show what the backend does then. The test programs that
// link failing_alloc.cpp replace the global operator new: armed with FailAfter(n), the first n
// allocations of the arming thread from then on succeed and the next one fails (std::bad_alloc,
// or NULL from the nothrow forms), once. Arm it only around the call under test: the test's own
// checks allocate.
#ifndef ORBELIN_TESTS_LINUX_FAILING_ALLOC_H
#define ORBELIN_TESTS_LINUX_FAILING_ALLOC_H

#include <gtest/gtest.h>

namespace failing_alloc {

// Arms the failure after `allocations` more successful ones.
void FailAfter(long allocations);

// Disarms it; true when an allocation failed since FailAfter.
bool Disarm();

// Counts one allocation of an armed run: true when it is the one to fail. Also for the C
// allocators that a test program wraps (failing_malloc.cpp).
bool ShouldFail();

// Descriptors the process has open, to show that a failed call leaves none behind.
int OpenDescriptors();

// Runs `call` with the first of its allocations failing, then the second, and so on, and once
// more when it has made all of them, that is when an armed run had none fail. `check(result,
// failed)` judges each run's result, disarmed; it owns the result.
template <typename Call, typename Check>
void ForEachFailure(Call call, Check check) {
  constexpr long kMaxAllocations = 100000;
  for (long n = 0; n < kMaxAllocations; ++n) {
    FailAfter(n);
    auto result = call();
    bool failed = Disarm();
    check(result, failed);
    if (!failed) return;
  }
  ADD_FAILURE() << "still failing after " << kMaxAllocations << " allocations";
}

}  // namespace failing_alloc

#endif  // ORBELIN_TESTS_LINUX_FAILING_ALLOC_H
