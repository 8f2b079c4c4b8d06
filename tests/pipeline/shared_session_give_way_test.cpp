// The shared session's lock between a procedure that polls the scanner,
// taking the session again after every wait, and another thread that asks
// for it meanwhile (the interface starting the live view under a Zero).
#include "shared_session_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::pipeline {
namespace {

using SharedSession = ostrel::testing::SharedSessionTest;

// The other thread asks while the poller holds the session; once the poller
// has let go and given way, the other thread has had its turn before the
// poller's next one. Without giving way the poller, still running, takes the
// lock back before the woken thread can.
TEST_F(SharedSession, APollerGivesWayToAThreadThatAskedMeanwhile) {
  std::atomic<bool> other_ran{false};
  std::thread other;
  shared->with([&](scanners::VelketSession&) {
    other = std::thread([&] { shared->with([&](scanners::VelketSession&) { other_ran = true; }); });
    // Held until the other thread waits for the lock.
    while (shared->waiting.load() == 0) std::this_thread::yield();
  });
  shared->give_way();
  const bool ran_before_the_next_poll = shared->with([&](scanners::VelketSession&) { return other_ran.load(); });
  other.join();
  EXPECT_TRUE(ran_before_the_next_poll);
}

}  // namespace
}  // namespace ostrel::pipeline
