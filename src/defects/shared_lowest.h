// The lowest cost a shift search has found so far, shared by the threads
// that search it.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>

namespace ostrel::defects {

// Lowest cost seen by any worker, as float bits; only ever lowered, never
// below 0. It only prunes, so relaxed order is enough.
class SharedLowest {
 public:
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void lower_to(float cost) {
    cost = std::max(cost, 0.0f);
    uint32_t seen = bits_.load(std::memory_order_relaxed);
    while (cost < std::bit_cast<float>(seen) &&
           !bits_.compare_exchange_weak(seen, std::bit_cast<uint32_t>(cost), std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<uint32_t> bits_{std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity())};
};

}  // namespace ostrel::defects
