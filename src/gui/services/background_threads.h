// The threads the window starts and does not wait for itself. Each is
// counted from just before it starts until its body has returned, so that
// the exit hook can wait for those still at work, name those it leaves,
// and the program knows whether any are left when it ends.
#pragma once

#include "base/result.h"
#include "base/thread.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

namespace ostrel::gui {

// Starts `body` on a thread of its own, counted until the body returns, and
// lets it run on without a handle. A thread without a name is known by the
// place that started it.
Result<void> spawn_background(ThreadSpec spec, std::function<void()> body,
                              std::source_location where = std::source_location::current());

// Counts a thread that a lower layer has started, through a small counted
// thread that joins it. `name` tells what it is.
Result<void> adopt_background(Thread thread, std::string name);

size_t background_threads_running();
// The names of those still running, in the order they started.
std::vector<std::string> background_thread_names();

// Waits until none runs or `deadline` passes; true when none runs.
bool wait_for_background_threads(std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::gui
