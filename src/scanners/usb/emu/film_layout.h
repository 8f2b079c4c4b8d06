// Inside the USB layer only: what the emulated scanner's film renderer and
// its per-step reference share, so that the two draw the same roll: the
// hashes, the roll's layout (the frames' scene maps, dust, scratch, the
// transmission tables), the read noise table and the light fall-off.
#pragma once

#include "scanners/usb/emu/film_render.h"
#include "scanners/usb/emu/film_scenes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::usb::emu::film {

inline constexpr uint32_t image_first_row = 60;
inline constexpr uint32_t image_last_row = 3779;
inline constexpr float counts_per_us = 1.85f;
inline constexpr float black_level = 168.0f;
inline constexpr size_t noise_table_size = 1u << 16;
inline constexpr uint16_t clear = 65535;
// The grain's depth: the base's, and the dyes' in a frame's image.
inline constexpr float base_grain = 0.01f, dye_grain = 0.04f;

// A well-mixed 32-bit hash of a few words (the finaliser of a common hash).
inline uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
inline uint32_t hash4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return mix(a ^ mix(b ^ mix(c ^ mix(d + 0x9e3779b9u))));
}
inline float unit(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// A shift of the film under a sensor pixel, as whole pixels and a fraction
// of 256 towards the next: the pixel sees the film between the two.
struct Shift {
  int32_t whole = 0;
  uint32_t part = 0;  // 0 to 255
};
inline Shift shift_of(double pixels) {
  const auto whole = static_cast<int32_t>(std::floor(pixels));
  const auto part = static_cast<uint32_t>(std::lround((pixels - whole) * 256.0));
  return part == 256 ? Shift{whole + 1, 0} : Shift{whole, part};
}
// Sensor row y's shift across the film (in roll rows) and sensor column
// x's along it (in roll columns), the sensor turned by θ (sin θ given).
inline Shift row_shift(uint32_t y, double sin_t) { return shift_of(y * sin_t); }
inline Shift column_shift(uint32_t x, double sin_t) { return shift_of((x - 1919.5) * sin_t); }
// The transmission between a and b at part/256 of the way, rounded.
inline uint16_t between(uint16_t a, uint16_t b, uint32_t part) {
  return static_cast<uint16_t>((a * (256u - part) + b * part + 128u) >> 8);
}

// The test grid's lines (FilmSpec::grid) pass a tenth of the light.
inline constexpr float grid_line_transmission = 0.1f;
// Whether roll row r at frame column u lies on a line of the test grid.
inline bool on_grid(int64_t u, uint32_t r) {
  if (r < image_first_row || r > image_last_row) return false;
  return u % film_grid_pitch < film_grid_line || (r - image_first_row) % film_grid_pitch < film_grid_line;
}

// A disc of dust: axis-aligned, in roll coordinates.
struct Shape {
  int64_t c0, c1;  // columns [c0, c1)
  int32_t r0, r1;  // rows [r0, r1)
  bool disc = false;
};

// Where things are on one roll; derived once per roll.
struct Layout {
  uint64_t serial = ~uint64_t{0};
  FilmSpec film;
  int64_t length = 0;
  std::vector<std::shared_ptr<const SceneMap>> scene;  // each frame's exposure
  std::vector<Shape> dust;
  bool scratch = false;
  int64_t scratch_c0 = 0, scratch_c1 = 0;
  // log10 exposure (curve_size steps) to transmission, per colour channel
  std::array<std::array<float, curve_size>, 3> lut{};
  std::array<float, 3> base{};  // base (leader, gaps, rebate) per colour channel
  float base_ir = 1.0f;
  float frame_ir = 1.0f;
  std::array<float, 3> clear_leader{};  // a slide's fogged leader and trailer per colour channel; 0 on other film
};

// Inline: the renderer asks it for every row a shape spans, and inlined the
// disc's centre and radius are worked out once per column.
inline bool inside(const Shape& s, int64_t c, int32_t r) {
  if (c < s.c0 || c >= s.c1 || r < s.r0 || r >= s.r1) return false;
  if (!s.disc) return true;
  const double cx = (s.c0 + s.c1 - 1) / 2.0, cy = (s.r0 + s.r1 - 1) / 2.0, rad = (s.c1 - s.c0) / 2.0;
  return (c - cx) * (c - cx) + (r - cy) * (r - cy) <= rad * rad;
}
void build_layout(Layout& l, const FilmSpec& film, uint64_t serial);

// Gaussian read noise of σ 2 counts, rounded, from a fixed generator:
// noise_table_size entries plus one sensor row, so that a row may start
// anywhere in the table.
std::vector<int16_t> read_noise_table();
// The light fall-off across the sensor's columns and down its rows.
std::array<float, sensor_columns> fall_off_x();
std::array<float, sensor_rows> fall_off_y();

}  // namespace ostrel::usb::emu::film
