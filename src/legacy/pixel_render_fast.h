// The fast form of the per-pixel render (pixel_render_reference.h) over
// 16-bit pixels: everything that depends on one channel's input alone
// (Legacy steps 1 to 8; the levels conversion up to where the channels
// meet, or only the first log density of a negative whose channels are
// coupled) is worked out once per parameters for all 65,536 values of each
// channel, and the pixel loop reads that table.
// The results are bit-identical to legacy_render_pixel with v / 65535.
#pragma once

#include "legacy/pixel_render_reference.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::legacy {

class PixelRenderer {
 public:
  // tables: the Legacy tables, or null when they are unavailable.
  PixelRenderer(const PreviewParams& params, const LegacyTables* tables);

  // One pixel of 16-bit values.
  Rgb render16(uint16_t r, uint16_t g, uint16_t b, bool monochrome) const;
  // `count` pixels of interleaved R, G, B values into interleaved floats;
  // the same results as render16, with the table reads of a run of pixels
  // issued together.
  void render_row16(const uint16_t* rgb, size_t count, float* out, bool monochrome) const;

 private:
  enum class Path : uint8_t { legacy, levels_by_channel, coupled_negative };
  PreviewParams params_;
  Rgb finish(const Rgb& looked, bool monochrome) const;
  void legacy_row16(const uint16_t* rgb, size_t count, float* out) const;
  Path path_;
  CubeView cube_;
  NegativeFrame negative_;  // a coupled negative's frame constants
  std::vector<float> per_channel_;  // 3 x 65,536: channel c at c * 65,536 + v
  // The Legacy rows' copy of the cube with one more node on each axis
  // repeating the last one (the last node is its own next), so a cell's
  // eight corners sit at fixed strides; and the output curves as pairs
  // (entry k, entry k + 1 capped), channel c at 2 * (c * 256 + k).
  std::vector<float> padded_cube_;
  std::vector<float> curve_pairs_;
};

}  // namespace ostrel::legacy
