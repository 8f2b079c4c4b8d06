/*
 * Works out density codes with a logarithm and stores them for all 16-bit values of three
 * channels. Both ways to make a table first size its arrays through the Unfilled constructor and
 * then call fill, either in one go or in runs on the TBB pool. Lookups read the arrays afterwards.
 */
#include "legacy/density_code_table.h"

#include "legacy/fixed_point.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {

int64_t legacy_density_code(double x, double reference, int64_t default_base) {
  const double clamped = x >= 1.0 ? x : 1.0;  // a NaN sample counts as 1
  // 512 codes per unit of density over the reference, offset by the channel's anchor.
  const double code = rint_even(std::log10(reference / clamped) * 512.0 + static_cast<double>(default_base));
  // The NaN test must come first, since clamp would pass a NaN on. With reference 10000, x 1000
  // and base 100 the code is 512 + 100 = 612.
  return std::isnan(code) ? 0 : trunc_to_i64(std::clamp(code, 0.0, static_cast<double>(max_code)));
}

DensityCodeTable::DensityCodeTable(const std::array<double, 3>& reference, const std::array<int64_t, 3>& default_base,
                                   Unfilled)
    : reference_(reference), default_base_(default_base) {
  for (std::vector<uint16_t>& channel : codes_) channel.resize(65536);
}

DensityCodeTable::DensityCodeTable(const std::array<double, 3>& reference, const std::array<int64_t, 3>& default_base)
    : DensityCodeTable(reference, default_base, Unfilled{}) {
  for (size_t c = 0; c < 3; ++c) fill(c, 0, 65536);
}

DensityCodeTable DensityCodeTable::made_on_pool(const std::array<double, 3>& reference,
                                                const std::array<int64_t, 3>& default_base) {
  DensityCodeTable table(reference, default_base, Unfilled{});
  // Every entry is its own: runs of them may be made in any order.
  constexpr uint32_t run = 4096;
  // The 48 runs take the channels in turn: run 7 is channel 1, entries 8192 to 12287. The arrays
  // already have their full size, so no write moves them.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, 3 * (65536 / run), 1), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t i = r.begin(); i != r.end(); ++i) table.fill(i % 3, i / 3 * run, i / 3 * run + run);
  });
  return table;
}

void DensityCodeTable::fill(size_t c, uint32_t from, uint32_t to) {
  for (uint32_t x = from; x < to; ++x)
    codes_[c][x] = static_cast<uint16_t>(legacy_density_code(static_cast<double>(x), reference_[c], default_base_[c]));
}

void DensityCodeTable::codes(std::span<const double> samples, std::span<uint16_t> out) const {
  for (size_t i = 0; i < samples.size(); ++i) out[i] = code(i % 3, samples[i]);
}

}  // namespace ostrel::legacy
