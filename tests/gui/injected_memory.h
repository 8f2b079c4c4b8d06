// The window's memory sampler and monotonic clock replaced by ones a test
// steps itself: samples are published by hand and time moves only when
// the test moves it.
#pragma once

#include "base/memory_sampler.h"
#include "gui/app/app_state.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace ostrel::gui::testing {

// A host of 16 GiB with `available` bytes free.
inline MemorySample sample_with(uint64_t available) {
  MemorySample s;
  s.host.total = 16ull << 30;
  s.host.available = available;
  return s;
}

struct InjectedMemory {
  explicit InjectedMemory(AppState& state) {
    state.running.memory_sampler.emplace(monitor, Thread{});
    state.clock.monotonic = [t = now] { return *t; };
  }
  std::shared_ptr<MemoryMonitor> monitor = std::make_shared<MemoryMonitor>();
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
};

}  // namespace ostrel::gui::testing
