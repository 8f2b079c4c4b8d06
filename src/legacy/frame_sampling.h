// From the prescan to the frame analysis's input: the roll's density
// reference, the prescan turned into 12-bit density codes, and every frame
// sampled on a staggered grid inside its margins, the grid thinned by the
// frame's inner size.
//
//   auto reference = legacy_reference(roll_base, zero_anchor);
//   auto codes = legacy_density_codes(prescan.samples, *reference, tables.params.default_base);
//   auto sampled = sample_prescan_frames(prescan, codes, tables);
//
// Pure computation on the caller's thread.
#pragma once

#include "base/result.h"
#include "legacy/frame_analysis.h"
#include "legacy/prescan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::legacy {

// The density reference of a roll (16-bit scale): the roll base when it is
// usable, else the Zero anchor in all three channels; "the roll has neither
// a roll base nor a Zero anchor" without either. A roll base with a value
// that is not finite or not above 0 counts as absent (logged as a WARN).
Result<std::array<double, 3>> legacy_reference(const std::optional<std::array<double, 3>>& roll_base,
                                               const std::optional<double>& zero_anchor);

// One code per sample, same order: clamp(rint(512 log10(reference_c /
// max(x, 1)) + default_base_c), 0, 4095), c = index mod 3; NaN samples
// count as 1, a NaN code is 0.
std::vector<int64_t> legacy_density_codes(std::span<const double> samples, const std::array<double, 3>& reference,
                                          const std::array<int64_t, 3>& default_base);

// The film base measured in the gaps ("FilmAnl 1 % point, middle half, no
// window"): per channel the code at 1 % of the sorted codes of every gap
// column in the middle half of the rows; default_base when the roll has no
// gap column.
struct GapBase {
  std::array<int64_t, 3> base{};              // as measured
  std::array<int64_t, 3> base_conditioned{};  // clamped to 0..4095
  uint64_t gap_columns = 0;
  std::string path;  // how it was found, for the roll's decisions
};
GapBase measure_gap_base(const LegacyPrescan& prescan, std::span<const int64_t> codes,
                         const std::array<int64_t, 3>& default_base);

// Where a frame's grid sits in the prescan.
struct SampleGeometry {
  int64_t row_margin = 0;
  int64_t column_margin = 0;
  int64_t row_step = 0;
  int64_t column_step = 0;
  int64_t rows = 0;     // grid rows
  int64_t columns = 0;  // grid columns
  int64_t count = 0;    // rows × columns
  friend bool operator==(const SampleGeometry&, const SampleGeometry&) = default;
};

// The analysis keeps the grid's codes (FrameAnalysis::codes) for the
// brightness decision too, so they are held once.
struct FrameSamples {
  SampleGrid grid;  // for the frame analysis, which takes it over
  SampleGeometry geometry;
};

// The grids of all frames, in the prescan's frame order; the first frame
// that fails ends it: "frame {} spans {}..{} on a {}-column strip", "frame
// {} is too small to analyse ({} x {} prescan px)". codes: the prescan's
// density codes.
Result<std::vector<FrameSamples>> sample_prescan_frames(const LegacyPrescan& prescan, std::span<const int64_t> codes,
                                                        const LegacyTables& tables);

}  // namespace ostrel::legacy
