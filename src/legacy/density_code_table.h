// A roll's density codes by lookup: the code of every whole 16-bit sample
// value, per channel, made once for the roll's reference from the same
// formula as legacy_density_codes, so that the passes over a roll look its
// samples up instead of taking a logarithm of each again. A sample that is
// not a whole number 0..65535 (a NaN, a fraction, a value out of range)
// goes through the formula.
//
//   const DensityCodeTable table(reference, default_base);
//   table.codes(samples, codes);  // codes[i] for samples[i], channel i mod 3
//
// Read-only once made: it may be shared by threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

// One sample's code: clamp(rint(512 log10(reference / max(x, 1)) +
// default_base), 0, 4095); a NaN sample counts as 1, a NaN code is 0.
int64_t legacy_density_code(double x, double reference, int64_t default_base);

class DensityCodeTable {
 public:
  DensityCodeTable(const std::array<double, 3>& reference, const std::array<int64_t, 3>& default_base);
  // The same table, its runs of entries made side by side on the process's
  // pool: 196,608 logarithms take a few milliseconds on one thread.
  static DensityCodeTable made_on_pool(const std::array<double, 3>& reference,
                                       const std::array<int64_t, 3>& default_base);

  [[nodiscard]] uint16_t code(size_t channel, double x) const {
    // Both comparisons fail for a NaN.
    if (x >= 0.0 && x <= 65535.0) {
      const auto whole = static_cast<uint32_t>(x);
      if (static_cast<double>(whole) == x) return codes_[channel][whole];
    }
    return static_cast<uint16_t>(legacy_density_code(x, reference_[channel], default_base_[channel]));
  }
  // out[i] = code(i mod 3, samples[i]); out holds at least samples.size().
  void codes(std::span<const double> samples, std::span<uint16_t> out) const;

 private:
  struct Unfilled {};
  DensityCodeTable(const std::array<double, 3>& reference, const std::array<int64_t, 3>& default_base, Unfilled);
  // Entries [from, to) of channel c.
  void fill(size_t c, uint32_t from, uint32_t to);

  std::array<double, 3> reference_;
  std::array<int64_t, 3> default_base_;
  std::array<std::vector<uint16_t>, 3> codes_;
};

}  // namespace ostrel::legacy
