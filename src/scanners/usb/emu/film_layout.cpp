#include "scanners/usb/emu/film_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace ostrel::usb::emu::film {
namespace {

Shape disc_at(int64_t c, int32_t r, int32_t radius) {
  return Shape{c - radius, c + radius + 1, r - radius, r + radius + 1, true};
}

// Painting a frame's scene takes a good part of a second, and every roll
// of one seed shows the same scenes: each map is painted once and shared.
std::shared_ptr<const SceneMap> scene_map(uint32_t frame, uint32_t seed) {
  // Never destroyed: the emulator's stream thread may still ask for a map
  // while the process ends and its statics are taken down.
  static std::mutex& guard = *new std::mutex;
  static auto& painted = *new std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const SceneMap>>;
  const std::lock_guard lock(guard);
  const std::pair key{frame % scanners::emulated_roll::frame_count, seed};
  if (const auto kept = painted.find(key); kept != painted.end()) return kept->second;
  if (painted.size() >= 64) painted.clear();  // a bound for the seeds a long run of tests uses
  auto map = std::make_shared<const SceneMap>(build_scene_map(frame, seed));
  painted.emplace(key, map);
  return map;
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
    l.scene.push_back(scene_map(i, seed));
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
  // The orange mask: the negative's base, densest in blue.
  constexpr std::array<double, 3> mask{0.55, 0.30, 0.16};
  for (size_t ch = 0; ch < 3; ++ch) {
    for (size_t q = 0; q < curve_size; ++q) {
      const double x = log_exposure_low + static_cast<double>(q) / curve_steps_per_decade;
      double t = 1.0;
      switch (film.process) {
        case FilmProcess::c41: t = mask[ch] * std::pow(10.0, -negative_density(ch, x)); break;
        case FilmProcess::slide: t = slide_clear * std::pow(10.0, -(slide_dmin[ch] + slide_density(x))); break;
        case FilmProcess::bw: t = 0.80 * std::pow(10.0, -bw_density(x)); break;
      }
      l.lut[ch][q] = static_cast<float>(t);
    }
  }
  switch (film.process) {
    case FilmProcess::c41:
      l.base = {0.55f, 0.30f, 0.16f};
      l.base_ir = l.frame_ir = 0.95f;  // the dyes are transparent in infrared
      break;
    case FilmProcess::slide:
      for (size_t ch = 0; ch < 3; ++ch) {
        // Unexposed slide film is as dense as the film gets.
        l.base[ch] = static_cast<float>(slide_clear * std::pow(10.0, -(slide_dmin[ch] + slide_dmax)));
        l.clear_leader[ch] = static_cast<float>(slide_clear * std::pow(10.0, -slide_dmin[ch]));
      }
      l.base_ir = l.frame_ir = 0.90f;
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
