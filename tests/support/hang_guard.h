// A limit that only catches a hang, for waits whose own length the program
// decides: the work runs on a thread, and only work that has not returned
// within a minute, far longer than any wait a test gives it, counts as hung.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace ostrel::testing {

// How long a wait for an event may take before the test calls it a hang: far
// longer than the event takes on the busiest machine, since a test that
// waits less fails on a loaded host and not on its fault.
inline constexpr std::chrono::seconds hang_limit{60};

// Runs `work` on a thread and tells whether it returned within `limit`; if
// not, `release` is called to end it, and the thread is joined either way.
inline bool returns_without_hanging(const std::function<void()>& work, const std::function<void()>& release,
                                    std::chrono::seconds limit = hang_limit) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread worker([&] {
    work();
    returned.set_value();
  });
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  if (!in_time) release();
  worker.join();
  return in_time;
}

// Asks `done` again and again, `pause` apart, until it holds, for waits on
// work that runs on threads: the answer is an event, and `limit` only
// catches a hang. `done` may take a step of its own first (draw a frame,
// take a thread's messages) before it answers.
inline bool holds_within(const std::function<bool()>& done, std::chrono::seconds limit = hang_limit,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

}  // namespace ostrel::testing
