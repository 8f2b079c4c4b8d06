#include "legacy/prescan.h"

#include "base/num.h"
#include "base/pixel_buffer_allocator.h"
#include "legacy/fixed_point.h"
#include "legacy/frame_order.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

namespace ostrel::legacy {
namespace {

static_assert(std::endian::native == std::endian::little, "scan tiles are read in place as little-endian");

using pipeline::ScanLayout;
using pipeline::TILE_SIZE;

// One boundary of an area average from `from` samples down to `to`: the
// source sample it falls in and how far into it.
struct Boundary {
  uint64_t index = 0;
  double fraction = 0;
};

std::vector<Boundary> area_boundaries(uint64_t from, uint64_t to) {
  const double step = static_cast<double>(from) / static_cast<double>(to);
  std::vector<Boundary> out(to + 1);
  for (uint64_t j = 0; j <= to; ++j) {
    const double y = static_cast<double>(j) * step;
    const uint64_t i = std::min<uint64_t>(static_cast<uint64_t>(std::floor(y)), from - 1);
    out[j] = {i, y - static_cast<double>(i)};
  }
  return out;
}

// Half to even for |v| < 2^51 without a library call: adding and taking
// away 2^52 leaves the nearest whole number under the default rounding.
double rint_small(double v) {
  constexpr double shift = 0x1p52;
  return v >= 0 ? (v + shift) - shift : (v - shift) + shift;
}

// The horizontal area average, fed one vertically averaged column (H rows
// of R, G, B) at a time in column order; output column m is
// (P(m+1) − P(m)) / v with P(j) the running sum left of the boundary's
// column plus its fraction of that column. Each output column, once
// complete, is appended to `done` (H rows of R, G, B), rounded half to
// even and held to 0..65535.
class ColumnAverager {
 public:
  ColumnAverager(uint64_t columns_in, uint64_t width, uint64_t rows)
      : boundaries_(area_boundaries(columns_in, width)),
        step_(static_cast<double>(columns_in) / static_cast<double>(width)),
        rows_(rows),
        sum_(rows * 3, 0.0),
        prev_(rows * 3, 0.0),
        column_(rows * 3, 0.0) {}

  // values: H rows of R, G, B.
  void add(uint64_t column, const double* values, std::vector<double>& done) {
    while (next_ < boundaries_.size() && boundaries_[next_].index == column) {
      const double f = boundaries_[next_].fraction;
      const bool ends_column = next_ > 0;
      for (uint64_t k = 0; k < rows_ * 3; ++k) {
        const double p = sum_[k] + f * values[k];
        if (ends_column) column_[k] = (p - prev_[k]) / step_;
        prev_[k] = p;
      }
      // Averages of 16-bit values stay far inside ±2^51.
      if (ends_column)
        for (const double v : column_) done.push_back(std::clamp(rint_small(v), 0.0, 65535.0));
      ++next_;
    }
    for (uint64_t k = 0; k < rows_ * 3; ++k) sum_[k] += values[k];
  }

 private:
  std::vector<Boundary> boundaries_;
  double step_;
  uint64_t rows_;
  std::vector<double> sum_;
  std::vector<double> prev_;
  std::vector<double> column_;
  size_t next_ = 0;
};

// One tile column of the level (its source rows by 512 columns, 16-bit R,
// G, B, of which the first `block_width` count) averaged down to the
// prescan rows; the result is column by column, each column H rows of R, G,
// B (`columns`, H × 3 values a column). The running sums are whole numbers
// far below 2^53, so keeping them as integers changes no result.
void average_rows(const std::vector<uint16_t>& block, uint64_t block_width, const std::vector<Boundary>& rows_at,
                  double step, uint64_t rows, std::span<double> columns) {
  constexpr uint64_t n = uint64_t{TILE_SIZE} * 3;
  const uint64_t stride = rows * 3;
  std::vector<uint64_t> sum(n, 0);
  std::vector<double> prev(n, 0.0);
  size_t next = 0;
  const uint64_t source_rows = block.size() / n;
  for (uint64_t i = 0; i < source_rows && next < rows_at.size(); ++i) {
    const uint16_t* row = block.data() + i * n;
    while (next < rows_at.size() && rows_at[next].index == i) {
      const double f = rows_at[next].fraction;
      double* out = next > 0 ? columns.data() + (next - 1) * 3 : nullptr;
      for (uint64_t x = 0; x < block_width; ++x)
        for (uint64_t c = 0; c < 3; ++c) {
          const uint64_t k = x * 3 + c;
          const double p = static_cast<double>(sum[k]) + f * static_cast<double>(row[k]);
          if (out) out[x * stride + c] = (p - prev[k]) / step;
          prev[k] = p;
        }
      ++next;
    }
    for (uint64_t k = 0; k < n; ++k) sum[k] += row[k];
  }
}

bool level_has_tiles(const ScanLayout& layout, uint32_t level) {
  const uint64_t count = layout.levels[level].slot_count();
  for (uint64_t i = 0; i < count; ++i)
    if (layout.slots[level][i].offset.load() != 0) return true;
  return false;
}

}  // namespace

uint64_t prescan_position(double level0_position) {
  const double p = rint_even(level0_position * prescan_scale);
  if (!(p > 0.0)) return 0;
  return sat_cast<uint64_t>(p);
}

uint32_t prescan_level(const ScanLayout& layout) {
  uint32_t written = 0;
  while (written < pipeline::SCAN_LEVELS && layout.slots[written] && level_has_tiles(layout, written)) ++written;
  return written < 2 ? 0 : std::min(written - 1, prescan_max_level);
}

struct PrescanStream::State {
  const pipeline::ScanFile* scan = nullptr;
  LegacyPrescan shape;
  uint64_t level_rows = 0;
  uint64_t tile_rows = 0;
  uint64_t level_columns = 0;
  uint64_t tile_columns = 0;
  std::vector<Boundary> rows_at;
  double row_step = 0;
  // One pass over the level.
  std::unique_ptr<ColumnAverager> across;
  uint64_t next_tile_column = 0;
  std::vector<double> ready;  // columns made and not yet given, H × 3 values each
  size_t ready_at = 0;
  // Tile columns read and averaged down to the prescan rows ahead of the
  // pass across, in order: each depends on its own tiles alone, so a batch
  // of them is made side by side on the pool. The failure of one ends the
  // batch after the tile columns before it.
  size_t tile_columns_at_once = 1;
  // Every value of the columns a tile column holds is written before it is
  // read: left unset when made.
  using AveragedColumns = std::vector<double, PixelBufferAllocator<double>>;
  struct AveragedColumn {
    uint64_t x0 = 0;
    uint64_t block_width = 0;
    AveragedColumns columns;
  };
  std::deque<AveragedColumn> averaged;
  std::optional<Error> failure;

  // Tile column tc of the level, read and averaged down the rows into
  // `columns`; `block` and `tile` are its buffers.
  Result<void> average_tile_column(uint64_t tc, std::vector<uint16_t>& block, std::vector<unsigned char>& tile,
                                   AveragedColumns& columns) const {
    const ScanLayout& layout = *scan->layout;
    const uint32_t level = shape.level;
    const auto& lv = layout.levels[level];
    const uint64_t x0 = tc * TILE_SIZE;
    const uint64_t block_width = std::min<uint64_t>(TILE_SIZE, level_columns - x0);
    // Whole tiles, 512 columns wide: the columns past the level's end are
    // read but not used.
    block.resize(level_rows * TILE_SIZE * 3);
    tile.resize(pipeline::TILE_BYTES);
    for (uint64_t tr = 0; tr < tile_rows; ++tr) {
      const uint64_t y0 = tr * TILE_SIZE;
      const uint64_t y_end = std::min<uint64_t>(level_rows, y0 + TILE_SIZE);
      uint16_t* dst = block.data() + y0 * TILE_SIZE * 3;
      const uint64_t offset = layout.slots[level][lv.slot_of(tc, tr)].offset.load();
      if (offset == 0) {  // never written: black
        std::fill(dst, dst + (y_end - y0) * TILE_SIZE * 3, uint16_t{0});
        continue;
      }
      // Tiles hold little-endian samples, as this machine does: a whole
      // tile is read in place, the last one of a level cut at its height.
      const bool whole = y_end - y0 == TILE_SIZE;
      void* into = whole ? static_cast<void*>(dst) : static_cast<void*>(tile.data());
      const size_t got = OSTREL_TRY(pipeline::pread_full(scan->fd->get(), into, pipeline::TILE_BYTES, offset));
      if (got < pipeline::TILE_BYTES)
        return fail_fmt("short read of tile ({}, {}) at level {}: {} of {} bytes", tc, tr, level, got,
                        pipeline::TILE_BYTES);
      if (!whole) std::memcpy(dst, tile.data(), (y_end - y0) * TILE_SIZE * 6);
    }
    columns.resize(TILE_SIZE * shape.height * 3);
    average_rows(block, block_width, rows_at, row_step, shape.height, columns);
    return {};
  }

  // The next batch of tile columns into `averaged`.
  void average_batch() {
    const uint64_t first = next_tile_column;
    const uint64_t count = std::min<uint64_t>(std::max<size_t>(tile_columns_at_once, 1), tile_columns - first);
    std::vector<AveragedColumn> made(count);
    std::vector<std::optional<Error>> failures(count);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count), [&](const tbb::blocked_range<uint64_t>& range) {
      std::vector<uint16_t> block;
      std::vector<unsigned char> tile;
      for (uint64_t i = range.begin(); i != range.end(); ++i) {
        const uint64_t tc = first + i;
        made[i].x0 = tc * TILE_SIZE;
        made[i].block_width = std::min<uint64_t>(TILE_SIZE, level_columns - made[i].x0);
        if (auto read = average_tile_column(tc, block, tile, made[i].columns); !read.ok()) failures[i] = read.error();
      }
    });
    next_tile_column += count;
    for (uint64_t i = 0; i < count; ++i) {
      if (failures[i]) {
        failure = std::move(failures[i]);
        next_tile_column = tile_columns;  // nothing is read past a failure
        return;
      }
      averaged.push_back(std::move(made[i]));
    }
  }

  // The next tile column of the level, averaged down and across into `ready`.
  Result<void> read_tile_column() {
    if (averaged.empty() && !failure) average_batch();
    if (averaged.empty()) return fail(*failure);
    const AveragedColumn column = std::move(averaged.front());
    averaged.pop_front();
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(ready_at));
    ready_at = 0;
    for (uint64_t dx = 0; dx < column.block_width; ++dx)
      across->add(column.x0 + dx, column.columns.data() + dx * shape.height * 3, ready);
    return {};
  }
};

PrescanStream::PrescanStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrescanStream::PrescanStream(PrescanStream&&) noexcept = default;
PrescanStream& PrescanStream::operator=(PrescanStream&&) noexcept = default;
PrescanStream::~PrescanStream() = default;

Result<PrescanStream> PrescanStream::open(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                          std::span<const pipeline::FrameSpan> frames, size_t tiles_at_once) {
  if (roll_columns == 0) return fail("the scan has no columns");
  const ScanLayout& layout = *scan.layout;
  if (layout.height() != legacy_roll_height)
    return fail_fmt("the Legacy conversion is set up for rolls {} px high, and this one is {}", legacy_roll_height,
                    layout.height());
  const uint64_t capacity = layout.levels[0].column_capacity * TILE_SIZE;
  if (roll_columns > capacity)
    return fail_fmt("the roll length {} exceeds the scan file ({} columns)", roll_columns, capacity);

  const uint32_t level = prescan_level(layout);
  if (level >= pipeline::SCAN_LEVELS || !layout.slots[level]) return fail_fmt("pyramid level {} does not exist", level);
  const auto& lv = layout.levels[level];
  auto s = std::make_unique<State>();
  s->scan = &scan;
  s->level_rows = lv.height;
  s->tile_rows = lv.tile_rows;
  s->level_columns = std::min<uint64_t>((uint64_t{roll_columns} + (uint64_t{1} << level) - 1) >> level,
                                        lv.column_capacity * TILE_SIZE);
  if (s->level_columns == 0 || s->level_rows == 0 || s->tile_rows == 0)
    return fail_fmt("level {} of the pyramid is empty", level);
  s->tile_columns = (s->level_columns + TILE_SIZE - 1) / TILE_SIZE;

  LegacyPrescan& out = s->shape;
  out.level = level;
  out.height = prescan_rows;
  out.width = std::max<uint64_t>(1, prescan_position(static_cast<double>(roll_columns)));
  s->rows_at = area_boundaries(s->level_rows, out.height);
  s->row_step = static_cast<double>(s->level_rows) / static_cast<double>(out.height);
  s->tile_columns_at_once = std::max<size_t>(tiles_at_once, 1);

  const std::vector<pipeline::FrameSpan> sorted = frames_by_position(frames);
  for (size_t i = 0; i < sorted.size(); ++i)
    out.frames.push_back({prescan_position(sorted[i].x_start), prescan_position(sorted[i].x_end),
                          static_cast<uint32_t>(i + 1)});
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    if (gap_between(sorted[i].x_end, sorted[i + 1].x_start))
      out.gaps.push_back({prescan_position(sorted[i].x_end), prescan_position(sorted[i + 1].x_start)});
  PrescanStream stream(std::move(s));
  stream.restart();
  return stream;
}

const LegacyPrescan& PrescanStream::shape() const { return state_->shape; }

void PrescanStream::restart() {
  State& s = *state_;
  s.across = std::make_unique<ColumnAverager>(s.level_columns, s.shape.width, s.shape.height);
  s.next_tile_column = 0;
  s.averaged.clear();
  s.failure.reset();
  s.ready.clear();
  s.ready_at = 0;
}

Result<void> PrescanStream::next(std::span<double> column) {
  State& s = *state_;
  const size_t n = s.shape.height * 3;
  while (s.ready.size() - s.ready_at < n) {
    if (s.next_tile_column >= s.tile_columns && s.averaged.empty() && !s.failure) {
      std::fill(column.begin(), column.end(), 0.0);
      return {};
    }
    OSTREL_TRY(s.read_tile_column());
  }
  std::copy_n(s.ready.begin() + static_cast<std::ptrdiff_t>(s.ready_at), std::min(n, column.size()), column.begin());
  s.ready_at += n;
  return {};
}

Result<LegacyPrescan> legacy_prescan_roll(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                          std::span<const pipeline::FrameSpan> frames, size_t tiles_at_once) {
  PrescanStream stream = OSTREL_TRY(PrescanStream::open(scan, roll_columns, frames, tiles_at_once));
  LegacyPrescan out = stream.shape();
  out.samples.resize(out.width * out.height * 3);
  // The stream gives columns and the picture is held by rows: a few columns
  // at a time are laid into their rows together, so that each row's part is
  // written at once rather than one sample a row apart.
  constexpr uint64_t columns_at_once = 16;
  const uint64_t stride = out.height * 3;
  std::vector<double> columns(columns_at_once * stride);
  for (uint64_t x0 = 0; x0 < out.width; x0 += columns_at_once) {
    const uint64_t n = std::min(columns_at_once, out.width - x0);
    for (uint64_t i = 0; i < n; ++i) OSTREL_TRY(stream.next(std::span(columns).subspan(i * stride, stride)));
    for (uint64_t y = 0; y < out.height; ++y) {
      double* row = out.samples.data() + (y * out.width + x0) * 3;
      for (uint64_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) row[i * 3 + c] = columns[i * stride + y * 3 + c];
    }
  }
  return out;
}

}  // namespace ostrel::legacy
