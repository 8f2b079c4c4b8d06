// Reading 16-bit RGB pixels of a roll's scan file straight from its tiles, at
// any pyramid level. Pixels no tile supplies are 0. Both readers keep no
// state and use positional reads only, so any number of them may share one
// ScanFile at once.
#pragma once

#include "base/pixel_buffer_allocator.h"
#include "base/result.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <vector>

namespace ostrel::pipeline {

// Row-major, three samples (R, G, B) per pixel.
struct Rgb16Image {
  std::vector<uint16_t, PixelBufferAllocator<uint16_t>> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A band of whole columns, the full height of the level, centred on `centre`
// with `width` (both in level-0 columns), clipped to column 0 and to
// roll_width >> level. The level must be below 14. Tiles are read on several
// threads at once.
Result<Rgb16Image> read_frame_columns_rgb16(const ScanFile& scan, uint32_t roll_width, uint32_t level, float centre,
                                            float width);

// The same band's rows [first_row, first_row + rows), clipped to the
// level's height: the rows of read_frame_columns_rgb16's image, so that a
// frame can be read band by band. With `rows` 0 it holds no pixels and
// says the frame's width alone.
Result<Rgb16Image> read_frame_rows_rgb16(const ScanFile& scan, uint32_t roll_width, uint32_t level, float centre,
                                         float width, uint32_t first_row, uint32_t rows);

// Exactly width x height pixels from (x, y) of the level; rows below the
// level's height, columns past the written tiles and levels outside the
// pyramid come back black.
Result<std::vector<uint16_t>> read_scan_rect_rgb16(const ScanFile& scan, uint32_t level, uint32_t x, uint32_t y,
                                                   uint32_t width, uint32_t height);

}  // namespace ostrel::pipeline
