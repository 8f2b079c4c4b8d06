// The counting search of cell_medians.cpp, written once over a vector width:
// `Lanes` supplies count_below (and count_below3, for three channels at
// once), least_above and lane_ranges over one channel's values (flipped and padded as cell_medians.cpp lays them out).
// Included by the file of each instruction set, so it uses no library
// templates that the two could compile differently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::legacy::cell_search {

inline constexpr uint16_t flip = 0x8000;
inline constexpr int16_t padding = 0x7fff;  // 0xffff flipped
// Each lane of a count adds at most one per vector: 16-bit lanes hold the
// counts of this many vectors.
inline constexpr size_t max_vectors = 32767;

struct Middles {
  uint16_t lower = 0, upper = 0;  // equal for an odd number of values
};

// The smallest and largest of the first n values, unsigned.
template <class Lanes>
inline void value_range(const int16_t* values, size_t n, uint16_t& lo, uint16_t& hi) {
  int16_t mins[Lanes::width], maxs[Lanes::width];
  size_t i = Lanes::lane_ranges(values, n, mins, maxs);
  int16_t l = padding, h = static_cast<int16_t>(flip);
  for (size_t k = 0; k < Lanes::width; ++k) {
    l = mins[k] < l ? mins[k] : l;
    h = maxs[k] > h ? maxs[k] : h;
  }
  for (; i < n; ++i) {
    l = values[i] < l ? values[i] : l;
    h = values[i] > h ? values[i] : h;
  }
  lo = static_cast<uint16_t>(static_cast<uint16_t>(l) ^ flip);
  hi = static_cast<uint16_t>(static_cast<uint16_t>(h) ^ flip);
}

// The two middle values of each channel's n values; channel c starts at
// values + c * stride. The three searches run side by side, their counts
// taken in one pass while all three have bits to decide, so that each one's
// compares fill the time the others wait on theirs.
template <class Lanes>
inline void counted_middles(const int16_t* values, size_t stride, size_t n, Middles* out) {
  const size_t vectors = (n + Lanes::width - 1) / Lanes::width;
  const auto k = static_cast<uint32_t>(n % 2 == 1 ? n / 2 : n / 2 - 1);  // the lower middle's rank
  uint32_t value[3];
  int top[3];  // the highest bit still to decide, or -1
  int highest = -1;
  for (size_t c = 0; c < 3; ++c) {
    // The answer lies between the smallest and largest value, so it shares
    // the bits above the first one in which they differ.
    uint16_t lo = 0, hi = 0;
    value_range<Lanes>(values + c * stride, n, lo, hi);
    const uint32_t differ = uint32_t{lo} ^ hi;
    top[c] = 31 - (differ == 0 ? 32 : __builtin_clz(differ));
    value[c] = differ == 0 ? lo : lo & ~((2u << top[c]) - 1);
    highest = top[c] > highest ? top[c] : highest;
  }
  for (int b = highest; b >= 0; --b) {
    uint32_t with_bit[3], below[3];
    for (size_t c = 0; c < 3; ++c) with_bit[c] = value[c] | (1u << b);
    if (b <= top[0] && b <= top[1] && b <= top[2]) {
      Lanes::count_below3(values, stride, vectors, with_bit, below);
    } else {
      for (size_t c = 0; c < 3; ++c)
        below[c] = b <= top[c] ? Lanes::count_below(values + c * stride, vectors, with_bit[c]) : 0;
    }
    for (size_t c = 0; c < 3; ++c) value[c] = b <= top[c] && below[c] <= k ? with_bit[c] : value[c];
  }
  for (size_t c = 0; c < 3; ++c) {
    const auto lower = static_cast<uint16_t>(value[c]);
    out[c] = {lower, lower};
    // For an even count the upper middle is the next rank: the same value
    // when more than k + 1 values are at most it, else the least above it.
    if (n % 2 == 0 && lower != 0xffff &&
        Lanes::count_below(values + c * stride, vectors, uint32_t{lower} + 1) <= k + 1) {
      out[c].upper = Lanes::least_above(values + c * stride, vectors, lower);
    }
  }
}

// The searches for each instruction set; the AVX2 one only where the
// processor has it.
void counted_middles_sse2(const int16_t* values, size_t stride, size_t n, Middles* out);
void counted_middles_avx2(const int16_t* values, size_t stride, size_t n, Middles* out);

}  // namespace ostrel::legacy::cell_search
