// Automatic levels, the measuring half: a frame summarised as a grid of
// cell medians, and the solver that turns a frame's grid and the roll's
// film base into per-channel black points, mid-tone crossovers and the
// statistics the display levels need. Levels are on the scanner's 0..255
// scale (a 16-bit value / 257); for a negative the film base is the white
// point and the solver finds the dense end, the black point.
//
//   CellGrid grid = autolevels_cell_grid(pixels, w, h);
//   if (auto solved = solve_frame_autolevels(grid, clamped_base)) ...
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::legacy {

using Triple = std::array<float, 3>;

inline constexpr float luma_r = 0.2126f;
inline constexpr float luma_g = 0.7152f;
inline constexpr float luma_b = 0.0722f;
inline constexpr float cell_clip_level = 253.5f;  // a cell at or above reads as clipped
inline constexpr size_t min_usable_cells = 64;

// Per-channel medians of square cells, row-major.
struct CellGrid {
  std::vector<Triple> cells;
  uint32_t columns = 0;
  uint32_t rows = 0;
  bool operator==(const CellGrid&) const = default;
};

struct FrameAutoLevels {
  Triple black{};      // 0..255
  Triple crossover{};  // -0.25 .. 0.25
  float confidence = 0;
  float anchor = 0;  // typical brightness, normalised 0..1
  float range = 0;   // spread of the frame's densities
  bool shared = false;  // black points from a neutral dense area common to all channels
};

float luma(const Triple& v);
float chroma(const Triple& v);

// Linear interpolation between the order statistics of a sorted copy; p in
// percent, clamped to 0..100. An empty list gives 0.
float autolevels_percentile(std::span<const float> values, float p);

// The cell side for an image: max(ceil(max(w, h) / 360), 2).
uint32_t autolevels_cell_side(uint32_t width, uint32_t height);

// Interleaved 16-bit RGB, row-major. Pixels right of the last whole column
// of cells and below the last whole row are not used.
CellGrid autolevels_cell_grid(std::span<const uint16_t> rgb, uint32_t width, uint32_t height);

struct NeutralBand {
  size_t count = 0;
  Triple median{};
  float chroma = 0;
};

// The cells whose luma lies in lo..hi, then the least coloured 30 % of
// them; none with 31 or fewer at either stage or when their median chroma
// exceeds the ceiling.
std::optional<NeutralBand> find_neutral_band(std::span<const Triple> values, std::span<const float> lumas,
                                             std::span<const float> chromas, float lo, float hi, float ceiling);

// base: the roll's film base, each channel already clamped to 2..254.5.
// None when fewer than 64 cells are usable (all channels in 0.5 .. 253.5).
std::optional<FrameAutoLevels> solve_frame_autolevels(const CellGrid& grid, const Triple& base);

// A frame's solve made on one thread and used on another: the base it was
// solved against and what the solver gave.
struct SolvedFrameAutoLevels {
  Triple base{};
  std::optional<FrameAutoLevels> solution;
};

}  // namespace ostrel::legacy
