// Repaint requests and timed repaints, as the window's loop reads them.
#include "gui/services/repaint.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;

TEST(Repaint, TheEarliestDeadlineWinsAndIsClearedOncePassed) {
  int wakes = 0;
  auto state = std::make_shared<RepaintState>([&wakes] { ++wakes; });
  const RepaintHandle handle(state);
  const RepaintHandle copy = handle;  // copies share the window
  EXPECT_FALSE(state->deadline());

  // Taken before the requests, so each deadline lies at least its full delay after this moment.
  // The upper bound of 500 ms leaves a slow machine 400 ms of room.
  const auto before = RepaintState::Clock::now();
  // The order matters: 100 ms must replace the later deadline already set, and 500 ms must not
  // push it back.
  copy.after(2000ms);
  handle.after(100ms);
  handle.after(500ms);
  ASSERT_TRUE(state->deadline());
  EXPECT_GE(*state->deadline(), before + 100ms);
  EXPECT_LT(*state->deadline(), before + 500ms);
  // The 500 ms request wakes the loop too, though it leaves the deadline as it was.
  EXPECT_EQ(wakes, 3);
  EXPECT_FALSE(state->take_dirty()) << "a timed repaint is not due yet";

  // The time is passed in, so the test need not sleep.
  state->clear_deadline_if_passed(before + 50ms);
  EXPECT_TRUE(state->deadline()) << "not passed yet";
  state->clear_deadline_if_passed(before + 3000ms);
  EXPECT_FALSE(state->deadline());

  handle();
  EXPECT_TRUE(state->take_dirty());
  EXPECT_FALSE(state->take_dirty());
  RepaintHandle()();  // a handle without a window does nothing
}

TEST(Repaint, CallableFromManyThreads) {
  auto state = std::make_shared<RepaintState>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([h = RepaintHandle(state), t] {
      for (int i = 0; i < 1000; ++i) {
        h();
        // The delays run from 10 to 109 ms; thread 0 asks for 10 ms at i = 0.
        h.after(std::chrono::milliseconds(10 + (i * 7 + t) % 100));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Immediate and timed requests both count: 8 threads * 1000 rounds * 2 calls.
  EXPECT_EQ(state->requests(), 16000u);
  EXPECT_TRUE(state->take_dirty());
  ASSERT_TRUE(state->deadline());
  EXPECT_LT(*state->deadline(), RepaintState::Clock::now() + 11ms) << "the 10 ms request is the one kept";
}

}  // namespace
}  // namespace ostrel::gui
