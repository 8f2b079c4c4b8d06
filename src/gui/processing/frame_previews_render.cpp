#include "gui/processing/frame_previews_render.h"

#include "gui/tile_viewer.h"
#include "legacy/pixel_render_reference.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

uint8_t byte_of(float channel) { return static_cast<uint8_t>(std::clamp(channel * 255.0f, 0.0f, 255.0f)); }

}  // namespace

std::optional<std::vector<uint8_t>> legacy_render_frame_previews(const FramePreviewsJob& job, uint32_t column) {
  const uint32_t w = job.tile_width;
  // Each image column's parameters, decided once.
  std::vector<std::pair<const legacy::PreviewParams*, bool>> columns(w, {&job.defaults, job.defaults_monochrome});
  for (uint32_t i = 0; i < w; ++i) {
    const auto e = static_cast<float>(static_cast<uint64_t>(column) * w + i);
    for (const FramePreviewEntry& f : job.frames) {
      if (f.first <= e && e < f.end) {
        columns[i] = {&f.params, f.monochrome};
        break;
      }
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(w) * job.strip_height * 3, 0);
  if (!job.scan.fd || !job.scan.layout) return std::nullopt;
  uint32_t y = 0;
  for (uint32_t r = 0; r < job.tile_rows && y < job.strip_height; ++r) {
    auto tile = read_scan_tile(job.scan.fd->get(), *job.scan.layout, 0, column, r, false);
    if (!tile.ok()) return std::nullopt;
    const RgbaImage& t = tile.value();
    const uint32_t rows = std::min(static_cast<uint32_t>(std::max(t.height, 0)), job.strip_height - y);
    const uint32_t cols = std::min(static_cast<uint32_t>(std::max(t.width, 0)), w);
    for (uint32_t ty = 0; ty < rows; ++ty, ++y) {
      for (uint32_t x = 0; x < cols; ++x) {
        const uint8_t* p = &t.pixels[(static_cast<size_t>(ty) * static_cast<size_t>(t.width) + x) * 4];
        const legacy::Rgb c = legacy::legacy_render_pixel(*columns[x].first, p[0] / 255.0f, p[1] / 255.0f,
                                                          p[2] / 255.0f, columns[x].second);
        uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 3];
        for (size_t k = 0; k < 3; ++k) o[k] = byte_of(c[k]);
      }
    }
  }
  return out;
}

}  // namespace ostrel::gui
