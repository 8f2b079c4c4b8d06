// The fast form of the per-pixel render (pixel_render_reference.h) over
// 16-bit pixels: everything that depends on one channel's input alone
// (Legacy steps 1 to 8; the levels conversion up to where the channels
// meet, or only the first log density of a negative whose channels are
// coupled) is worked out once per parameters for all 65,536 values of each
// channel (render_table_cache.h), and the pixel loop reads that table.
// The results are bit-identical to legacy_render_pixel with v / 65535.
#pragma once

#include "legacy/pixel_render_reference.h"
#include "legacy/render_table_cache.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostrel::legacy {

class PixelRenderer {
 public:
  // tables: the Legacy tables, or null when they are unavailable. Makes its
  // own render tables.
  PixelRenderer(const PreviewParams& params, const LegacyTables* tables);
  // The same with the render tables taken from `cache` (made there when it
  // has none for these parameters).
  PixelRenderer(const PreviewParams& params, const LegacyTables* tables, RenderTableCache& cache);
  // A renderer of only the pixels whose values `used` holds: the cache's
  // tables when these parameters were asked for before, else tables with
  // only those entries.
  PixelRenderer(const PreviewParams& params, const LegacyTables* tables, RenderTableCache& cache,
                const ChannelValues& used);

  // One pixel of 16-bit values.
  Rgb render16(uint16_t r, uint16_t g, uint16_t b, bool monochrome) const;
  // `count` pixels of interleaved R, G, B values into interleaved floats;
  // the same results as render16, with the table reads of a run of pixels
  // issued together.
  void render_row16(const uint16_t* rgb, size_t count, float* out, bool monochrome) const;
  // Whether each result channel depends on its own input channel alone
  // (levels channel by channel, not monochrome): then one table of each
  // channel's 65,536 results is the whole render.
  bool channel_by_channel(bool monochrome) const { return path_ == RenderPath::levels_by_channel && !monochrome; }

 private:
  PixelRenderer(const PreviewParams& params, const LegacyTables* tables, std::shared_ptr<const RenderTables> made);
  Rgb finish(const Rgb& looked, bool monochrome) const;
  void legacy_row16(const uint16_t* rgb, size_t count, float* out) const;
  PreviewParams params_;
  RenderPath path_;
  CubeView cube_;
  NegativeFrame negative_;  // a coupled negative's frame constants
  std::shared_ptr<const RenderTables> tables_;
};

}  // namespace ostrel::legacy
