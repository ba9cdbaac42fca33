// The backend's own reusable barrier.
#include "barrier.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the barrier through init, wait and destroy, with real threads where several parties must
// meet: a bad count has to fail at init, and a good one has to let a full set of arrivals through
// together, as often as they come back.
TEST(Barrier, CountZeroIsRefusedWithEinval) {
  hid_barrier barrier;
  errno = 0;
  EXPECT_EQ(pthread_barrier_init(&barrier, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Over many cycles no party gets a cycle ahead of the others, and each cycle releases exactly
// one party with 1 (the last to arrive).
TEST(Barrier, IsReusableOverManyCycles) {
  for (int parties : {2, 3}) {
    SCOPED_TRACE(parties);
    constexpr int kCycles = 2000;
    hid_barrier barrier;
    ASSERT_EQ(pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(parties)), 0);
    std::vector<std::atomic<int>> reached(static_cast<size_t>(parties));
    std::atomic<int> last_arrivals{0};
    std::atomic<int> overtaken{0};
    std::vector<std::thread> threads;
    for (int me = 0; me < parties; ++me) {
      threads.emplace_back([&, me] {
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
          reached[static_cast<size_t>(me)] = cycle;
          if (pthread_barrier_wait(&barrier) == 1) ++last_arrivals;
          for (auto& other : reached) {
            // Each party stores its cycle before it waits, so whoever gets through must find no
            // entry below its own. An entry may be one higher, since a fast party can already have
            // begun the next cycle; that is why this tests for less and not for unequal.
            if (other < cycle) ++overtaken;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overtaken, 0);
    // One return of 1 per cycle makes 2000 for two parties and for three alike.
    EXPECT_EQ(last_arrivals, kCycles);
    EXPECT_EQ(pthread_barrier_destroy(&barrier), 0);
  }
}

TEST(Barrier, LonePartyOfACountOfOnePassesAtOnce) {
  hid_barrier barrier;
  ASSERT_EQ(pthread_barrier_init(&barrier, nullptr, 1), 0);
  EXPECT_EQ(pthread_barrier_wait(&barrier), 1);
  // The second wait shows that the barrier resets itself even when nobody else takes part.
  EXPECT_EQ(pthread_barrier_wait(&barrier), 1);
  EXPECT_EQ(pthread_barrier_destroy(&barrier), 0);
}

}  // namespace
