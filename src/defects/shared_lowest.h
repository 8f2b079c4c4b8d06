// The lowest cost a shift search has found so far, shared by the threads
// that search it, and the bound that drops shifts against it.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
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

// The search's bound. After m of a template's n pixels, with partial sum of
// squares Q and channel sums S_c, the remaining pixels can lower the cost
// at most to Q − 0.75 · Σ_c S_c² / (0.25 n + 0.75 m) (by Cauchy-Schwarz on
// the rest); that bound is never below 0.25 · Q.
inline float bound_denominator(float n, size_t m) { return 0.25f * n + 0.75f * static_cast<float>(m); }

// Whether a shift cannot win: its bound, less a margin of 0.001 · Q that
// keeps float rounding from ever dropping the shift that would have won,
// exceeds the lowest cost; multiplied out by the bound's positive
// denominator. For a float, or lane by lane for a vector of floats; always
// inlined into callers built for their own instruction set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
[[gnu::always_inline]] inline auto cannot_win(V squares, V spread, float lowest, float denominator) {
  return (0.999f * squares - lowest) * denominator > 0.75f * spread;
}
#pragma GCC diagnostic pop

}  // namespace ostrel::defects
