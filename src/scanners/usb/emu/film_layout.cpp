#include "scanners/usb/emu/film_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::usb::emu::film {
namespace {

Shape disc_at(int64_t c, int32_t r, int32_t radius) {
  return Shape{c - radius, c + radius + 1, r - radius, r + radius + 1, true, {}};
}

}  // namespace

void build_layout(Layout& l, const FilmSpec& film, uint64_t serial) {
  l = Layout{};
  l.serial = serial;
  l.film = film;
  l.length = roll_columns(film);
  const uint32_t seed = film.seed;
  uint32_t n = 0;
  auto rnd = [&](uint32_t salt) { return unit(hash4(seed, salt, n++, 0x5eed)); };
  for (uint32_t i = 0; i < film.frames; ++i) {
    const int64_t f0 = frame_start_column(film, i);
    const uint32_t shapes = 3 + static_cast<uint32_t>(rnd(1) * 3.0f);  // 3 to 5
    for (uint32_t k = 0; k < shapes; ++k) {
      const int64_t c = f0 + static_cast<int64_t>(rnd(2) * film_frame_columns);
      const auto r = static_cast<int32_t>(image_first_row + rnd(3) * (image_last_row - image_first_row));
      const auto size = static_cast<int32_t>(150 + rnd(4) * 450);
      Shape s = rnd(5) < 0.5f ? disc_at(c, r, size) : Shape{c - size, c + size / 3, r - size / 4, r + size, false, {}};
      s.colour = {rnd(6), rnd(7), rnd(8)};
      l.scene.push_back(s);
    }
    for (uint32_t k = 0; k < film.dust_per_frame; ++k) {
      l.dust.push_back(disc_at(f0 + static_cast<int64_t>(rnd(9) * film_frame_columns),
                               static_cast<int32_t>(rnd(10) * sensor_columns), 1 + static_cast<int32_t>(rnd(11) * 3)));
    }
  }
  for (uint32_t k = 0; k < 4 && film.leader > 0; ++k) {
    l.dust.push_back(disc_at(static_cast<int64_t>(rnd(12) * film.leader),
                             static_cast<int32_t>(rnd(13) * sensor_columns), 1 + static_cast<int32_t>(rnd(14) * 3)));
  }
  if (film.scratch && film.frames >= 4) {
    l.scratch = true;
    l.scratch_c0 = frame_start_column(film, 2) + 3000;
    l.scratch_c1 = l.scratch_c0 + 4000;
  }
  for (size_t ch = 0; ch < 3; ++ch) {
    for (size_t q = 0; q < lut_size; ++q) {
      const float s = static_cast<float>(q) / (lut_size - 1);
      float t = 1.0f;
      switch (film.process) {
        case FilmProcess::c41: {
          constexpr std::array<float, 3> base{0.55f, 0.30f, 0.16f};
          t = base[ch] * std::pow(10.0f, -(0.15f + 1.8f * s));
          break;
        }
        case FilmProcess::slide: t = 0.72f * std::pow(10.0f, -2.8f * (1.0f - s)); break;
        case FilmProcess::bw: t = 0.80f * std::pow(10.0f, -1.6f * s); break;
      }
      l.lut[ch][q] = t;
    }
  }
  switch (film.process) {
    case FilmProcess::c41:
      l.base = {0.55f, 0.30f, 0.16f};
      l.base_ir = l.frame_ir = 0.95f;  // the dyes are transparent in infrared
      l.clear_leader = 0.0f;
      break;
    case FilmProcess::slide:
      l.base = {0.0016f, 0.0016f, 0.0016f};  // unexposed slide film is dense
      l.base_ir = l.frame_ir = 0.90f;
      l.clear_leader = 0.72f;
      break;
    case FilmProcess::bw:
      l.base = {0.80f, 0.80f, 0.80f};
      l.base_ir = 0.80f;
      l.frame_ir = -1.0f;  // silver blocks infrared as it blocks light: IR follows T
      break;
  }
}

std::vector<int16_t> read_noise_table() {
  std::vector<int16_t> noise(noise_table_size + sensor_columns);
  for (size_t i = 0; i < noise.size(); ++i) {
    const float u1 = std::max(unit(hash4(1, static_cast<uint32_t>(i), 2, 3)), 1e-7f);
    const float u2 = unit(hash4(4, static_cast<uint32_t>(i), 5, 6));
    const float g = std::sqrt(-2.0f * std::log(u1)) * std::cos(2.0f * std::numbers::pi_v<float> * u2);
    noise[i] = static_cast<int16_t>(std::lround(2.0f * g));
  }
  return noise;
}

std::array<float, sensor_columns> fall_off_x() {
  std::array<float, sensor_columns> fall{};
  for (uint32_t x = 0; x < sensor_columns; ++x) {
    const float u = (static_cast<float>(x) - 1919.5f) / 1919.5f;
    fall[x] = 1.0f - 0.12f * u * u;
  }
  return fall;
}

std::array<float, sensor_rows> fall_off_y() {
  std::array<float, sensor_rows> fall{};
  for (uint32_t y = 0; y < sensor_rows; ++y) {
    const float v = (static_cast<float>(y) - 255.5f) / 255.5f;
    fall[y] = 1.0f - 0.03f * v * v;
  }
  return fall;
}

}  // namespace ostrel::usb::emu::film
