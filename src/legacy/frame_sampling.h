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
#include "legacy/fixed_point.h"
#include "legacy/frame_analysis.h"
#include "legacy/prescan.h"

#include <algorithm>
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

// The same measure fed one gap column at a time: which columns of a
// prescan of that width lie in a gap, each one's codes added in any order,
// then the result. Density codes 0..4095 are counted, not kept, so it holds
// the same few kilobytes for any roll.
class GapBaseCount {
 public:
  GapBaseCount(uint64_t width, std::span<const PrescanGap> gaps);
  [[nodiscard]] bool in_gap(uint64_t x) const { return x < in_gap_.size() && in_gap_[x] != 0; }
  [[nodiscard]] uint64_t gap_columns() const { return gap_columns_; }
  // One code of channel c of a gap column's middle half (rows height / 4
  // to height − height / 4 − 1).
  void add(size_t c, int64_t code);
  [[nodiscard]] GapBase result(const std::array<int64_t, 3>& default_base) const;

 private:
  std::vector<uint8_t> in_gap_;
  uint64_t gap_columns_ = 0;
  std::array<std::vector<uint64_t>, 3> counts_;  // codes 0..4095
  std::array<std::vector<int64_t>, 3> others_;   // codes outside them, seldom any
};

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

// Where frame's grid sits on a prescan of width × height pixels, and the
// errors of sample_prescan_frames for that frame. The grid's samples lie
// in the prescan's columns grid_first_column .. grid_last_column.
Result<SampleGeometry> frame_geometry(const PrescanFrame& frame, uint64_t width, uint64_t height,
                                      const LegacyTables& tables);
uint64_t grid_first_column(const PrescanFrame& frame, const SampleGeometry& g);
uint64_t grid_last_column(const PrescanFrame& frame, const SampleGeometry& g);

// A frame's grid from codes(x, y, c), the density code of channel c of
// prescan pixel (x, y), clamped to 0..4095; the geometry from frame_geometry.
template <class Codes>
SampleGrid sample_frame_grid(const PrescanFrame& frame, const SampleGeometry& g, Codes codes) {
  SampleGrid grid;
  grid.columns = g.columns;
  grid.rows = g.rows;
  grid.codes.reserve(static_cast<size_t>(g.count) * 3);
  // Staggered: odd grid columns sit half a row step lower.
  for (int64_t k = 0; k < g.columns; ++k) {
    const auto x = static_cast<uint64_t>(static_cast<int64_t>(frame.x0) + g.column_margin + k * g.column_step);
    const int64_t shift = k % 2 == 1 ? g.row_step / 2 : 0;
    for (int64_t j = 0; j < g.rows; ++j) {
      const auto y = static_cast<uint64_t>(g.row_margin + j * g.row_step + shift);
      for (size_t c = 0; c < 3; ++c) grid.codes.push_back(std::clamp<int64_t>(codes(x, y, c), 0, max_code));
    }
  }
  return grid;
}

// The grids of all frames, in the prescan's frame order; the first frame
// that fails ends it: "frame {} spans {}..{} on a {}-column strip", "frame
// {} is too small to analyse ({} x {} prescan px)". codes: the prescan's
// density codes.
Result<std::vector<FrameSamples>> sample_prescan_frames(const LegacyPrescan& prescan, std::span<const int64_t> codes,
                                                        const LegacyTables& tables);

}  // namespace ostrel::legacy
