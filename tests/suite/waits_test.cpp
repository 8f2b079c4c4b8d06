// The tests' waits on work that runs on threads: a wait that gives up only
// once the work stands still goes on while it moves, however long that
// takes, and ends once nothing moves any more.
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ostrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Waits, AWaitGoesOnWhileTheWorkMovesAndEndsOnceItStandsStill) {
  constexpr std::chrono::seconds stall{2};
  const struct {
    const char* name;
    bool busy;      // the work keeps a core busy, or only sleeps
    bool expected;  // the wait sees it done
  } cases[] = {
      {"work that computes for twice the stall", true, true},
      {"work that sleeps for twice the stall", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> finished{false};
    std::thread work([&] {
      const auto until = Clock::now() + 2 * stall;
      if (c.busy) {
        volatile uint64_t sum = 0;
        while (Clock::now() < until) sum = sum + 1;
      } else {
        std::this_thread::sleep_until(until);
      }
      finished = true;
    });
    const auto started = Clock::now();
    const bool seen = holds_while_moving([&] { return finished.load(); }, stall);
    const auto waited = Clock::now() - started;
    work.join();
    EXPECT_EQ(seen, c.expected);
    // Either way the wait lasted at least the stall: it gives up only on
    // work that stood still that long.
    EXPECT_GE(waited, stall);
  }
}

}  // namespace
}  // namespace ostrel::testing
