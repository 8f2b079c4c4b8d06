/*
 * Builds a synthetic negative in a temporary scan file and runs the legacy prescan and sampling
 * over it, giving repeatable input without a real scan. The frame spans drive both the drawing of
 * the pixels and the later prescan, so picture and spans agree. The scan is made on first use and
 * shared for the rest of the process. Any failure on the way aborts.
 */
#include "bench_roll.h"

#include "legacy/frame_sampling.h"
#include "legacy/prescan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrel::legacy::testing {
namespace {

constexpr uint32_t frame_width = 5760;
constexpr uint32_t frame_gap = 300;

// A level-4 pixel of the negative.
void level_pixel(uint32_t x4, uint32_t y4, unsigned char* out) {
  // Kept static because this runs once per pixel.
  static const auto frames = bench_roll_frames();
  const uint32_t x = x4 * 16;
  const double base[3] = {224 * 257.0, 216 * 257.0, 208 * 257.0};
  const double dense[3] = {1.1, 1.25, 1.4};
  double f = 0.0;
  // Spans are half-open, and a pixel in no span keeps f at 0, which is plain base. The first frame
  // starts at 150, so x4 = 9 (x = 144) is gap and x4 = 10 (x = 160) is picture.
  for (const auto& fr : frames)
    if (x >= fr.x_start && x < fr.x_end) {
      const double u = (x - fr.x_start) / double(frame_width), w = y4 / 240.0;
      // The weights sum to 1, so f stays within 0.08 to 0.80; channel 0 then runs from 57568 in
      // the gaps down to about 7589, which fits 16 bits.
      f = 0.08 + 0.72 * (0.5 * u + 0.35 * w + 0.15 * (0.5 + 0.5 * std::sin(6.2832 * (3 * u + 2 * w))));
    }
  for (int c = 0; c < 3; ++c) {
    const auto v = static_cast<uint16_t>(std::lround(base[c] * std::pow(10.0, -dense[c] * f)));
    out[c * 2] = static_cast<unsigned char>(v & 0xFF);
    out[c * 2 + 1] = static_cast<unsigned char>(v >> 8);
  }
}

}  // namespace

std::vector<pipeline::FrameSpan> bench_roll_frames() {
  std::vector<pipeline::FrameSpan> frames;
  for (uint32_t k = 0; k < bench_roll_frame_count; ++k) {
    const uint32_t x0 = 150 + k * (frame_width + frame_gap);
    frames.push_back({0.0f, x0, x0 + frame_width, 0, false});
  }
  return frames;
}

const BenchRoll& bench_roll() {
  // The object is deliberately never deleted, so references stay valid during static destruction.
  static const BenchRoll& roll = *[] {
    const auto path = std::filesystem::temp_directory_path() / ("ostrel-bench-roll-" + std::to_string(::getpid()));
    auto layout = pipeline::create_scan_file(path, legacy_roll_height);
    if (!layout.ok()) std::abort();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
    const uint64_t columns4 = (bench_roll_columns + 15) / 16;
    const uint64_t tiles = (columns4 + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
    std::vector<unsigned char> tile(pipeline::TILE_BYTES, 0);
    auto* r = new BenchRoll;
    uint64_t offset = (*layout)->data_start;
    for (uint64_t tc = 0; tc < tiles; ++tc, offset += pipeline::TILE_BYTES) {
      for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t dx = 0; dx < pipeline::TILE_SIZE; ++dx)
          level_pixel(static_cast<uint32_t>(tc * pipeline::TILE_SIZE + dx), y,
                      tile.data() + (size_t{y} * pipeline::TILE_SIZE + dx) * 6);
      if (!pipeline::pwrite_full(fd, tile.data(), tile.size(), offset).ok()) std::abort();
      (*layout)->slot(bench_roll_level, tc, 0)->offset = offset;
      r->tile_offsets.push_back(offset);
    }
    // The other levels get only their first slot, aimed at the first tile's bytes, so they hold no
    // scaled picture of the roll.
    for (uint32_t other : {0u, 1u, 2u, 3u, 5u}) (*layout)->slot(other, 0, 0)->offset = r->tile_offsets[0];
    ::close(fd);
    auto scan = pipeline::open_live_scan_file(path, *layout);
    if (!scan.ok()) std::abort();
    // Must follow the open, which needs the name.
    std::filesystem::remove(path);
    r->scan = std::move(*scan);
    return r;
  }();
  return roll;
}

std::vector<SampleGrid> bench_roll_grids(const LegacyTables& tables) {
  const auto prescan = legacy_prescan_roll(bench_roll().scan, bench_roll_columns, bench_roll_frames());
  if (!prescan.ok()) std::abort();
  // Must equal the base in level_pixel, so that the gaps come out at zero density.
  const std::array<double, 3> reference{224 * 257.0, 216 * 257.0, 208 * 257.0};
  const auto codes = legacy_density_codes(prescan->samples, reference, tables.params.default_base);
  auto sampled = sample_prescan_frames(*prescan, codes, tables);
  if (!sampled.ok()) std::abort();
  std::vector<SampleGrid> grids;
  for (auto& s : *sampled) grids.push_back(std::move(s.grid));
  return grids;
}

}  // namespace ostrel::legacy::testing
