// The lookup tables the Legacy renderer reads, built once from a decoded
// bundle: the colour tables in float and byte form, the hd table, the five
// gradation curve sets and the flattened face templates. The shape checks
// that each build needs come with it, with messages naming the table and
// the size found; the builds after the checks cannot fail.
#pragma once

#include "base/result.h"
#include "legacy/tables/bundle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::legacy {

inline constexpr std::size_t hd_curve_entries = 4096;
inline constexpr std::size_t std_lut_entries = 1024;
inline constexpr std::size_t lut8_entries = 256;
inline constexpr std::size_t colour_channels = 3;
inline constexpr std::size_t lut3d_node_count = 32;  // nodes along each axis of the colour cube
inline constexpr std::size_t lut3d_bytes = colour_channels * lut3d_node_count * lut3d_node_count * lut3d_node_count;
inline constexpr std::size_t face_template_count = 4;  // a template set holds none or exactly this many

// One float curve per colour channel (R, G, B).
using ChannelCurves = std::array<std::vector<float>, colour_channels>;

// The colour tables in the form the renderer reads.
struct ColourTables {
  ChannelCurves std_lut;       // 1,024 entries a channel
  std::vector<uint8_t> lut3d;  // [c][z][y][x], x fastest: byte ((c * 32 + z) * 32 + y) * 32 + x
  ChannelCurves lut8;          // 256 entries a channel
  uint64_t lut3d_nodes = lut3d_node_count;
  friend bool operator==(const ColourTables&, const ColourTables&) = default;
};

// One gradation curve set for each of the grad constants' presets.
using GradLuts = std::array<ChannelCurves, std::tuple_size_v<decltype(KGrad::presets)>>;

// Checks the shapes of the bundle's colour tables and converts them:
// "std_lut has {} channels", "lut3d has {} nodes", "lut3d row has {} entries",
// "lut3d has {} channels", "std_lut channel length", "lut8 must hold three
// channels of at least 256 entries", in that order. Cube entries are clamped
// to 0..255; the first three lut8 channels are converted whole.
Result<ColourTables> convert_colour_tables(const ColourRaw& raw);

// Entry i is i + trunc((hd_curve[i] - i) * factor - round), saturated to the
// 64-bit range (NaN gives 0), as the nearest float.
std::vector<float> build_hd_table(const Params& params, double factor, double round);

// The std_lut curves stretched about the middle pivot by (preset * step + 1),
// interpolated and clamped to std_clamp; a preset of 0 copies the curves
// unchanged. Needs three std_lut channels of equal, non-zero length.
GradLuts build_grad_luts(const ColourTables& colour, const Constants& constants);

// No template or exactly four, each side x side, flattened row by row:
// "{key} has {} templates", "{key} template is not {} x {}".
Result<std::vector<I64List>> collect_face_templates(const std::vector<std::vector<I64List>>& templates, int64_t side,
                                                    std::string_view key);

}  // namespace ostrel::legacy
