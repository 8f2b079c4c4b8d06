// A limit that only catches a hang, for waits whose own length the program
// decides: the work runs on a thread, and only work that has not returned
// within a minute, far longer than any wait a test gives it, counts as hung.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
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

// The processor time this process's threads other than the calling one
// have used: while the work a test waits for runs on them, it grows.
inline std::chrono::nanoseconds other_threads_cpu_time() {
  const auto read = [](clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  return read(CLOCK_PROCESS_CPUTIME_ID) - read(CLOCK_THREAD_CPUTIME_ID);
}

// How much processor time the process's other threads must use, per
// second of a look `moving_look` long, for the work to count as moving: a
// window whose work is done or stuck uses about 4 ms a second (threads
// that wake to look for work), while work that moves uses a good share of
// a core, still 30 ms a second for a thread of a machine running thirty
// times as many threads as it has cores.
inline constexpr std::chrono::milliseconds moving_cpu_per_second{20};
inline constexpr std::chrono::seconds moving_look{5};

// As `holds_within`, for work that takes as long as the machine makes it:
// gives up only once the work has stopped moving, when for `stall` no
// look of `moving_look` (or of half the stall, when shorter) found the
// process's other threads using `moving_cpu_per_second` of processor
// time. On a busy machine the work goes on moving, slowly, and the wait
// with it; a hang, or a thread that waits for what never comes, ends it.
inline bool holds_while_moving(const std::function<bool()>& done, std::chrono::seconds stall = hang_limit,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  using Clock = std::chrono::steady_clock;
  const Clock::duration look = std::min<Clock::duration>(moving_look, stall / 2);
  auto last_moved = Clock::now();
  auto look_start = last_moved;
  auto cpu_at_look_start = other_threads_cpu_time();
  for (;;) {
    if (done()) return true;
    const auto now = Clock::now();
    if (now - look_start >= look) {
      const auto cpu = other_threads_cpu_time();
      const std::chrono::duration<double> used = cpu - cpu_at_look_start;
      const std::chrono::duration<double> passed = now - look_start;
      const std::chrono::duration<double> least = moving_cpu_per_second;
      if (used.count() >= least.count() * passed.count()) last_moved = now;
      look_start = now;
      cpu_at_look_start = cpu;
    }
    if (now - last_moved >= stall) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace ostrel::testing
