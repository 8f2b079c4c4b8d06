// The messages between an open roll and its frame processor: what the roll
// grid and the focus view ask for, and the finished picture that comes back.
#pragma once

#include "defects/orientation.h"
#include "legacy/autolevels.h"
#include "legacy/render_params.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::frame_processor {

inline constexpr const char* kLogTarget = "ostrel::frame_processor";

struct FrameRenderRequest {
  uint64_t level = 0;  // pyramid level wanted: 0 full resolution, L halved L times
  uint32_t frame = 0;  // echoed; with `plain`, the key that newer requests replace
  float width = 0;     // the frame's width in level-0 columns
  float centre = 0;    // its centre column at level 0; echoed
  legacy::PreviewParams params;
  uint8_t orientation = 0;  // as shown: bits 0-1 quarter turns clockwise, 2 mirror left-right, 3 top-bottom
  bool plain = false;       // the scan values as they are, not converted
  bool gamma = false;       // plain: through the display gamma table, else the high byte
  // Plain and not gamma: the 16-bit samples as the file holds them, in
  // `FrameRenderResult::samples`. A negative's dense tones lie in the low
  // few hundredths of the range, where the high byte alone keeps only a
  // handful of steps, and a preview that takes their logarithm shows that.
  bool samples16 = false;
  bool detect = false;      // converted: also judge the upright turn
  // Converted: only the cell grid and histograms a frame's first levels are
  // made from, no picture; the picture is asked for once the levels are in.
  bool levels_inputs_only = false;
  // Converted: the film base (as the solver takes it) to solve the frame's
  // automatic levels against beside the render, so that the interface
  // thread, which would otherwise solve them on taking the result, does
  // not; none: the roll does not need them solved.
  std::optional<legacy::Triple> solve_base;
};

// RGBA, 8 bits a channel, alpha 255, row-major without gaps.
struct RgbaFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline constexpr size_t histogram_bins = 4096;  // bin = value >> 4
using Histogram = std::array<uint32_t, histogram_bins>;

struct FrameRenderResult {
  RgbaFrame image;  // turned and mirrored as the request's orientation says; no pixels with `samples`
  // A plain request's 16-bit samples (R, G, B), image.width × image.height
  // of them, turned as the image would be; empty unless asked for.
  std::vector<uint16_t> samples;
  std::optional<legacy::CellGrid> cell_grid;  // converted: of the unturned columns
  std::vector<Histogram> histograms = std::vector<Histogram>(3);  // R, G, B; all zero for a plain preview
  uint64_t level = 0;                                             // the level read, after clamping
  std::optional<defects::OrientationGuess> orientation;           // when the model ran and succeeded
  uint32_t frame = 0;
  float centre = 0;
  bool plain = false;
  bool gamma = false;
  bool levels_inputs_only = false;  // echoed: no image, only the levels inputs
  // Converted, when the request gave a base: the cell grid solved against it.
  std::optional<legacy::SolvedFrameAutoLevels> autolevels;
};

}  // namespace ostrel::frame_processor
