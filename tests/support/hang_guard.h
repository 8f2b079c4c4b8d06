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

}  // namespace ostrel::testing
