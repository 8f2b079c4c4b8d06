// Carrying a defect mask onto the picture that is repaired: resampling onto
// another grid by the maximum, and turning and mirroring masks and RGBA
// images by a frame's orientation code (bits 0-1 quarter turns clockwise,
// bit 2 mirror left-right, bit 3 mirror top-bottom; the turn first, the
// mirrors after it, in the turned picture). Buffers whose length does not
// match their stated size are programming errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::defects {

struct CropRect {
  size_t x = 0;
  size_t y = 0;
  size_t width = 0;
  size_t height = 0;
};

// The crop of the target grid, each cell the largest source byte under it;
// crop cells beyond the target grid stay 0, and all stay 0 when any of the
// four grid sizes is 0. Rows spread over the shared pool; a row whose
// source rows are those of the row above is copied, and stretches of clear
// source are passed over.
std::vector<uint8_t> crop_resample_mask_max(std::span<const uint8_t> source, size_t source_width, size_t source_height,
                                            size_t target_width, size_t target_height, const CropRect& crop);
// The same cell by cell, as its definition reads: the reference that the
// fast form is checked against.
std::vector<uint8_t> crop_resample_mask_max_by_cell(std::span<const uint8_t> source, size_t source_width,
                                                    size_t source_height, size_t target_width, size_t target_height,
                                                    const CropRect& crop);

// The source cells [first, end) that target cell `t` of `target` cells
// covers when `source` cells are stretched onto them: at least one.
std::pair<size_t, size_t> resample_source_span(size_t source, size_t target, size_t t);

// A vertical stretch of set cells of a mask: rows [begin, end) of one
// column. Heat maps are stored column after column, so their masks are
// found as such runs.
struct ColumnRun {
  uint32_t column = 0;
  uint32_t begin = 0;
  uint32_t end = 0;
  friend bool operator==(const ColumnRun&, const ColumnRun&) = default;
};

// crop_resample_mask_max of a 0/255 mask given by its runs onto the whole
// target grid, with the same cells, without the source plane: the work
// grows with the runs and the target, not with the source.
std::vector<uint8_t> resample_runs_max(std::span<const ColumnRun> runs, size_t source_width, size_t source_height,
                                       size_t target_width, size_t target_height);

struct OrientedBuffer {
  std::vector<uint8_t> data;
  size_t width = 0;
  size_t height = 0;
};

OrientedBuffer orient_mask8(std::span<const uint8_t> mask, size_t width, size_t height, uint8_t code);
OrientedBuffer orient_rgba8_image(std::span<const uint8_t> image, size_t width, size_t height, uint8_t code);

// Interleaved 16-bit R, G, B samples turned and mirrored as
// orient_rgba8_image turns its pixels.
struct OrientedSamples {
  std::vector<uint16_t> data;
  size_t width = 0;
  size_t height = 0;
};
OrientedSamples orient_rgb16_image(std::span<const uint16_t> samples, size_t width, size_t height, uint8_t code);

// Pixels of 1 to 4 bytes; an odd middle column or row stays in place.
void mirror_image_in_place(std::span<uint8_t> buffer, size_t width, size_t height, size_t bytes_per_pixel,
                           bool left_right, bool top_bottom);

}  // namespace ostrel::defects
