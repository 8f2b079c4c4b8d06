// The plain preview read straight from the scan file: each band of a tile's
// rows is read and turned into RGBA at once, without the 16-bit copy of the
// whole frame in between. It equals, byte for byte, the frame's columns read
// with `pipeline::read_frame_columns_rgb16` and then passed through
// `plain_rgba` (the readable form, kept beside it).
#pragma once

#include "base/result.h"
#include "frame_processor/frame_request.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>

namespace ostrel::frame_processor {

// The plain preview of the frame of `width` level-0 columns centred on
// `centre`, read at `level` (which the caller has clamped to the loaded
// ones). Absent tiles and bytes past the end of the file are black.
// Errors: "Could not read {path}: {reason}", a frame too large to hold.
Result<RgbaFrame> read_plain_preview(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level, float centre,
                                     float width, bool gamma);

}  // namespace ostrel::frame_processor
