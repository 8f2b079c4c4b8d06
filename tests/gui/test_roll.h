// Scan files for the viewer's tests, written by the program's own writer:
// single tiles of one colour, and a small roll of three coloured frames.
#pragma once

#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <vector>

namespace ostrel::gui::testing {

using Rgb16 = std::array<uint16_t, 3>;

struct UniformTile {
  uint32_t level = 0;
  uint32_t column = 0;
  uint32_t row = 0;
  Rgb16 colour{};
};

// A scan file of `height` rows holding only the given tiles, opened for
// reading with the writer's layout.
inline pipeline::ScanFile write_uniform_tiles(const std::filesystem::path& path, uint32_t height,
                                              const std::vector<UniformTile>& tiles) {
  auto layout = pipeline::create_scan_file(path, height);
  EXPECT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  EXPECT_TRUE(state.ok());
  std::vector<uint16_t> pixels(pipeline::TILE_SAMPLES);
  for (const UniformTile& t : tiles) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = t.colour[i % 3];
    auto written = pipeline::write_scan_tile(state.value(), t.level, t.column, t.row, pixels);
    EXPECT_TRUE(written.ok()) << written.error().message;
  }
  auto opened = pipeline::open_live_scan_file(path, layout.value());
  EXPECT_TRUE(opened.ok());
  return opened.value();
}

// The test roll: 4,608 columns by 1,024 rows, three frames of one linear
// colour each on a dark film base, each with a grey ramp along its lower
// part.
inline constexpr uint32_t test_roll_length = 4608;
inline constexpr uint32_t test_roll_height = 1024;
inline constexpr std::array<uint32_t, 3> test_frame_starts = {128, 1664, 3200};
inline constexpr uint32_t test_frame_width = 1280;
inline constexpr uint32_t test_frame_top = 96;
inline constexpr uint32_t test_frame_bottom = 928;
inline constexpr uint32_t test_ramp_top = 700;
inline constexpr std::array<std::array<float, 3>, 3> test_frame_colours = {
    {{0.5f, 0.1f, 0.05f}, {0.05f, 0.4f, 0.1f}, {0.1f, 0.1f, 0.6f}}};
inline constexpr std::array<float, 3> test_base_colour = {0.02f, 0.02f, 0.02f};

// The test roll's three frames as found, numbered from 1.
inline std::vector<pipeline::FrameSpan> test_roll_frames() {
  std::vector<pipeline::FrameSpan> frames;
  uint32_t n = 1;
  for (const uint32_t start : test_frame_starts)
    frames.push_back({static_cast<float>(start + test_frame_width / 2), start, start + test_frame_width, n++, false});
  return frames;
}

inline std::array<float, 3> test_roll_colour(uint32_t x, uint32_t y) {
  for (size_t f = 0; f < 3; ++f) {
    const uint32_t x0 = test_frame_starts[f];
    if (x < x0 || x >= x0 + test_frame_width || y < test_frame_top || y >= test_frame_bottom) continue;
    if (y >= test_ramp_top) {
      const float v = static_cast<float>(x - x0) / static_cast<float>(test_frame_width);
      return {v, v, v};
    }
    return test_frame_colours[f];
  }
  return test_base_colour;
}

inline pipeline::ScanFile write_test_roll(const std::filesystem::path& path) {
  auto layout = pipeline::create_scan_file(path, test_roll_height);
  EXPECT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  EXPECT_TRUE(state.ok());
  for (uint32_t s = 0; s < test_roll_length / 512; ++s) {
    cv::Mat strip(static_cast<int>(test_roll_height), 512, CV_32FC3);
    for (int y = 0; y < strip.rows; ++y) {
      auto* p = strip.ptr<float>(y);
      for (int x = 0; x < 512; ++x) {
        const auto c = test_roll_colour(s * 512 + static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        for (int k = 0; k < 3; ++k) p[x * 3 + k] = c[static_cast<size_t>(k)];
      }
    }
    auto w = pipeline::write_strip_tiles(state.value(), strip);
    EXPECT_TRUE(w.ok()) << w.error().message;
  }
  auto f = pipeline::finish_scan_file(state.value());
  EXPECT_TRUE(f.ok()) << f.error().message;
  auto opened = pipeline::open_scan_file(path);
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  return opened.value();
}

}  // namespace ostrel::gui::testing
