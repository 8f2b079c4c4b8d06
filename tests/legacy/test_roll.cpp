#include "test_roll.h"

#include "fidelity_scene.h"

#include "base/file_io.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/binary_records.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <opencv2/core.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <system_error>

namespace ostrel::testing {
namespace {

constexpr uint32_t lut_steps = 4096;  // steps of f from 0 to 1
constexpr const char* stamp_name = "roll.done";

uint32_t content_width(const TestRollOptions& o) {
  const uint32_t gaps = o.frame_count > 0 ? o.frame_count - 1 : 0;
  return 2 * o.leader + o.frame_count * o.frame_width + gaps * o.gap;
}

uint32_t written_width(const TestRollOptions& o) {
  uint32_t reach = content_width(o);
  if (o.partial_last_frame && o.frame_count > 0)
    reach = o.leader + (o.frame_count - 1) * (o.frame_width + o.gap) + o.frame_width / 2;
  const uint32_t strips = std::max<uint32_t>((reach + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE, 1);
  return strips * pipeline::TILE_SIZE;
}

// A fixed pseudo-random value in -0.5 .. 0.5 per pixel and channel: grain.
float grain(uint32_t x, uint32_t y, int c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ static_cast<uint32_t>(c) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFF) / 65535.0f - 0.5f;
}

float smoothstep(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// How much of the dense block covers (u, w): 1 on its plateau (0.68 .. 0.88
// by 0.15 .. 0.55, 8 % of the frame), falling smoothly to 0 over 0.05 on
// every side so that the Lanczos halving of the pyramid does not ring.
float block_cover(float u, float w) {
  const float across = smoothstep((u - 0.63f) / 0.05f) * smoothstep((0.93f - u) / 0.05f);
  const float down = smoothstep((w - 0.10f) / 0.05f) * smoothstep((0.60f - w) / 0.05f);
  return across * down;
}

// The scene's density fraction at frame coordinates u, w in 0..1: a smooth
// scene in 0.08 .. 0.80 and a block of exactly 1.
float scene_fraction(float u, float w) {
  const float wave = 0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * (3.0f * u + 2.0f * w));
  const float s = std::clamp(0.5f * u + 0.35f * w + 0.15f * wave, 0.0f, 1.0f);
  const float scene = 0.08f + 0.72f * s;
  return scene + (1.0f - scene) * block_cover(u, w);
}

uint16_t to_sample(double value255) {
  return static_cast<uint16_t>(std::clamp(std::lround(value255 * 257.0), 0L, 65535L));
}

// Precomputed samples: the film base and, per frame, each channel's value
// for every step of f.
class RollPainter {
 public:
  explicit RollPainter(const TestRollOptions& o) : o_(o), roll_(describe_test_roll(o)) {
    luts_.resize(roll_.frames.size());
    for (size_t k = 0; k < roll_.frames.size(); ++k) {
      luts_[k].resize(size_t{lut_steps + 1} * 3);
      for (uint32_t i = 0; i <= lut_steps; ++i)
        for (int c = 0; c < 3; ++c) {
          const double f = static_cast<double>(i) / lut_steps;
          luts_[k][size_t{i} * 3 + c] = std::pow(10.0, -roll_.frames[k].dense[c] * f);
        }
    }
    if (o.fidelity) make_film_luts();
  }

  void pixel(uint32_t x, uint32_t y, uint16_t* out) const {
    for (size_t k = 0; k < roll_.frames.size(); ++k) {
      const auto& fr = roll_.frames[k];
      if (x < fr.x_start || x >= fr.x_end) continue;
      const float u = static_cast<float>(x - fr.x_start) / static_cast<float>(o_.frame_width);
      const float w = static_cast<float>(y) / static_cast<float>(o_.height);
      if (o_.fidelity) {
        fidelity_pixel(k, u, w, x, y, out);
        return;
      }
      std::array<float, 3> f;
      if (o_.patches) f = test_patch_fractions(u, w);
      else f.fill(scene_fraction(u, w));
      for (int c = 0; c < 3; ++c) {
        const auto step = static_cast<size_t>(std::lround(f[static_cast<size_t>(c)] * lut_steps));
        out[c] = to_sample(o_.base[c] * luts_[k][step * 3 + c] * (1.0f + 0.004f * grain(x, y, c)));
      }
      return;
    }
    for (int c = 0; c < 3; ++c) out[c] = to_sample(o_.base[c] * (1.0f + 0.004f * grain(x, y, c)));
  }

  const TestRoll& roll() const { return roll_; }

 private:
  // The scene through the film: the base's values times the frame's
  // transmission, with grain as a small density noise.
  // Steps of log10 reflectance per decade, from 10^-6 up to 10^0.1, in
  // the film tables: the film's curve is smooth, so a table read between
  // its steps is as good as the curve and keeps a long roll quick to paint.
  static constexpr double film_steps = 2048.0, film_lo = -6.0, film_hi = 0.1;

  // Per frame and channel, the transmission of the film at each step.
  void make_film_luts() {
    const auto steps = static_cast<size_t>((film_hi - film_lo) * film_steps) + 1;
    film_luts_.resize(roll_.frames.size());
    for (size_t k = 0; k < roll_.frames.size(); ++k) {
      const double stops = k < o_.fidelity_stops.size() ? o_.fidelity_stops[k] : 0.0;
      film_luts_[k].resize(steps * 3);
      for (size_t i = 0; i < steps; ++i)
        for (int c = 0; c < 3; ++c) {
          const double reflectance = std::pow(10.0, film_lo + static_cast<double>(i) / film_steps);
          film_luts_[k][i * 3 + static_cast<size_t>(c)] = std::pow(10.0, -fidelity_film_density(reflectance, stops, c));
        }
    }
  }

  double film_transmission(size_t k, double reflectance, int c) const {
    const std::vector<double>& lut = film_luts_[k];
    const double at = (std::clamp(std::log10(std::max(reflectance, 1e-6)), film_lo, film_hi) - film_lo) * film_steps;
    const auto i = std::min(static_cast<size_t>(at), lut.size() / 3 - 2);
    const double f = at - static_cast<double>(i);
    const auto cc = static_cast<size_t>(c);
    return lut[i * 3 + cc] * (1.0 - f) + lut[(i + 1) * 3 + cc] * f;
  }

  void fidelity_pixel(size_t k, float u, float w, uint32_t x, uint32_t y, uint16_t* out) const {
    const auto linear = fidelity_scene_linear(u, w);
    for (int c = 0; c < 3; ++c) {
      const double t = film_transmission(k, linear[static_cast<size_t>(c)], c);
      // Grain: a density noise of ±0.012.
      const double g = std::exp(-0.024 * std::numbers::ln10 * grain(x, y, c));
      out[c] = to_sample(o_.base[c] * t * g);
    }
  }

  const TestRollOptions& o_;
  TestRoll roll_;
  std::vector<std::vector<double>> luts_;
  std::vector<std::vector<double>> film_luts_;
};

Result<void> write_scan(const RollPainter& painter, const TestRollOptions& o, const std::filesystem::path& path) {
  const uint32_t width = painter.roll().width;
  auto layout = OSTREL_TRY(pipeline::create_scan_file(path, o.height));
  auto state = OSTREL_TRY(pipeline::open_scan_writer_state(path, layout, {}));
  cv::Mat strip(static_cast<int>(o.height), static_cast<int>(pipeline::TILE_SIZE), CV_32FC3);
  for (uint32_t x0 = 0; x0 < width; x0 += pipeline::TILE_SIZE) {
    for (uint32_t y = 0; y < o.height; ++y) {
      auto* p = strip.ptr<float>(static_cast<int>(y));
      for (uint32_t dx = 0; dx < pipeline::TILE_SIZE; ++dx) {
        uint16_t v[3];
        painter.pixel(x0 + dx, y, v);
        // The middle of the sample's step, which the writer truncates back to it.
        for (int c = 0; c < 3; ++c) p[dx * 3 + c] = (static_cast<float>(v[c]) + 0.5f) / 65535.0f;
      }
    }
    OSTREL_TRY(pipeline::write_strip_tiles(state, strip));
  }
  OSTREL_TRY(pipeline::finish_scan_file(state));
  return {};
}

// Level 3 in full and the levels above it. Below it only the first and the
// last tile of the top row: the levels then span the whole width, as a
// finished scan's do, with the tiles between them missing. A file whose
// lower levels end after one tile would look to the program like a scan
// cut short, and opening it would rebuild it from that one tile.
Result<void> write_reduced_scan(const RollPainter& painter, const TestRollOptions& o,
                                const std::filesystem::path& path) {
  constexpr uint32_t level = 3;
  const uint32_t width = painter.roll().width;
  auto layout = OSTREL_TRY(pipeline::create_scan_file(path, o.height));
  auto state = OSTREL_TRY(pipeline::open_scan_writer_state(path, layout, {}));
  std::vector<uint16_t> tile(pipeline::TILE_SAMPLES);
  const auto paint = [&](uint32_t at_level, uint32_t tc, uint32_t tr) {
    const uint32_t scale = 1u << at_level;
    std::fill(tile.begin(), tile.end(), uint16_t{0});
    for (uint32_t r = 0; r < pipeline::TILE_SIZE; ++r) {
      const uint32_t y = (tr * pipeline::TILE_SIZE + r) * scale + scale / 2;
      if (y >= o.height) break;
      for (uint32_t dx = 0; dx < pipeline::TILE_SIZE; ++dx) {
        const uint32_t x = (tc * pipeline::TILE_SIZE + dx) * scale + scale / 2;
        if (x >= width) break;
        painter.pixel(x, y, tile.data() + (size_t{r} * pipeline::TILE_SIZE + dx) * 3);
      }
    }
  };
  const auto columns_at = [&](uint32_t at_level) {
    const uint32_t scale = 1u << at_level;
    return (width / scale + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
  };
  for (uint32_t below = 0; below < level; ++below) {
    const uint32_t last = columns_at(below) - 1;
    for (const uint32_t tc : {0u, last}) {
      paint(below, tc, 0);
      OSTREL_TRY(pipeline::write_scan_tile(state, below, tc, 0, tile));
      if (last == 0) break;
    }
  }
  const pipeline::LevelLayout& lv = layout->levels[level];
  for (uint32_t tc = 0; tc < columns_at(level); ++tc)
    for (uint32_t tr = 0; tr < lv.tile_rows; ++tr) {
      paint(level, tc, tr);
      OSTREL_TRY(pipeline::write_scan_tile(state, level, tc, tr, tile));
      OSTREL_TRY(pipeline::propagate_pyramid_tile(state, level, tc, tr, tile));
    }
  OSTREL_TRY(pipeline::finish_scan_file(state));
  return {};
}

Result<void> write_heat_maps(const TestRoll& roll, const std::filesystem::path& folder) {
  records::HeatmapHeader h;
  h.scan_width = roll.width;
  h.scan_height = roll.height;
  h.map_width = roll.width / 2;
  h.map_height = roll.height / 2;
  const std::array<uint32_t, 2> ir_frame =
      roll.frames.empty() ? std::array<uint32_t, 2>{0, 0}
                          : std::array<uint32_t, 2>{roll.frames[0].x_start / 2, roll.frames[0].x_end / 2};
  static constexpr std::array<const char*, 3> names = {"heatmap_dust.raw", "heatmap_scratches.raw", "heatmap_ir.raw"};
  for (int kind = 0; kind < 3; ++kind) {
    const auto header = records::encode_heatmap_header(h);
    std::string bytes(header.begin(), header.end());
    bytes.reserve(bytes.size() + size_t{h.map_width} * h.map_height);
    for (uint32_t x = 0; x < h.map_width; ++x)
      for (uint32_t y = 0; y < h.map_height; ++y)
        bytes.push_back(static_cast<char>(test_heatmap_cell(kind, x, y, h.map_height, ir_frame)));
    if (write_whole_file(folder / names[static_cast<size_t>(kind)], bytes) != 0)
      return fail_fmt("cannot write {} in {}", names[static_cast<size_t>(kind)], folder.string());
  }
  return {};
}

std::optional<std::string> read_stamp(const std::filesystem::path& folder) {
  return read_whole_file(folder / stamp_name);
}

Result<void> build_roll(const TestRollOptions& o, const TestRoll& roll, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail_fmt("cannot create {}: {}", folder.string(), ec.message());
  RollPainter painter(o);
  if (o.reduced_only) OSTREL_TRY(write_reduced_scan(painter, o, folder / "image.tiff"));
  else OSTREL_TRY(write_scan(painter, o, folder / "image.tiff"));
  if (o.write_session) OSTREL_TRY(write_session_json(folder, roll.session));
  if (o.heat_maps) OSTREL_TRY(write_heat_maps(roll, folder));
  if (write_whole_file(folder / stamp_name, test_roll_fingerprint(o)) != 0)
    return fail_fmt("cannot write the stamp in {}", folder.string());
  return {};
}

}  // namespace

TestRollOptions touching_roll_options() {
  TestRollOptions o;
  o.name = "touching-frames";
  o.gap = 0;
  return o;
}

TestRollOptions short_roll_options() {
  TestRollOptions o;
  o.name = "short-1920";
  o.height = 1920;
  return o;
}

TestRollOptions fidelity_roll_options() {
  TestRollOptions o;
  o.name = "fidelity-six-frames";
  o.frame_count = 6;
  o.frame_width = 5760;
  o.fidelity = true;
  o.fidelity_stops = {-1.0f, -0.5f, 0.0f, 0.0f, 0.5f, 1.0f};
  const auto t = fidelity_base_transmission();
  for (size_t c = 0; c < 3; ++c) o.base[c] = static_cast<float>(std::round(255.0 * t[c]));
  o.base_level = o.base[1] / 255.0f + new_scan_pedestal;
  return o;
}

TestRollOptions fidelity_single_frame_options() {
  TestRollOptions o = fidelity_roll_options();
  o.name = "fidelity-one-frame";
  o.frame_count = 1;
  o.fidelity_stops = {0.0f};
  return o;
}

TestRollOptions fidelity_unmeasured_options() {
  TestRollOptions o = fidelity_single_frame_options();
  o.name = "fidelity-one-frame-unmeasured";
  o.store_roll_base = false;
  return o;
}

std::string test_roll_fingerprint(const TestRollOptions& o) {
  return fmt::format(
      "test roll v2\nheight {}\nframes {} x {}\ngap {}\nleader {}\nbase {} {} {}\ndense {} {} {} step {}\n"
      "pedestal {}\nbase_level {}\nroll_base {}\npatches {}\n{}",
      o.height, o.frame_count, o.frame_width, o.gap, o.leader, o.base[0], o.base[1], o.base[2], o.dense[0], o.dense[1],
      o.dense[2], o.dense_step, o.pedestal, o.base_level ? fmt::format("{}", *o.base_level) : "none", o.store_roll_base,
      o.patches,
      // Only a roll that uses one of these options says so, which keeps
      // the other rolls' stamps.
      (o.fidelity ? fmt::format("fidelity scene 2 stops {}\n", fmt::join(o.fidelity_stops, " ")) : std::string()) +
          (o.reduced_only ? std::string("reduced only 2\n") : std::string()) +
          (o.dense_cycle > 0 ? fmt::format("dense cycle {}\n", o.dense_cycle) : std::string()) +
          (o.partial_last_frame ? std::string("partial last frame\n") : std::string()) +
          (o.write_session ? std::string() : std::string("no session\n")) +
          (o.heat_maps ? std::string("heat maps 1\n") : std::string()) +
          // Heal spots and session edits change only the written record.
          (o.heal_spots.empty() && !o.edit_session
               ? std::string()
               : "session " + session_json_text(describe_test_roll(o).session) + "\n"));
}

uint8_t test_heatmap_cell(int kind, uint32_t column, uint32_t row, uint32_t map_height,
                          std::array<uint32_t, 2> ir_frame) {
  const auto at = [&](uint32_t x, uint32_t y) { return column == x && row == y; };
  if ((column == 40 || column == 41) && (row == 40 || row == 41)) return 255;  // a defect
  if (at(80, 40) || at(81, 40) || at(80, 41)) return 255;                      // too small for one
  if (at(120, 40) || at(121, 41)) return 255;                                  // touching corners only
  if (kind == 2 && column >= ir_frame[0] && column < ir_frame[1]) {
    const uint64_t cells = uint64_t{ir_frame[1] - ir_frame[0]} * map_height;
    const uint64_t index = uint64_t{column - ir_frame[0]} * map_height + row;
    if (index < cells / 10) return 100;
  }
  return 0;
}

std::array<float, 3> test_patch_fractions(float u, float w) {
  const float step = std::clamp(std::floor(u * 8.0f), 0.0f, 7.0f);
  if (w < 0.5f) return {0.1f + 0.1f * step, 0.1f + 0.1f * step, 0.1f + 0.1f * step};
  static constexpr std::array<std::array<float, 3>, 4> colours = {{
      {0.75f, 0.35f, 0.35f},  // red in the positive
      {0.35f, 0.75f, 0.35f},  // green
      {0.35f, 0.35f, 0.75f},  // blue
      {0.25f, 0.55f, 0.65f},  // cyan
  }};
  return colours[static_cast<size_t>(std::clamp(std::floor(u * 4.0f), 0.0f, 3.0f))];
}

TestRoll describe_test_roll(const TestRollOptions& o) {
  TestRoll roll;
  roll.folder = std::filesystem::path(OSTREL_TEST_OUT) / "rolls" / o.name;
  roll.width = written_width(o);
  roll.height = o.height;
  roll.base = o.base;
  for (uint32_t k = 0; k < o.frame_count; ++k) {
    TestFrameTruth t;
    t.x_start = o.leader + k * (o.frame_width + o.gap);
    t.x_end = t.x_start + o.frame_width;
    for (int c = 0; c < 3; ++c) {
      const uint32_t step = o.dense_cycle > 0 ? k % o.dense_cycle : k;
      t.dense[c] = o.dense[c] + o.dense_step * static_cast<float>(step);
      t.black[c] = static_cast<float>(o.base[c] * std::pow(10.0, -t.dense[c]));
    }
    roll.frames.push_back(t);
  }

  SessionJson& s = roll.session;
  s.scan.datetime = "2026-05-04T21:49:03Z";
  s.scan.name = o.name;
  s.scan.frontier_px = roll.width;
  s.scan.frame_count = o.frame_count;
  s.scan.pedestal = o.pedestal;
  s.scan.capture_mode = "negative-hdr";
  s.scan.base_level = o.base_level;
  if (o.store_roll_base) s.scan.roll_base = o.base;
  // The frame window of the roll is exactly one frame wide.
  const uint32_t g = std::gcd(o.frame_width, o.height);
  s.aspect.ratio_w = o.frame_width / g;
  s.aspect.ratio_h = o.height / g;
  for (const auto& t : roll.frames) {
    FrameSnap f;
    f.center_x = static_cast<float>(t.x_start + t.x_end) / 2.0f;
    f.x_start = t.x_start;
    f.x_end = t.x_end;
    s.frames.push_back(f);
  }
  s.heal_spots = o.heal_spots;
  if (o.edit_session) o.edit_session(s);
  return roll;
}

uint16_t test_roll_sample(const TestRollOptions& options, uint32_t x, uint32_t y, int c) {
  uint16_t v[3];
  RollPainter(options).pixel(x, y, v);
  return v[c];
}

namespace {

// An exclusive lock on a file beside a roll's folder, held while it lives;
// the system drops it when the process ends, however it ends.
class RollLock {
 public:
  explicit RollLock(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    fd_ = ::open((folder.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  RollLock(const RollLock&) = delete;
  RollLock& operator=(const RollLock&) = delete;
  ~RollLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

Result<TestRoll> make_test_roll(const TestRollOptions& options) {
  TestRoll roll = describe_test_roll(options);
  const std::string fingerprint = test_roll_fingerprint(options);
  if (read_stamp(roll.folder) == fingerprint) return roll;
  // One process builds the roll while the others wait for it and then take
  // it: test processes that start together would otherwise each build a
  // copy, multiplying the work by their number on a busy machine.
  const RollLock lock(roll.folder);
  if (read_stamp(roll.folder) == fingerprint) return roll;

  const std::filesystem::path part = roll.folder.string() + fmt::format(".part-{}", ::getpid());
  OSTREL_TRY(build_roll(options, roll, part));
  // A folder already there is either another process's finished roll or a
  // stale one; only a stale one is removed.
  std::error_code ec;
  std::filesystem::rename(part, roll.folder, ec);
  if (ec) {
    if (read_stamp(roll.folder) == fingerprint) {
      std::filesystem::remove_all(part, ec);
      return roll;
    }
    std::filesystem::remove_all(roll.folder, ec);
    std::filesystem::rename(part, roll.folder, ec);
    if (ec) {
      std::filesystem::remove_all(part, ec);
      if (read_stamp(roll.folder) != fingerprint)
        return fail_fmt("cannot put the test roll at {}", roll.folder.string());
    }
  }
  return roll;
}

}  // namespace ostrel::testing
