// The converted render of a frame with its levels inputs, in two forms that
// give the same bytes:
//   - `converted_render_in_steps`, the readable one: the frame's 16-bit
//     columns read whole, then its cell grid, its histograms and its render
//     made from them, then the picture turned and mirrored;
//   - `read_converted_render`, the one requests take: bands of rows read
//     straight from the tiles, each band measured, rendered and written to
//     its turned place while it is in the cache, with no whole-frame copy of
//     the 16-bit pixels and no second pass to turn the picture.
#pragma once

#include "base/result.h"
#include "frame_processor/frame_request.h"
#include "legacy/autolevels.h"
#include "legacy/render_params.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <vector>

namespace ostrel::frame_processor {

struct ConvertedFrame {
  RgbaFrame image;                    // turned and mirrored as asked
  legacy::CellGrid cell_grid;         // of the unturned columns
  std::vector<Histogram> histograms;  // R, G, B
};

// The frame of `width` level-0 columns centred on `centre`, read at `level`
// (which the caller has clamped to the loaded ones), rendered with `params`
// (in grey when `renders_monochrome` says so), then turned and mirrored by
// `orientation` (bits 0-1 quarter turns clockwise, 2 mirror left-right, 3
// top-bottom; higher bits are ignored). Absent tiles and bytes past the end
// of the file are black.
// Errors: "Could not read {path}: {reason}", a frame too large to hold.
Result<ConvertedFrame> read_converted_render(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                             float centre, float width, const legacy::PreviewParams& params,
                                             uint8_t orientation);

// Only what a frame's first levels are made from: its cell grid and
// histograms as read_converted_render measures them, without a picture (the
// image is empty). A frame's picture waits for its levels, so it is
// rendered once, with them.
Result<ConvertedFrame> read_levels_inputs(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                          float centre, float width);

// The same, step by step over whole-frame buffers.
Result<ConvertedFrame> converted_render_in_steps(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                                 float centre, float width, const legacy::PreviewParams& params,
                                                 uint8_t orientation);

}  // namespace ostrel::frame_processor
