#include "frame_processor/converted_render.h"

#include "frame_processor/frame_render.h"
#include "frame_processor/tile_rows.h"

#include "base/num.h"
#include "base/pixel_buffer_allocator.h"
#include "defects/mask_geometry.h"
#include "legacy/cell_medians.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace ostrel::frame_processor {
namespace {

using pipeline::TILE_SIZE;

// Where a pixel of the unturned frame lands in the turned and mirrored one:
// row r0 + ry * y + rx * x, column c0 + cy * y + cx * x of a picture
// `width` pixels wide. A quarter turn makes rows of the frame columns of the
// picture (rx = cy = 0 otherwise).
struct Placement {
  int64_t r0 = 0, ry = 1, rx = 0;
  int64_t c0 = 0, cy = 0, cx = 1;
  uint32_t width = 0, height = 0;
};

Placement placement(uint32_t w, uint32_t h, uint8_t code) {
  const int64_t last_x = int64_t{w} - 1, last_y = int64_t{h} - 1;
  Placement p;
  switch (code & 3u) {
    case 0: p = {0, 1, 0, 0, 0, 1, w, h}; break;              // (y, x)
    case 1: p = {0, 0, 1, last_y, -1, 0, h, w}; break;        // (x, h-1-y)
    case 2: p = {last_y, -1, 0, last_x, 0, -1, w, h}; break;  // (h-1-y, w-1-x)
    default: p = {last_x, 0, -1, 0, 1, 0, h, w}; break;       // (w-1-x, y)
  }
  // The mirrors act on the turned picture.
  if ((code & 8u) != 0) p = {int64_t{p.height} - 1 - p.r0, -p.ry, -p.rx, p.c0, p.cy, p.cx, p.width, p.height};
  if ((code & 4u) != 0) p = {p.r0, p.ry, p.rx, int64_t{p.width} - 1 - p.c0, -p.cy, -p.cx, p.width, p.height};
  return p;
}

// Whether rows of the frame are rows of the picture, left to right: then
// they are rendered straight into their place.
bool rows_in_place(const Placement& p) { return p.rx == 0 && p.cx == 1; }

void copy_pixel(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 4); }

// A rendered block of the frame, `rows` rows of `w` pixels from frame pixel
// (y0, x0), into its place in the picture.
struct Block {
  const uint8_t* pixels;
  uint64_t x0, y0, w, rows;
};

void place_block(const Placement& p, const Block& b, uint8_t* out) {
  const auto stride = static_cast<int64_t>(p.width);
  if (p.rx == 0) {
    for (uint64_t k = 0; k < b.rows; ++k) {
      const auto y = static_cast<int64_t>(b.y0 + k);
      uint8_t* to = out + ((p.r0 + p.ry * y) * stride + p.c0 - static_cast<int64_t>(b.x0)) * 4;
      const uint8_t* from = b.pixels + k * b.w * 4;
      // Mirrored left to right (the other case is rendered in place).
      for (uint64_t x = 0; x < b.w; ++x) copy_pixel(to - static_cast<int64_t>(x) * 4, from + x * 4);
    }
    return;
  }
  // A column of the block is a run of a picture row. The runs' rows are far
  // apart, so each run's lines are asked for a few runs ahead of its writes;
  // four columns of four rows are turned at a time in registers.
  constexpr uint64_t ahead = 16;
  const int64_t first = p.c0 + p.cy * static_cast<int64_t>(b.y0);
  const int64_t run_end = p.cy * static_cast<int64_t>(b.rows - 1) * 4;
  const int64_t row_bytes = p.rx * stride * 4;  // from one picture row of the runs to the next
  const size_t line = b.w * 4;                  // from one row of the block to the next
  uint64_t x = 0;
  for (; x < b.w; x += 4) {
    const uint64_t columns = std::min<uint64_t>(4, b.w - x);
    uint8_t* to = out + ((p.r0 + p.rx * static_cast<int64_t>(b.x0 + x)) * stride + first) * 4;
    for (uint64_t j = 0; j < columns && x + j + ahead < b.w; ++j) {
      uint8_t* later = to + (static_cast<int64_t>(j + ahead)) * row_bytes;
      __builtin_prefetch(later, 1);
      __builtin_prefetch(later + run_end, 1);
    }
    const uint8_t* from = b.pixels + x * 4;
    uint64_t k = 0;
    if (columns == 4) {
      for (; k + 4 <= b.rows; k += 4) {
        const uint8_t* f = from + k * line;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + line));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 2 * line));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 3 * line));
        const __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
        const __m128i t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
        // Column x + j of the four rows, top row first.
        __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                        _mm_unpackhi_epi64(t2, t3)};
        // A run that goes leftwards takes the four rows in reverse, from
        // its leftmost place.
        const int64_t at = p.cy > 0 ? static_cast<int64_t>(k) * 4 : -static_cast<int64_t>(k + 3) * 4;
        for (int j = 0; j < 4; ++j) {
          const __m128i run = p.cy > 0 ? c[j] : _mm_shuffle_epi32(c[j], 0x1b);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j * row_bytes + at), run);
        }
      }
    }
    for (uint64_t j = 0; j < columns; ++j)
      for (uint64_t r = k; r < b.rows; ++r)
        copy_pixel(to + static_cast<int64_t>(j) * row_bytes + p.cy * static_cast<int64_t>(r) * 4,
                   from + j * 4 + r * line);
  }
}

template <class T>
using Buffer = std::vector<T, PixelBufferAllocator<T>>;  // filled before it is read

// A worker's histograms. Counts go first into 16-bit ones, small enough to
// stay in the first level of cache beside the render's own data, and are
// added to the full ones before any count could outgrow 16 bits.
class Counts {
 public:
  void add(const uint16_t* rgb, size_t n) {
    if (pending_ + n > 0xffff) flush();
    pending_ += n;
    uint16_t* r = recent_[0].data();
    uint16_t* g = recent_[1].data();
    uint16_t* b = recent_[2].data();
    for (size_t i = 0; i < n; ++i) {
      ++r[rgb[3 * i] >> 4];
      ++g[rgb[3 * i + 1] >> 4];
      ++b[rgb[3 * i + 2] >> 4];
    }
  }
  // Adds everything counted to `h`.
  void add_to(std::vector<Histogram>& h) {
    flush();
    for (size_t c = 0; c < 3; ++c) {
      for (size_t b = 0; b < histogram_bins; ++b) h[c][b] += total_[c][b];
    }
  }

 private:
  void flush() {
    for (size_t c = 0; c < 3; ++c) {
      for (size_t b = 0; b < histogram_bins; ++b) total_[c][b] += recent_[c][b];
      recent_[c].fill(0);
    }
    pending_ = 0;
  }
  std::array<std::array<uint16_t, histogram_bins>, 3> recent_{};
  std::array<Histogram, 3> total_{};
  size_t pending_ = 0;  // pixels in recent_
};

// One worker's buffers, kept from band to band.
struct BandWork {
  Buffer<uint16_t> tile_rows;  // the band's rows of one tile
  Buffer<int16_t> cells;       // the values of the band's cells
  Buffer<uint8_t> rendered;    // the band's part of one tile, when not rendered in place
  Counts counts;
};

std::vector<Histogram> zero_histograms() {
  std::vector<Histogram> h(3);
  for (Histogram& one : h) one.fill(0);
  return h;
}

// The banded read of read_converted_render; with no `params` only the
// frame is measured (its cell grid and histograms) and no picture is made.
Result<ConvertedFrame> read_converted(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                      float centre, float width, const legacy::PreviewParams* params,
                                      uint8_t orientation) {
  const FrameSpan span = frame_span(scan, roll_width, level, centre, width);
  const uint32_t w = span.width(), h = span.height;
  const std::optional<uint64_t> pixels = checked_mul<uint64_t>(w, h);
  if (!pixels || !checked_mul<uint64_t>(*pixels, 4)) {
    return fail_fmt("the frame of {}x{} pixels is too large to show", w, h);
  }
  const bool render = params != nullptr;
  const Placement place = placement(w, h, orientation);
  ConvertedFrame frame;
  if (render) {
    frame.image.width = place.width;
    frame.image.height = place.height;
  }

  // The cell grid as autolevels_cell_grid lays it out; each band holds
  // whole rows of cells, and at least 16 rows of pixels.
  const uint32_t side = legacy::autolevels_cell_side(w, h);
  legacy::CellGrid& grid = frame.cell_grid;
  if (w >= side && h >= side) {
    grid.columns = w / side;
    grid.rows = h / side;
    grid.cells.resize(size_t{grid.columns} * grid.rows);
  }
  const uint64_t band_rows = uint64_t{side} * std::max<uint32_t>(1, (16 + side - 1) / side);
  const uint64_t bands = (uint64_t{h} + band_rows - 1) / band_rows;
  const uint64_t first_column = span.x0 / TILE_SIZE;
  const uint64_t columns = span.x1 > span.x0 ? (span.x1 - 1) / TILE_SIZE - first_column + 1 : 0;
  // Frame columns [fx0, fx1) lie in tile column `column`.
  const auto frame_columns = [&](uint64_t column) {
    return std::pair<uint64_t, uint64_t>{std::max<uint64_t>(column * TILE_SIZE, span.x0) - span.x0,
                                         std::min<uint64_t>(column * TILE_SIZE + TILE_SIZE, span.x1) - span.x0};
  };
  FirstFailure failure;
  // A band's rows [y0, y1) of one tile column, TILE_SIZE pixels a row.
  const auto read_band = [&](uint64_t y0, uint64_t y1, uint64_t column, uint16_t* rows) {
    for (uint64_t ya = y0; ya < y1;) {
      const uint64_t yb = std::min<uint64_t>(y1, (ya / TILE_SIZE + 1) * TILE_SIZE);
      auto read = read_tile_rows(scan, level, column, ya, yb, rows + (ya - y0) * TILE_SIZE * 3);
      if (!read.ok()) {
        failure.keep(std::move(read.error()));
        return false;
      }
      ya = yb;
    }
    return true;
  };
  // A frame of fewer pixels than a channel has values (a grid picture) is
  // read whole first, so that its renderer makes only the table entries
  // its pixels use, unless its parameters were asked for before. Band b's
  // rows of the frame's columns in the k-th tile column, without gaps, at
  // b * columns + k.
  const bool read_first = render && *pixels != 0 && *pixels <= legacy::values_per_channel;
  std::vector<Buffer<uint16_t>> blocks(read_first ? bands * columns : 0);
  const auto read_frame_first = [&]() -> std::optional<legacy::ChannelValues> {
    tbb::enumerable_thread_specific<legacy::ChannelValues> values;
    tbb::enumerable_thread_specific<Buffer<uint16_t>> tile_rows;
    tbb::parallel_for(uint64_t{0}, bands * columns, [&](uint64_t i) {
      const uint64_t y0 = i / columns * band_rows;
      const uint64_t y1 = std::min<uint64_t>(y0 + band_rows, h);
      const uint64_t column = first_column + i % columns;
      const auto [fx0, fx1] = frame_columns(column);
      Buffer<uint16_t>& rows = tile_rows.local();
      rows.resize(band_rows * TILE_SIZE * 3);
      if (failure.failed() || !read_band(y0, y1, column, rows.data())) return;
      const uint64_t run = (fx1 - fx0) * 3;
      blocks[i].resize((y1 - y0) * run);
      for (uint64_t y = y0; y < y1; ++y) {
        const uint16_t* from = rows.data() + ((y - y0) * TILE_SIZE + (fx0 + span.x0 - column * TILE_SIZE)) * 3;
        std::copy(from, from + run, blocks[i].data() + (y - y0) * run);
      }
      values.local().add(blocks[i].data(), (y1 - y0) * (fx1 - fx0));
    });
    if (failure.failed()) return std::nullopt;
    legacy::ChannelValues used;
    for (const legacy::ChannelValues& v : values) used.add(v);
    return used;
  };

  // The picture's bytes are cleared while the renderer's tables are made. It
  // asks for huge pages: a quarter turn writes a short run into each of
  // thousands of rows, which in 4 KiB pages would miss the address cache at
  // almost every run.
  std::optional<legacy::ByteRenderer> made;
  tbb::parallel_invoke(
      [&] {
        if (!render) return;
        frame.image.pixels.reserve(*pixels * 4);
        advise_huge_pages(frame.image.pixels.data(), *pixels * 4);
        frame.image.pixels.resize(*pixels * 4);
      },
      [&] {
        if (*pixels == 0 || !render) return;
        if (!read_first) {
          made.emplace(*params, renders_monochrome(*params));
        } else if (const std::optional<legacy::ChannelValues> used = read_frame_first()) {
          made.emplace(*params, renders_monochrome(*params), *used);
        }
      });
  if (auto error = failure.take()) return fail(std::move(*error));
  frame.histograms = zero_histograms();
  if (*pixels == 0) return frame;
  const legacy::ByteRenderer* renderer = made ? &*made : nullptr;

  const uint64_t cells_right = uint64_t{grid.columns} * side;  // columns right of it belong to no cell
  const uint64_t cells_below = uint64_t{grid.rows} * side;     // and rows below it
  const size_t cell_values = legacy::cell_buffer_values(side);
  const bool in_place = rows_in_place(place);

  tbb::enumerable_thread_specific<BandWork> work;
  uint8_t* out = frame.image.pixels.data();
  tbb::parallel_for(
      uint64_t{0}, bands,
      [&](uint64_t band) {
        if (failure.failed()) return;
        const uint64_t y0 = band * band_rows;
        const uint64_t y1 = std::min<uint64_t>(y0 + band_rows, h);
        // The band's rows of cells: none, or whole ones from its top.
        const uint64_t cell_row0 = y0 / side;
        const uint64_t cell_rows = std::min(y1, cells_below) > y0 ? (std::min(y1, cells_below) - y0) / side : 0;
        BandWork& bw = work.local();
        if (!read_first) bw.tile_rows.resize(band_rows * TILE_SIZE * 3);
        bw.cells.resize(cell_rows * grid.columns * cell_values);
        if (render && !in_place) bw.rendered.resize(band_rows * TILE_SIZE * 4);
        uint64_t measured = 0;  // cells of each row measured, from the left
        for (uint64_t column = first_column; column < first_column + columns; ++column) {
          const auto [fx0, fx1] = frame_columns(column);
          // The band's first row of the frame's columns here, and the
          // step to the next.
          const uint16_t* first_row =
              bw.tile_rows.data() + (fx0 + span.x0 - column * TILE_SIZE) * 3;
          uint64_t row_step = uint64_t{TILE_SIZE} * 3;
          if (read_first) {
            first_row = blocks[band * columns + (column - first_column)].data();
            row_step = (fx1 - fx0) * 3;
          } else if (!read_band(y0, y1, column, bw.tile_rows.data())) {
            return;
          }
          for (uint64_t y = y0; y < y1; ++y) {
            const uint16_t* in = first_row + (y - y0) * row_step;
            bw.counts.add(in, fx1 - fx0);
            if (y < cells_below) {
              // Each cell's run of this row.
              const uint64_t cell_row = (y - y0) / side;
              const uint64_t in_cell_row = (y - y0) % side;
              for (uint64_t x = fx0; x < std::min(fx1, cells_right);) {
                const uint64_t cx = x / side;
                const uint64_t run = std::min({fx1, cells_right, (cx + 1) * side}) - x;
                int16_t* cell = bw.cells.data() + (cell_row * grid.columns + cx) * cell_values;
                legacy::put_cell_run(in + (x - fx0) * 3, run, cell, side, in_cell_row * side + x % side);
                x += run;
              }
            }
            if (renderer == nullptr) continue;
            uint8_t* to =
                in_place
                    ? out +
                          ((place.r0 + place.ry * static_cast<int64_t>(y)) * int64_t{w} + static_cast<int64_t>(fx0)) * 4
                    : bw.rendered.data() + (y - y0) * (fx1 - fx0) * 4;
            renderer->rgba8(in, fx1 - fx0, to);
          }
          if (renderer != nullptr && !in_place)
            place_block(place, {bw.rendered.data(), fx0, y0, fx1 - fx0, y1 - y0}, out);
          // The cells this tile column completed, while their values are in the cache.
          for (; measured < grid.columns && (measured + 1) * side <= fx1; ++measured) {
            for (uint64_t r = 0; r < cell_rows; ++r) {
              grid.cells[(cell_row0 + r) * grid.columns + measured] =
                  legacy::cell_medians(bw.cells.data() + (r * grid.columns + measured) * cell_values, side);
            }
          }
        }
      },
      tbb::simple_partitioner());
  if (auto error = failure.take()) return fail(std::move(*error));
  for (BandWork& bw : work) bw.counts.add_to(frame.histograms);
  return frame;
}

}  // namespace

Result<ConvertedFrame> read_converted_render(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                             float centre, float width, const legacy::PreviewParams& params,
                                             uint8_t orientation) {
  return read_converted(scan, roll_width, level, centre, width, &params, orientation);
}

Result<ConvertedFrame> read_levels_inputs(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                          float centre, float width) {
  return read_converted(scan, roll_width, level, centre, width, nullptr, 0);
}

Result<ConvertedFrame> converted_render_in_steps(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level,
                                                 float centre, float width, const legacy::PreviewParams& params,
                                                 uint8_t orientation) {
  const pipeline::Rgb16Image columns =
      OSTREL_TRY(pipeline::read_frame_columns_rgb16(scan, roll_width, level, centre, width));
  const std::optional<uint64_t> pixels = checked_mul<uint64_t>(columns.width, columns.height);
  if (!pixels || !checked_mul<uint64_t>(*pixels, 4)) {
    return fail_fmt("the frame of {}x{} pixels is too large to show", columns.width, columns.height);
  }
  const std::span<const uint16_t> rgb(columns.pixels.data(), columns.pixels.size());
  ConvertedFrame frame;
  std::vector<uint8_t> rgba;
  tbb::parallel_invoke([&] { frame.cell_grid = legacy::autolevels_cell_grid(rgb, columns.width, columns.height); },
                       [&] { frame.histograms = frame_histograms(rgb); },
                       [&] { rgba = legacy::legacy_render_rgba8(rgb, params, renders_monochrome(params)); });
  defects::OrientedBuffer turned = defects::orient_rgba8_image(rgba, columns.width, columns.height, orientation & 0x0f);
  frame.image = {std::move(turned.data), static_cast<uint32_t>(turned.width), static_cast<uint32_t>(turned.height)};
  return frame;
}

}  // namespace ostrel::frame_processor
