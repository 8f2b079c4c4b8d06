#include "legacy/density_code_table.h"

#include "legacy/fixed_point.h"

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {

int64_t legacy_density_code(double x, double reference, int64_t default_base) {
  const double clamped = x >= 1.0 ? x : 1.0;  // a NaN sample counts as 1
  // 512 codes per unit of density over the reference, offset by the channel's anchor.
  const double code = rint_even(std::log10(reference / clamped) * 512.0 + static_cast<double>(default_base));
  return std::isnan(code) ? 0 : trunc_to_i64(std::clamp(code, 0.0, static_cast<double>(max_code)));
}

DensityCodeTable::DensityCodeTable(const std::array<double, 3>& reference, const std::array<int64_t, 3>& default_base)
    : reference_(reference), default_base_(default_base) {
  for (size_t c = 0; c < 3; ++c) {
    codes_[c].resize(65536);
    for (uint32_t x = 0; x < 65536; ++x)
      codes_[c][x] = static_cast<uint16_t>(legacy_density_code(static_cast<double>(x), reference[c], default_base[c]));
  }
}

void DensityCodeTable::codes(std::span<const double> samples, std::span<uint16_t> out) const {
  for (size_t i = 0; i < samples.size(); ++i) out[i] = code(i % 3, samples[i]);
}

}  // namespace ostrel::legacy
