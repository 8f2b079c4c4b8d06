#include "scanners/usb/emu/film_render_reference.h"

#include "scanners/usb/emu/film_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <vector>

namespace ostrel::usb::emu {
namespace {

using namespace film;

// Value noise of one lattice at column c along every row: bilinear between
// hashed lattice values spaced `period` apart.
void add_octave(std::span<float> out, int64_t c, uint32_t period_log2, float weight, uint32_t lattice) {
  const uint32_t period = 1u << period_log2;
  const int64_t ix = c >> period_log2;
  const float fx = static_cast<float>(c - (ix << period_log2)) / static_cast<float>(period);
  const uint32_t cells = sensor_columns / period + 2;
  float along[sensor_columns / 16 + 2];
  for (uint32_t iy = 0; iy < cells; ++iy) {
    const float a = unit(hash4(lattice, static_cast<uint32_t>(ix), iy, period));
    const float b = unit(hash4(lattice, static_cast<uint32_t>(ix + 1), iy, period));
    along[iy] = a + (b - a) * fx;
  }
  const float step = 1.0f / static_cast<float>(period);
  for (uint32_t r = 0; r < sensor_columns; ++r) {
    const uint32_t iy = r >> period_log2;
    const float fy = static_cast<float>(r & (period - 1)) * step;
    out[r] += weight * (along[iy] + (along[iy + 1] - along[iy]) * fy);
  }
}

// The scene map's corners around frame column u, blended, at every row.
void add_map(std::span<float> out, const SceneMap& map, size_t plane, int64_t u) {
  const int64_t ix = u >> scene_cell_log2;
  const float fx = static_cast<float>(u - (ix << scene_cell_log2)) / static_cast<float>(scene_cell);
  float along[scene_map_rows];
  for (uint32_t iy = 0; iy < scene_map_rows; ++iy) {
    const float a = map.at(plane, static_cast<uint32_t>(ix), iy);
    const float b = map.at(plane, static_cast<uint32_t>(ix + 1), iy);
    along[iy] = a + (b - a) * fx;
  }
  const float step = 1.0f / static_cast<float>(scene_cell);
  for (uint32_t r = 0; r < sensor_columns; ++r) {
    const uint32_t iy = r >> scene_cell_log2;
    const float fy = static_cast<float>(r & (scene_cell - 1)) * step;
    out[r] += 1.0f * (along[iy] + (along[iy + 1] - along[iy]) * fy);
  }
}

uint16_t to_u16(float t) { return static_cast<uint16_t>(std::clamp(t, 0.0f, 1.0f) * 65535.0f + 0.5f); }

// The four channels of roll column c into out[ch * 3840 + r].
void render_column(const Layout& l, int64_t c, uint16_t* out) {
  const FilmSpec& f = l.film;
  if (c < 0 || c >= l.length) {
    std::fill(out, out + 4 * sensor_columns, clear);
    return;
  }
  std::vector<std::array<float, sensor_columns>> t(4);
  // Which part of the roll: a frame (its index), or base.
  std::optional<uint32_t> frame;
  for (uint32_t i = 0; i < f.frames; ++i) {
    const int64_t f0 = frame_start_column(f, i);
    if (c >= f0 && c < f0 + film_frame_columns) frame = i;
  }
  const bool leader_or_trailer = c < f.leader || c >= frame_start_column(f, f.frames) - f.gap;
  for (size_t ch = 0; ch < 3; ++ch) {
    const float b = leader_or_trailer && l.clear_leader[ch] > 0.0f ? l.clear_leader[ch] : l.base[ch];
    std::fill(t[ch].begin(), t[ch].end(), b);
  }
  std::fill(t[3].begin(), t[3].end(), l.base_ir);

  if (frame) {
    // log10 of each plane's exposure (R, G, B, luminance): the scene map
    // blended between its corners, plus the detail the planes share.
    const SceneMap& map = *l.scene[*frame];
    const int64_t u = c - frame_start_column(f, *frame);
    std::vector<std::array<float, sensor_columns>> exposure(4);
    for (size_t p = 0; p < 4; ++p) {
      exposure[p].fill(0.0f);
      add_map(exposure[p], map, p, u);
      add_octave(exposure[p], c, 6, detail_weight_64, f.seed * 7 + 3);
      add_octave(exposure[p], c, 4, detail_weight_16, f.seed * 7 + 6);
    }
    for (uint32_t r = image_first_row; r <= image_last_row; ++r) {
      for (size_t ch = 0; ch < 3; ++ch) {
        // Grey film records the luminance; colour film each layer its own colour.
        const float x = exposure[f.process == FilmProcess::bw ? 3 : ch][r];
        const float q = std::clamp((x - log_exposure_low) * curve_steps_per_decade + 0.5f, 0.5f, curve_size - 0.5f);
        t[ch][r] = l.lut[ch][static_cast<size_t>(q)];
      }
      t[3][r] = l.frame_ir < 0.0f ? t[0][r] : l.frame_ir;
      for (size_t ch = 0; f.grid && ch < 3; ++ch) {
        if (on_grid(u, r)) t[ch][r] *= grid_line_transmission;
      }
    }
  }
  // Grain at pixel scale, the same pattern in every channel: ±1 % in the
  // base, ±4 % where a frame's dyes formed (infrared passes the dyes).
  for (uint32_t r = 0; r < sensor_columns; ++r) {
    const float u = unit(hash4(f.seed, static_cast<uint32_t>(c), r, 0x97a1));
    for (size_t ch = 0; ch < 4; ++ch) {
      const bool image = frame && ch < 3 && r >= image_first_row && r <= image_last_row;
      const float grain = image ? dye_grain : base_grain;
      t[ch][r] *= (1.0f - grain) + (2.0f * grain) * u;
    }
  }
  for (const Shape& s : l.dust) {
    if (c < s.c0 || c >= s.c1) continue;
    for (int32_t r = std::max(s.r0, 0); r < std::min<int32_t>(s.r1, sensor_columns); ++r) {
      if (!inside(s, c, r)) continue;
      for (size_t ch = 0; ch < 4; ++ch) t[ch][r] *= 0.05f;
    }
  }
  if (l.scratch && c >= l.scratch_c0 && c < l.scratch_c1) {
    // Two pixels wide, slanting 40 rows over its length.
    const auto r0 = static_cast<int32_t>(1800 + (c - l.scratch_c0) / 100);
    for (int32_t r = r0; r < r0 + 2; ++r) {
      for (size_t ch = 0; ch < 4; ++ch) t[ch][r] *= 0.3f;
    }
  }
  for (size_t ch = 0; ch < 4; ++ch) {
    for (uint32_t r = 0; r < sensor_columns; ++r) out[ch * sensor_columns + r] = to_u16(t[ch][r]);
  }
}

}  // namespace

void render_column_reference(const FilmSpec* film, int64_t c, std::span<uint16_t> out) {
  if (film == nullptr) {
    std::fill(out.begin(), out.begin() + 4 * sensor_columns, clear);
    return;
  }
  Layout layout;
  build_layout(layout, *film, 0);
  render_column(layout, c, out.data());
}

void render_frame_reference(const FrameRender& f, std::span<uint8_t> out) {
  Layout layout;
  if (f.film != nullptr) build_layout(layout, *f.film, f.film_serial);
  // Each roll column the frame sees, drawn once.
  std::map<int64_t, std::vector<uint16_t>> columns;
  auto column = [&](int64_t c) -> const uint16_t* {
    auto [it, added] = columns.try_emplace(c);
    if (added) {
      it->second.assign(4 * size_t{sensor_columns}, clear);
      if (f.film != nullptr) render_column(layout, c, it->second.data());
    }
    return it->second.data() + size_t{f.led} * sensor_columns;
  };
  const std::vector<int16_t> noise_table = read_noise_table();
  const std::array<float, sensor_columns> fall_x = fall_off_x();
  const std::array<float, sensor_rows> fall_y = fall_off_y();

  const double sin_t = std::sin(f.rotation_deg * std::numbers::pi / 180.0);
  const auto pos0 = static_cast<int64_t>(std::floor(f.position));
  // Counts per unit of stored transmission at full light.
  const float per_t = counts_per_us * static_cast<float>(f.exposure_us) / 65535.0f;
  std::array<uint16_t, sensor_columns> row{};
  for (uint32_t y = 0; y < sensor_rows; ++y) {
    const Shift shift = row_shift(y, sin_t);
    const float gy = per_t * fall_y[y];
    const int16_t* noise =
        noise_table.data() + (hash4(static_cast<uint32_t>(f.frame_counter), y, 7, 11) & (noise_table_size - 1));
    for (uint32_t x = 0; x < sensor_columns; ++x) {
      // Sensor column x sees roll column pos + y + (x − 1919.5)·sin θ and
      // roll row 3839 + y·sin θ − x, kept within the roll's rows at the
      // edges: between the four roll pixels about that place, rows first.
      const Shift dc = column_shift(x, sin_t);
      auto seen = [&](const uint16_t* col, int32_t dr) {
        return col[std::clamp(static_cast<int32_t>(sensor_columns) - 1 + dr - static_cast<int32_t>(x), 0,
                              static_cast<int32_t>(sensor_columns) - 1)];
      };
      auto across = [&](const uint16_t* col) {
        return between(seen(col, shift.whole), seen(col, shift.whole + 1), shift.part);
      };
      const uint16_t* near = column(pos0 + y + dc.whole);
      const uint16_t* far = column(pos0 + y + dc.whole + 1);
      const uint16_t t = between(across(near), across(far), dc.part);
      float v = black_level + 0.5f + gy * fall_x[x] * static_cast<float>(t);
      v = std::min(v, 8191.0f);
      const int32_t raw = static_cast<int32_t>(v) + noise[x];
      row[x] = static_cast<uint16_t>(std::clamp(raw, 0, 4095));
    }
    // RAW12: two pixels in three bytes.
    uint8_t* o = out.data() + size_t{y} * sensor_columns * 3 / 2;
    for (uint32_t x = 0; x < sensor_columns; x += 2) {
      const uint16_t p1 = row[x], p2 = row[x + 1];
      o[0] = static_cast<uint8_t>(p1 >> 4);
      o[1] = static_cast<uint8_t>(p2 >> 4);
      o[2] = static_cast<uint8_t>((p1 & 0xF) | (p2 & 0xF) << 4);
      o += 3;
    }
  }
}

}  // namespace ostrel::usb::emu
