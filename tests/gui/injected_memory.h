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

// The readings of a host with memory to spare: 12 GiB free of 16, far above
// the levels at which a scan pauses or the heal buffers are given back.
inline constexpr uint64_t plenty_available = 12ull << 30;

// A monitor that holds those readings and that no thread measures into:
// what a window under test reads unless the test scripts its own.
inline std::shared_ptr<MemoryMonitor> plenty_of_memory() {
  auto monitor = std::make_shared<MemoryMonitor>();
  monitor->publish(sample_with(plenty_available));
  return monitor;
}

// The inputs given, with that monitor in place of the host's sampler.
inline StartupInputs with_plenty_of_memory(StartupInputs inputs = {}) {
  inputs.memory_monitor = plenty_of_memory();
  return inputs;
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
