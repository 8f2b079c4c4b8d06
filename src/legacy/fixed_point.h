// The integer arithmetic every analysis step of the Legacy engine shares:
// density codes are signed 64-bit integers 0..4095, factors are Q10
// (1024 = 1.0). The helpers never stop the program: a zero divisor, an
// inverted clamp range or an index past a table's end (all of which only a
// broken tables bundle can cause) come back as error texts.
#pragma once

#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::legacy {

inline constexpr int64_t max_code = 4095;

// The failures of the helpers below, formatted out of the hot loops.
[[gnu::cold]] Error zero_divisor_error();
[[gnu::cold]] Error inverted_clamp_error(int64_t lo, int64_t hi);
[[gnu::cold]] Error table_index_error(int64_t index, size_t size);

// a / b truncated toward zero; "cdiv: zero divisor" for b = 0. The one
// quotient beyond the 64-bit range (the smallest value over -1) saturates.
inline Result<int64_t> cdiv(int64_t a, int64_t b) {
  if (b == 0) [[unlikely]]
    return Failure<Error>{zero_divisor_error()};
  if (b == -1 && a == std::numeric_limits<int64_t>::min()) [[unlikely]]
    return std::numeric_limits<int64_t>::max();
  return a / b;  // C++ truncates toward zero
}

// lo when x < lo, hi when x > hi, else x; "min > max. min = {}, max = {}"
// when lo > hi (what an empty table gives: hi = length - 1 = -1).
inline Result<int64_t> checked_clamp(int64_t x, int64_t lo, int64_t hi) {
  if (lo > hi) [[unlikely]]
    return Failure<Error>{inverted_clamp_error(lo, hi)};
  return x < lo ? lo : (x > hi ? hi : x);
}

// table[index], or "index {} is outside a table of {} entries".
inline Result<int64_t> checked_at(std::span<const int64_t> table, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= table.size()) [[unlikely]]
    return Failure<Error>{table_index_error(index, table.size())};
  return table[static_cast<size_t>(index)];
}
inline Result<double> checked_at(std::span<const double> table, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= table.size()) [[unlikely]]
    return Failure<Error>{table_index_error(index, table.size())};
  return table[static_cast<size_t>(index)];
}

// Double to integer, truncated toward zero; beyond the 64-bit range the
// nearest end, NaN 0.
inline int64_t trunc_to_i64(double x) {
  if (!(x == x)) return 0;
  if (x >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (x < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);  // truncates toward zero
}
// The same as an unsigned index: negative values (and NaN) give 0.
uint64_t trunc_to_index(double x);
// Half to even.
double rint_even(double x);
// trunc(x + 0.5), the rounding of cast and weight values: negative halves
// go toward zero (-1.7 gives -1, -0.5 gives 0).
int64_t round_half_up(double x);

// Linear interpolation in a table of n > 0 entries (and fewer than 2^31)
// at x >= 0, which the caller has clamped: x is capped at n - 1; i0 = its
// integer part, i1 = min(i0 + 1, n - 1). A NaN x reads the last entry.
inline float lookup(std::span<const float> table, float x) {
  const auto last = static_cast<float>(table.size() - 1);
  const float p = x >= 0.0f ? (x < last ? x : last) : (x < 0.0f ? 0.0f : last);
  const auto i0 = static_cast<size_t>(static_cast<int32_t>(p));
  const size_t i1 = i0 + 1 < table.size() ? i0 + 1 : table.size() - 1;
  const float f = p - static_cast<float>(i0);
  return (1.0f - f) * table[i0] + f * table[i1];
}

// The tone conversion: one 4,096-entry table per channel from the channel's
// curve read at trunc(i * scale / 1024), moved by offset - 512 when offsets
// are given and sent through the hd curve when one is given; then every
// code of the interleaved R, G, B list (position p is channel p mod 3) is
// clamped to 0..4095 and mapped. An empty curve or hd curve is an error.
// The scale and the offsets are both three numbers: named fields keep a
// caller from passing one for the other.
struct ToneConversion {
  std::array<int64_t, 3> scale{};  // Q10 per channel
  std::array<std::span<const int64_t>, 3> curves;
  std::optional<std::array<int64_t, 3>> offsets;
  std::optional<std::span<const int64_t>> hd;
};
Result<std::vector<int64_t>> tone_convert(std::span<const int64_t> codes, const ToneConversion& tone);

}  // namespace ostrel::legacy
