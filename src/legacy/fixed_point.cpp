/*
 * Converts codes through one lookup table per channel, so the curve arithmetic runs once per table
 * entry and each code costs only a clamp and a read. All three tables are built before any code is
 * mapped, so a broken curve returns its error with no partial output. The rest are error makers
 * and rounding helpers.
 */
#include "legacy/fixed_point.h"

#include "base/num.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::legacy {

Error zero_divisor_error() { return Error("cdiv: zero divisor"); }

Error inverted_clamp_error(int64_t lo, int64_t hi) {
  return Error(fmt::format("min > max. min = {}, max = {}", lo, hi));
}

Error table_index_error(int64_t index, size_t size) {
  return Error(fmt::format("index {} is outside a table of {} entries", index, size));
}

uint64_t trunc_to_index(double x) {
  // The negated test also catches NaN, which fails every comparison.
  if (!(x > 0.0)) return 0;
  return sat_cast<uint64_t>(std::trunc(x));
}

// Relies on the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
double rint_even(double x) { return std::nearbyint(x); }

int64_t round_half_up(double x) { return trunc_to_i64(x + 0.5); }

namespace {

constexpr size_t tone_entries = 4096;
// The pedestal the final tone tables carry; taken off with the offsets.
constexpr int64_t offset_pedestal = 512;

Result<std::vector<int64_t>> channel_table(int64_t scale, std::span<const int64_t> curve, std::optional<int64_t> offset,
                                           std::optional<std::span<const int64_t>> hd) {
  std::vector<int64_t> table(tone_entries);
  const int64_t curve_last = static_cast<int64_t>(curve.size()) - 1;
  const double factor = static_cast<double>(scale) * 0x1p-10;
  for (size_t i = 0; i < tone_entries; ++i) {
    // An empty curve makes curve_last -1, which fails here before the curve is read. With a scale
    // of 1536 the factor is 1.5, so i = 3 reads entry 4.
    int64_t j = OSTREL_TRY(checked_clamp(trunc_to_i64(static_cast<double>(i) * factor), 0, curve_last));
    if (hd) j = std::min(j, max_code);
    int64_t y = curve[static_cast<size_t>(j)];
    // An offset of 600 raises y by 88; 512 leaves it unchanged.
    if (offset) y = sat_sub(sat_add(y, *offset), offset_pedestal);
    if (!hd) {
      table[i] = std::clamp<int64_t>(y, 0, max_code);
      continue;
    }
    const int64_t hd_last = static_cast<int64_t>(hd->size()) - 1;
    // With an hd curve, y is an index rather than the result, so it is held within both that curve
    // and 4095.
    const int64_t k = std::min(OSTREL_TRY(checked_clamp(y, 0, hd_last)), max_code);
    table[i] = std::clamp<int64_t>((*hd)[static_cast<size_t>(k)], 0, max_code);
  }
  return table;
}

}  // namespace

Result<std::vector<int64_t>> tone_convert(std::span<const int64_t> codes, const ToneConversion& tone) {
  std::array<std::vector<int64_t>, 3> tables;
  for (size_t c = 0; c < 3; ++c) {
    const std::optional<int64_t> offset = tone.offsets ? std::optional<int64_t>((*tone.offsets)[c]) : std::nullopt;
    tables[c] = OSTREL_TRY(channel_table(tone.scale[c], tone.curves[c], offset, tone.hd));
  }
  std::vector<int64_t> out(codes.size());
  for (size_t p = 0; p < codes.size(); ++p)
    out[p] = tables[p % 3][static_cast<size_t>(std::clamp<int64_t>(codes[p], 0, max_code))];
  return out;
}

}  // namespace ostrel::legacy
