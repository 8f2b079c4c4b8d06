// One full-resolution tile column of the open roll rendered to 8-bit RGB
// with the Legacy renderer, each image column with the parameters of the
// frame that covers it: what the manual defect detection feeds the
// detection worker when frames are converted by the Legacy method.
#pragma once

#include "legacy/render_params.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

struct FramePreviewEntry {
  legacy::PreviewParams params;
  float first = 0.0f;  // first and end level-0 column of the frame
  float end = 0.0f;
  bool monochrome = false;
};

struct FramePreviewsJob {
  pipeline::ScanFile scan;
  uint32_t tile_width = 0;
  uint32_t strip_height = 0;  // pixels
  uint32_t tile_rows = 0;
  std::vector<FramePreviewEntry> frames;  // the first covering entry wins
  legacy::PreviewParams defaults;         // columns outside every frame
  bool defaults_monochrome = false;
};

// tile_width x strip_height x 3 bytes, or none when a tile cannot be read.
// The frames' renderers are built once per call and work over whole runs
// of pixels on the process's pool; the bytes are those of
// legacy_render_frame_previews_by_pixel.
std::optional<std::vector<uint8_t>> legacy_render_frame_previews(const FramePreviewsJob& job, uint32_t column);

// The same, one legacy_render_pixel call a pixel: the definition the fast
// form is checked against.
std::optional<std::vector<uint8_t>> legacy_render_frame_previews_by_pixel(const FramePreviewsJob& job, uint32_t column);

}  // namespace ostrel::gui
