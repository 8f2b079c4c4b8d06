/*
 * Turns, mirrors and resamples pixel buffers stored row by row. The orient functions share one
 * path: the size is checked, the code is split into quarter turns and mirrors, and OrientMap tells
 * which source pixel each output pixel takes. The resampling functions share resample_source_span,
 * which gives the source cells under a target cell, and keep the largest value found there, so a
 * thin mark survives when a mask shrinks. Buffers of the wrong size end in a panic before any
 * pixel is read. The parallel loops give each task its own output rows, so they need no locks.
 */
#include "defects/mask_geometry.h"

#include "base/panic.h"
#include "defects/mask_bits.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

namespace ostrel::defects {

namespace {

// The limit is tested by division, because the product itself could wrap round and then match a
// buffer that is far too short. `bytes_per_pixel` must not be 0.
void check_length(size_t length, size_t width, size_t height, size_t bytes_per_pixel, const char* what) {
  if (height != 0 && width > SIZE_MAX / height / bytes_per_pixel)
    panic("{} of {} × {} pixels is too large", what, width, height);
  if (length != width * height * bytes_per_pixel) {
    panic("{} holds {} bytes, not {} × {} × {}", what, length, width, height, bytes_per_pixel);
  }
}

// Rounds up without forming a + b - 1, which could wrap round: 7 by 2 gives 4. `b` must not be 0.
size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The source pixel of output pixel (r, c): the mirrors undone first (they
// act on the turned picture), then the turn.
struct OrientMap {
  // The first two are the source's sizes, the other two those of the turned picture; they change
  // places on a quarter turn.
  size_t width, height, out_width, out_height;
  unsigned turns;
  bool left_right, top_bottom;
  size_t source(size_t r, size_t c) const {
    if (left_right) c = out_width - 1 - c;
    if (top_bottom) r = out_height - 1 - r;
    // For a source 3 wide and 2 high with one turn, output pixel (0, 0) reads (2 - 1 - 0) * 3 + 0
    // = 3, the first pixel of the bottom row: a clockwise quarter turn. With three turns it reads
    // pixel 2, the end of the top row, which is the turn the other way.
    switch (turns) {
      case 0: return r * width + c;
      case 1: return (height - 1 - c) * width + r;  // row H-1-c, column r
      case 2: return (height - 1 - r) * width + (width - 1 - c);
      default: return c * width + (width - 1 - r);  // row c, column W-1-r
    }
  }
};

// Pixels of `bpp` bytes, copied in square blocks so that a quarter turn reads
// and writes within a few cache lines; the blocks of rows run on the shared
// pool. Every output pixel is written once.
template <size_t bpp>
void orient_blocks(const uint8_t* in, uint8_t* out, const OrientMap& m) {
  constexpr size_t block = 64;
  // The tasks are split by rows of blocks, rounded up so that a partial one is not lost: 130 rows
  // make blocks of 64, 64 and 2.
  const size_t block_rows = (m.out_height + block - 1) / block;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, block_rows), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t br = range.begin(); br != range.end(); ++br) {
      const size_t r_end = std::min(m.out_height, (br + 1) * block);
      for (size_t c0 = 0; c0 < m.out_width; c0 += block) {
        const size_t c_end = std::min(m.out_width, c0 + block);
        for (size_t r = br * block; r < r_end; ++r) {
          uint8_t* to = out + (r * m.out_width) * bpp;
          for (size_t c = c0; c < c_end; ++c) std::memcpy(to + c * bpp, in + m.source(r, c) * bpp, bpp);
        }
      }
    }
  });
}

OrientedBuffer orient(std::span<const uint8_t> in, size_t width, size_t height, size_t bpp, uint8_t code) {
  check_length(in.size(), width, height, bpp, "an oriented buffer");
  OrientedBuffer out;
  // The low two bits count the quarter turns, bit 2 mirrors left to right and bit 3 top to bottom;
  // higher bits are ignored. Code 5 is one quarter turn followed by a left-right mirror of the
  // turned picture.
  const unsigned turns = code & 3u;
  const bool swap = turns == 1 || turns == 3;
  out.width = swap ? height : width;
  out.height = swap ? width : height;
  out.data.resize(in.size());
  const OrientMap map{width, height, out.width, out.height, turns, (code & 4u) != 0, (code & 8u) != 0};
  switch (bpp) {
    case 1: orient_blocks<1>(in.data(), out.data.data(), map); break;
    case 4: orient_blocks<4>(in.data(), out.data.data(), map); break;
    case 6: orient_blocks<6>(in.data(), out.data.data(), map); break;
    default: panic("pixels of {} bytes cannot be oriented", bpp);
  }
  return out;
}

}  // namespace

// The span starts at the floor and ends at the ceiling of the exact edges, so neighbours may share
// a source cell: from 10 cells to 4, target 0 reads [0, 3) and target 1 reads [2, 5). When
// enlarging from 2 to 4, targets 0 and 1 both read [0, 1). Needs a `target` above 0, and source *
// (t + 1) has to fit in size_t.
std::pair<size_t, size_t> resample_source_span(size_t source, size_t target, size_t t) {
  const size_t first = source * t / target;
  return {first, std::max(first + 1, std::min(ceil_div(source * (t + 1), target), source))};
}

namespace {

// For each source cell, the first and last target cell whose span holds
// it (SIZE_MAX, 0 when none does). The spans only grow with the target
// cell, so the cells that hold one source cell follow each other.
std::pair<std::vector<size_t>, std::vector<size_t>> covering_cells(size_t source, size_t target) {
  std::pair<std::vector<size_t>, std::vector<size_t>> out{std::vector<size_t>(source, SIZE_MAX),
                                                          std::vector<size_t>(source, 0)};
  for (size_t t = 0; t < target; ++t) {
    const auto [first, end] = resample_source_span(source, target, t);
    for (size_t s = first; s < std::min(end, source); ++s) {
      // From 10 cells to 4, source cell 2 lies under targets 0 and 1, so its entries become 0 and
      // 1.
      out.first[s] = std::min(out.first[s], t);
      out.second[s] = std::max(out.second[s], t);
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> resample_runs_max(std::span<const ColumnRun> runs, size_t source_width, size_t source_height,
                                       size_t target_width, size_t target_height) {
  std::vector<uint8_t> out(target_width * target_height, 0);
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return out;
  const auto [first_x, last_x] = covering_cells(source_width, target_width);
  const auto [first_y, last_y] = covering_cells(source_height, target_height);
  for (const ColumnRun& run : runs) {
    // Checked before the tables are read, since the column and the rows index them directly.
    if (run.column >= source_width || run.begin >= run.end || run.end > source_height) {
      panic("a run of rows {}..{} in column {} lies outside a {} × {} mask", run.begin, run.end, run.column,
            source_width, source_height);
    }
    if (first_x[run.column] == SIZE_MAX) continue;
    size_t y0 = SIZE_MAX, y1 = 0;
    // The target rows under neighbouring source rows leave no gap, so the range from the smallest
    // to the largest holds just the rows the run touches. Rows 2 to 4 of 10 taken to 4 give target
    // rows 0 and 1.
    for (uint32_t r = run.begin; r < run.end; ++r) {
      y0 = std::min(y0, first_y[r]);
      y1 = std::max(y1, last_y[r]);
    }
    if (y0 == SIZE_MAX) continue;
    for (size_t ty = y0; ty <= y1; ++ty)
      std::fill_n(out.begin() + static_cast<ptrdiff_t>(ty * target_width + first_x[run.column]),
                  last_x[run.column] - first_x[run.column] + 1, uint8_t{255});
  }
  return out;
}

namespace {

// The checks both forms make; false when any grid is empty (the crop stays 0).
bool resample_sizes(std::span<const uint8_t> source, size_t source_width, size_t source_height, size_t target_width,
                    size_t target_height, const CropRect& crop) {
  check_length(crop.width * crop.height, crop.width, crop.height, 1, "a crop");
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return false;
  // Dividing counts the whole rows in the buffer without a product that could wrap round. A longer
  // buffer is accepted, as only the first source_width * source_height bytes are read.
  if (source.size() / source_width < source_height) {
    panic("a mask of {} bytes is shorter than {} × {}", source.size(), source_width, source_height);
  }
  return true;
}

}  // namespace

// The direct form: every crop cell scans its whole source rectangle on the calling thread.
// crop_resample_mask_max gives the same bytes with less repeated reading, so a change to one must
// be made in the other.
std::vector<uint8_t> crop_resample_mask_max_by_cell(std::span<const uint8_t> source, size_t source_width,
                                                    size_t source_height, size_t target_width, size_t target_height,
                                                    const CropRect& crop) {
  std::vector<uint8_t> out(crop.width * crop.height, 0);
  if (!resample_sizes(source, source_width, source_height, target_width, target_height, crop)) return out;
  // Crop cells beyond the target keep their 0: a crop at column 90, 20 wide, on a target of 100
  // columns fills only its first 10.
  const size_t y_end = std::min(crop.y + crop.height, target_height);
  const size_t x_end = std::min(crop.x + crop.width, target_width);
  for (size_t ty = crop.y; ty < y_end; ++ty) {
    const auto [sy0, sy1] = resample_source_span(source_height, target_height, ty);
    for (size_t tx = crop.x; tx < x_end; ++tx) {
      const auto [sx0, sx1] = resample_source_span(source_width, target_width, tx);
      uint8_t best = 0;
      for (size_t sy = sy0; sy < sy1; ++sy) {
        const uint8_t* row = source.data() + sy * source_width;
        for (size_t sx = sx0; sx < sx1; ++sx) best = std::max(best, row[sx]);
      }
      out[(ty - crop.y) * crop.width + (tx - crop.x)] = best;
    }
  }
  return out;
}

std::vector<uint8_t> crop_resample_mask_max(std::span<const uint8_t> source, size_t source_width, size_t source_height,
                                            size_t target_width, size_t target_height, const CropRect& crop) {
  std::vector<uint8_t> out(crop.width * crop.height, 0);
  if (!resample_sizes(source, source_width, source_height, target_width, target_height, crop)) return out;
  const size_t y_end = std::min(crop.y + crop.height, target_height);
  const size_t x_end = std::min(crop.x + crop.width, target_width);
  // A crop wholly outside the target ends here; further on, the subtraction would wrap round and
  // front() and back() need at least one column.
  if (crop.y >= y_end || crop.x >= x_end) return out;
  // The source columns under each crop column, found once, and the source
  // columns any of them reads.
  std::vector<std::pair<size_t, size_t>> columns(x_end - crop.x);
  for (size_t tx = crop.x; tx < x_end; ++tx) columns[tx - crop.x] = resample_source_span(source_width, target_width, tx);
  // The spans never step back from left to right, so the first one's start and the last one's end
  // bound them all.
  const size_t sx_begin = columns.front().first, sx_end = columns.back().second;
  constexpr size_t kRowsATask = 64;
  tbb::parallel_for(tbb::blocked_range<size_t>(crop.y, y_end, kRowsATask), [&](const tbb::blocked_range<size_t>& rows) {
    std::vector<uint8_t> widest(sx_end - sx_begin);  // the largest byte of the source rows, column by column
    // Starts at a span no row can have, so a task's first row is always computed. Otherwise it
    // could be copied from the row above, which may belong to another task still writing it.
    std::pair<size_t, size_t> made{SIZE_MAX, SIZE_MAX};  // the source rows of the last row written
    for (size_t ty = rows.begin(); ty != rows.end(); ++ty) {
      uint8_t* to = out.data() + (ty - crop.y) * crop.width;
      const std::pair<size_t, size_t> span = resample_source_span(source_height, target_height, ty);
      // When a mask is enlarged, neighbouring target rows often read the same source rows: from 2
      // rows to 4, rows 0 and 1 both read [0, 1), and the second is a plain copy.
      if (span == made) {
        std::memcpy(to, to - crop.width, columns.size());
        continue;
      }
      made = span;
      const uint8_t* first = source.data() + span.first * source_width + sx_begin;
      // The largest value of a rectangle is found in two steps: first down the source rows for
      // each column, here, then across the columns of each crop cell below.
      std::memcpy(widest.data(), first, widest.size());
      for (size_t sy = span.first + 1; sy < span.second; ++sy) {
        const uint8_t* row = source.data() + sy * source_width + sx_begin;
        for (size_t k = 0; k < widest.size(); ++k) widest[k] = std::max(widest[k], row[k]);
      }
      // Clear stretches of the source leave their crop cells 0: only the
      // crop columns that read a marked source column are looked at.
      size_t reads = 0;    // the first crop column whose source columns end past the marked one
      size_t written = 0;  // crop columns before this one are written
      // With spans [0, 3), [2, 5) and [5, 8) and marks at columns 2 and 4, the first mark fills
      // cells 0 and 1 and sets `written` to 2. The second moves `reads` to 1 but starts at cell 2,
      // whose span begins past it, so no cell is computed twice.
      for (size_t k = next_marked(widest.data(), 0, widest.size()); k < widest.size();
           k = next_marked(widest.data(), k + 1, widest.size())) {
        const size_t sx = sx_begin + k;
        while (columns[reads].second <= sx) ++reads;
        for (size_t c = std::max(reads, written); c < columns.size() && columns[c].first <= sx; ++c) {
          uint8_t best = 0;
          for (size_t x = columns[c].first; x < columns[c].second; ++x) best = std::max(best, widest[x - sx_begin]);
          to[c] = best;
          written = c + 1;
        }
      }
    }
  });
  return out;
}

OrientedBuffer orient_mask8(std::span<const uint8_t> mask, size_t width, size_t height, uint8_t code) {
  return orient(mask, width, height, 1, code);
}

OrientedBuffer orient_rgba8_image(std::span<const uint8_t> image, size_t width, size_t height, uint8_t code) {
  return orient(image, width, height, 4, code);
}

OrientedSamples orient_rgb16_image(std::span<const uint16_t> samples, size_t width, size_t height, uint8_t code) {
  constexpr size_t pixel_bytes = 3 * sizeof(uint16_t);
  // Each pixel moves as one piece of six bytes, so the byte order inside a sample does not change.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes());
  OrientedBuffer turned = orient(bytes, width, height, pixel_bytes, code);
  OrientedSamples out;
  out.width = turned.width;
  out.height = turned.height;
  out.data.resize(turned.data.size() / sizeof(uint16_t));
  // Copied as bytes, because the turned buffer holds uint8_t and the result uint16_t.
  std::memcpy(out.data.data(), turned.data.data(), turned.data.size());
  return out;
}

void mirror_image_in_place(std::span<uint8_t> buffer, size_t width, size_t height, size_t bytes_per_pixel,
                           bool left_right, bool top_bottom) {
  if (bytes_per_pixel < 1 || bytes_per_pixel > 4) panic("pixels of {} bytes cannot be mirrored", bytes_per_pixel);
  check_length(buffer.size(), width, height, bytes_per_pixel, "a mirrored buffer");
  const size_t row_bytes = width * bytes_per_pixel;
  if (left_right && width >= 2 && height != 0) {
    for (size_t r = 0; r < height; ++r) {
      uint8_t* row = buffer.data() + r * row_bytes;
      // Stops before the middle, where further swaps would undo the first ones: a width of 5 swaps
      // columns 0 and 4, then 1 and 3, and column 2 stays. The two ranges never overlap.
      for (size_t k = 0; k < width / 2; ++k) {
        std::swap_ranges(row + k * bytes_per_pixel, row + (k + 1) * bytes_per_pixel,
                         row + (width - 1 - k) * bytes_per_pixel);
      }
    }
  }
  // Works on the rows as the first mirror left them, so both flags together give a half turn. The
  // middle row of an odd height stays in place.
  if (top_bottom && row_bytes >= 1) {
    for (size_t r = 0; r < height / 2; ++r) {
      std::swap_ranges(buffer.data() + r * row_bytes, buffer.data() + (r + 1) * row_bytes,
                       buffer.data() + (height - 1 - r) * row_bytes);
    }
  }
}

}  // namespace ostrel::defects
