// Integer conversions and arithmetic without undefined behaviour.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace ostrel {

// Float to integer: NaN gives 0, out-of-range values saturate.
template <class Int, class F>
constexpr Int sat_cast(F x) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<F>);
  if (std::isnan(x)) return 0;
  constexpr auto lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<Int>::max());
  const auto v = static_cast<long double>(x);
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

template <class Int>
constexpr Int sat_add(Int a, Int b) {
  Int r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<Int>) return b < 0 ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  return std::numeric_limits<Int>::max();
}

template <class Int>
constexpr Int sat_sub(Int a, Int b) {
  Int r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<Int>) return b > 0 ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  return Int{0};
}

template <class Int>
constexpr Int sat_mul(Int a, Int b) {
  Int r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<Int>) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  }
  return std::numeric_limits<Int>::max();
}

template <class Int>
constexpr std::optional<Int> checked_add(Int a, Int b) {
  Int r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class Int>
constexpr std::optional<Int> checked_sub(Int a, Int b) {
  Int r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class Int>
constexpr std::optional<Int> checked_mul(Int a, Int b) {
  Int r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Division guarded against 0 and against MIN / -1.
template <class Int>
constexpr std::optional<Int> checked_div(Int a, Int b) {
  if (b == 0) return std::nullopt;
  if constexpr (std::is_signed_v<Int>) {
    if (a == std::numeric_limits<Int>::min() && b == -1) return std::nullopt;
  }
  return a / b;
}

}  // namespace ostrel
