#include "legacy/prescan.h"

#include "base/num.h"
#include "base/pixel_buffer_allocator.h"
#include "legacy/fixed_point.h"
#include "legacy/frame_order.h"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <bit>
#include <cerrno>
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

// The horizontal area average over `lanes` values a column (R, G, B of
// every row of a whole column, or of a band of rows), fed one vertically
// averaged column at a time in column order; output column m is
// (P(m+1) − P(m)) / v with P(j) the running sum left of the boundary's
// column plus its fraction of that column. Each output column, once
// complete, is rounded half to even, held to 0..65535 and handed to
// `emit(m, values)`. Each lane's sums are its own, made in column order:
// lanes averaged apart give the same bits as lanes averaged together.
class ColumnAverager {
 public:
  ColumnAverager(const std::vector<Boundary>& boundaries, double step, uint64_t lanes)
      : boundaries_(&boundaries), step_(step), sum_(lanes, 0.0), prev_(lanes, 0.0), column_(lanes, 0.0) {}

  template <typename Emit>
  void add(uint64_t column, const double* values, Emit&& emit) {
    const std::vector<Boundary>& boundaries = *boundaries_;
    const size_t lanes = sum_.size();
    // Apart from one another, so that the lanes go in vectors.
    double* __restrict sum = sum_.data();
    double* __restrict prev = prev_.data();
    double* __restrict averaged = column_.data();
    const double* __restrict v = values;
    while (next_ < boundaries.size() && boundaries[next_].index == column) {
      const double f = boundaries[next_].fraction;
      if (next_ == 0) {
        for (size_t k = 0; k < lanes; ++k) prev[k] = sum[k] + f * v[k];
      } else {
        for (size_t k = 0; k < lanes; ++k) {
          const double p = sum[k] + f * v[k];
          averaged[k] = (p - prev[k]) / step_;
          prev[k] = p;
        }
        // Averages of 16-bit values stay far inside ±2^51.
        for (size_t k = 0; k < lanes; ++k) averaged[k] = std::clamp(rint_small(averaged[k]), 0.0, 65535.0);
        emit(next_ - 1, std::span<const double>(column_));
      }
      ++next_;
    }
    for (size_t k = 0; k < lanes; ++k) sum[k] += v[k];
  }

 private:
  const std::vector<Boundary>* boundaries_;
  double step_;
  std::vector<double> sum_;
  std::vector<double> prev_;
  std::vector<double> column_;
  size_t next_ = 0;
};

// How a tile column's vertical averages are laid out: in bands of
// `band_rows` prescan rows (the last band may hold fewer), one band after
// the other, each column by column, each column the band's rows of R, G, B.
// A single band of all the rows is the tile column column by column.
struct AveragedBands {
  uint64_t rows = 0;
  uint64_t band_rows = 0;

  [[nodiscard]] uint64_t count() const { return (rows + band_rows - 1) / band_rows; }
  [[nodiscard]] uint64_t first_row(uint64_t band) const { return band * band_rows; }
  [[nodiscard]] uint64_t rows_of(uint64_t band) const {
    return std::min(rows, first_row(band) + band_rows) - first_row(band);
  }
  // Where band `band` starts, and how far apart its columns lie.
  [[nodiscard]] uint64_t start(uint64_t band) const { return first_row(band) * TILE_SIZE * 3; }
  [[nodiscard]] uint64_t column_stride(uint64_t band) const { return rows_of(band) * 3; }
};

// One tile column of the level (its source rows by 512 columns, 16-bit R,
// G, B, of which the first `block_width` count) averaged down to the
// prescan rows into `averaged`, laid out in `bands`. The running sums are
// whole numbers far below 2^53, so keeping them as integers changes no
// result.
void average_rows(std::span<const uint16_t> block, uint64_t block_width, const std::vector<Boundary>& rows_at,
                  double step, AveragedBands bands, std::span<double> averaged) {
  constexpr uint64_t n = uint64_t{TILE_SIZE} * 3;
  std::vector<uint64_t> sum(n, 0);
  std::vector<double> prev(n, 0.0);
  size_t next = 0;
  const uint64_t source_rows = block.size() / n;
  for (uint64_t i = 0; i < source_rows && next < rows_at.size(); ++i) {
    const uint16_t* row = block.data() + i * n;
    while (next < rows_at.size() && rows_at[next].index == i) {
      const double f = rows_at[next].fraction;
      double* out = nullptr;
      uint64_t stride = 0;
      if (next > 0) {  // prescan row next − 1 ends here
        const uint64_t y = next - 1;
        const uint64_t band = y / bands.band_rows;
        out = averaged.data() + bands.start(band) + (y - bands.first_row(band)) * 3;
        stride = bands.column_stride(band);
      }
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

// The same vertical area average as average_rows, fed the source rows in
// order a few at a time, as they are read: each row's R, G, B of the first
// `block_width` columns (a tile's row, 512 columns wide). The running sums
// are whole numbers far below 2^53, exact as doubles, so the values are
// average_rows's bit for bit; held as doubles, every step of a row goes in
// vectors. Each finished prescan row goes into `averaged`, laid out in
// `bands`.
class RowAverager {
 public:
  RowAverager(const std::vector<Boundary>& rows_at, double step, uint64_t block_width, AveragedBands bands,
              std::span<double> averaged)
      : rows_at_(&rows_at),
        step_(step),
        lanes_(block_width * 3),
        bands_(bands),
        averaged_(averaged),
        sum_(lanes_, 0.0),
        prev_(lanes_, 0.0),
        line_(lanes_, 0.0) {}

  // Whether rows past the next one are still wanted.
  [[nodiscard]] bool wants_more() const { return next_ < rows_at_->size(); }

  void add(const uint16_t* row) {
    const std::vector<Boundary>& rows_at = *rows_at_;
    const size_t n = lanes_;
    double* __restrict sum = sum_.data();
    double* __restrict prev = prev_.data();
    double* __restrict line = line_.data();
    while (next_ < rows_at.size() && rows_at[next_].index == row_) {
      const double f = rows_at[next_].fraction;
      if (next_ == 0) {
        for (size_t k = 0; k < n; ++k) prev[k] = sum[k] + f * static_cast<double>(row[k]);
      } else {
        for (size_t k = 0; k < n; ++k) {
          const double p = sum[k] + f * static_cast<double>(row[k]);
          line[k] = (p - prev[k]) / step_;
          prev[k] = p;
        }
        lay(next_ - 1);
      }
      ++next_;
    }
    for (size_t k = 0; k < n; ++k) sum[k] += static_cast<double>(row[k]);
    ++row_;
  }

 private:
  // Prescan row y, finished in line_, into its band.
  void lay(uint64_t y) {
    const uint64_t band = y / bands_.band_rows;
    double* out = averaged_.data() + bands_.start(band) + (y - bands_.first_row(band)) * 3;
    const uint64_t stride = bands_.column_stride(band);
    const uint64_t columns = lanes_ / 3;
    for (uint64_t x = 0; x < columns; ++x, out += stride) std::copy_n(line_.data() + x * 3, 3, out);
  }

  const std::vector<Boundary>* rows_at_;
  double step_;
  size_t lanes_;
  AveragedBands bands_;
  std::span<double> averaged_;
  std::vector<double> sum_;
  std::vector<double> prev_;
  std::vector<double> line_;
  size_t next_ = 0;
  uint64_t row_ = 0;
};

// Source rows read at a time: a run of a tile's rows (3 KB each) stays in
// the core's own cache while it is averaged.
inline constexpr uint64_t rows_per_read = 16;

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
  std::vector<Boundary> columns_at;
  double column_step = 0;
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

  [[nodiscard]] uint64_t block_width_of(uint64_t tc) const {
    return std::min<uint64_t>(TILE_SIZE, level_columns - tc * TILE_SIZE);
  }

  // A reading thread's buffers, kept from one tile column to the next.
  struct ReadBuffers {
    std::vector<uint16_t> block;
    std::vector<uint16_t> tile;
    std::vector<uint16_t> rows;  // a run of rows, for the reads in runs
  };
  using ThreadBuffers = tbb::enumerable_thread_specific<ReadBuffers>;

  // Tile column tc of the level, read and averaged down the rows into
  // `columns`, laid out in `bands`.
  Result<void> average_tile_column(uint64_t tc, ReadBuffers& buffers, AveragedBands bands,
                                   AveragedColumns& columns) const {
    const ScanLayout& layout = *scan->layout;
    const uint32_t level = shape.level;
    const auto& lv = layout.levels[level];
    std::vector<uint16_t>& tile = buffers.tile;
    tile.resize(pipeline::TILE_SAMPLES);
    // Tile tr of the column into `into` (a whole tile's room): false when
    // it was never written.
    auto read_tile = [&](uint64_t tr, void* into) -> Result<bool> {
      const uint64_t offset = layout.slots[level][lv.slot_of(tc, tr)].offset.load();
      if (offset == 0) return false;
      // Tiles hold little-endian samples, as this machine does.
      const size_t got = OSTREL_TRY(pipeline::pread_full(scan->fd->get(), into, pipeline::TILE_BYTES, offset));
      if (got < pipeline::TILE_BYTES)
        return fail_fmt("short read of tile ({}, {}) at level {}: {} of {} bytes", tc, tr, level, got,
                        pipeline::TILE_BYTES);
      return true;
    };
    // Whole tiles, 512 columns wide: the columns past the level's end are
    // read but not used.
    const uint64_t samples = level_rows * TILE_SIZE * 3;
    std::span<const uint16_t> source;
    if (tile_rows == 1) {  // a level one tile high is averaged where it was read
      if (!OSTREL_TRY(read_tile(0, tile.data()))) std::fill_n(tile.begin(), samples, uint16_t{0});
      source = std::span<const uint16_t>(tile).first(samples);
    } else {
      std::vector<uint16_t>& block = buffers.block;
      block.resize(samples);
      for (uint64_t tr = 0; tr < tile_rows; ++tr) {
        const uint64_t y0 = tr * TILE_SIZE;
        const uint64_t y_end = std::min<uint64_t>(level_rows, y0 + TILE_SIZE);
        uint16_t* dst = block.data() + y0 * TILE_SIZE * 3;
        // A whole tile is read in place, the last one of a level cut at its height.
        const bool whole = y_end - y0 == TILE_SIZE;
        if (!OSTREL_TRY(read_tile(tr, whole ? static_cast<void*>(dst) : static_cast<void*>(tile.data()))))
          std::fill(dst, dst + (y_end - y0) * TILE_SIZE * 3, uint16_t{0});  // never written: black
        else if (!whole) std::memcpy(dst, tile.data(), (y_end - y0) * TILE_SIZE * 6);
      }
      source = block;
    }
    columns.resize(TILE_SIZE * shape.height * 3);
    average_rows(source, block_width_of(tc), rows_at, row_step, bands, columns);
    return {};
  }

  // The same as average_tile_column, each tile read in runs of its rows
  // and the runs averaged as they come: the rows below the level's height
  // (most of a one-tile-high level's tile) are never read, and no tile's
  // room is held. A tile that the file does not hold whole fails as its
  // whole read would.
  Result<void> average_tile_column_in_runs(uint64_t tc, ReadBuffers& buffers, AveragedBands bands,
                                           AveragedColumns& columns) const {
    const ScanLayout& layout = *scan->layout;
    const uint32_t level = shape.level;
    const auto& lv = layout.levels[level];
    constexpr uint64_t row_bytes = uint64_t{TILE_SIZE} * 3 * sizeof(uint16_t);
    std::vector<uint16_t>& rows = buffers.rows;
    rows.resize(rows_per_read * TILE_SIZE * 3);
    columns.resize(TILE_SIZE * shape.height * 3);
    RowAverager down(rows_at, row_step, block_width_of(tc), bands, columns);
    for (uint64_t tr = 0; tr < tile_rows && down.wants_more(); ++tr) {
      const uint64_t offset = layout.slots[level][lv.slot_of(tc, tr)].offset.load();
      const uint64_t tile_height = std::min<uint64_t>(level_rows - tr * TILE_SIZE, TILE_SIZE);
      if (offset == 0) std::fill(rows.begin(), rows.end(), uint16_t{0});  // never written: black
      else if (tile_height < TILE_SIZE) OSTREL_TRY(check_tile_held(tc, tr, offset));
      for (uint64_t r = 0; r < tile_height && down.wants_more(); r += rows_per_read) {
        const uint64_t count = std::min(rows_per_read, tile_height - r);
        if (offset != 0) {
          // Tiles hold little-endian samples, as this machine does.
          const size_t want = count * row_bytes;
          const size_t got =
              OSTREL_TRY(pipeline::pread_full(scan->fd->get(), rows.data(), want, offset + r * row_bytes));
          if (got < want)
            return fail_fmt("short read of tile ({}, {}) at level {}: {} of {} bytes", tc, tr, level,
                            r * row_bytes + got, pipeline::TILE_BYTES);
        }
        for (uint64_t i = 0; i < count; ++i) down.add(rows.data() + i * TILE_SIZE * 3);
      }
    }
    return {};
  }

  // A tile of which only the rows above the level's height are read: its
  // whole read would have failed short when the file ends inside it.
  Result<void> check_tile_held(uint64_t tc, uint64_t tr, uint64_t offset) const {
    char last = 0;
    const size_t got = OSTREL_TRY(pipeline::pread_full(scan->fd->get(), &last, 1, offset + pipeline::TILE_BYTES - 1));
    if (got == 1) return {};
    struct stat st {};
    if (fstat(scan->fd->get(), &st) != 0) return fail(os_error_text(errno));
    const auto size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    return fail_fmt("short read of tile ({}, {}) at level {}: {} of {} bytes", tc, tr, shape.level,
                    size > offset ? std::min<uint64_t>(size - offset, pipeline::TILE_BYTES) : 0,
                    pipeline::TILE_BYTES);
  }

  // Tile columns first .. first + made.size() − 1 read side by side on the
  // pool, averaged down into `made` in `bands` (each tile read whole, or
  // `in_runs` of rows); the first failure in column order, if any.
  std::optional<Error> average_side_by_side(uint64_t first, std::span<AveragedColumn> made, AveragedBands bands,
                                            ThreadBuffers& buffers, bool in_runs = false) const {
    std::vector<std::optional<Error>> failures(made.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, made.size()), [&](const tbb::blocked_range<size_t>& range) {
      ReadBuffers& mine = buffers.local();
      for (size_t i = range.begin(); i != range.end(); ++i) {
        const uint64_t tc = first + i;
        made[i].x0 = tc * TILE_SIZE;
        made[i].block_width = block_width_of(tc);
        auto read = in_runs ? average_tile_column_in_runs(tc, mine, bands, made[i].columns)
                            : average_tile_column(tc, mine, bands, made[i].columns);
        if (!read.ok()) failures[i] = read.error();
      }
    });
    for (std::optional<Error>& f : failures)
      if (f) return std::move(f);
    return std::nullopt;
  }

  // The next batch of tile columns into `averaged`.
  void average_batch() {
    const uint64_t first = next_tile_column;
    const uint64_t count = std::min<uint64_t>(std::max<size_t>(tile_columns_at_once, 1), tile_columns - first);
    std::vector<AveragedColumn> made(count);
    next_tile_column += count;
    ThreadBuffers buffers;
    if (auto failed = average_side_by_side(first, made, {shape.height, shape.height}, buffers)) {
      failure = std::move(failed);
      next_tile_column = tile_columns;  // nothing is read past a failure
      return;
    }
    for (AveragedColumn& column : made) averaged.push_back(std::move(column));
  }

  // The next tile column of the level, averaged down and across into `ready`.
  Result<void> read_tile_column() {
    if (averaged.empty() && !failure) average_batch();
    if (averaged.empty()) return fail(*failure);
    const AveragedColumn column = std::move(averaged.front());
    averaged.pop_front();
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(ready_at));
    ready_at = 0;
    const auto keep = [&](uint64_t, std::span<const double> values) {
      ready.insert(ready.end(), values.begin(), values.end());
    };
    for (uint64_t dx = 0; dx < column.block_width; ++dx)
      across->add(column.x0 + dx, column.columns.data() + dx * shape.height * 3, keep);
    return {};
  }

  // The whole picture, from the level's start, without the stream's
  // position: batches of tile columns read side by side as the stream
  // reads them, and then bands of the picture's rows averaged across side
  // by side, each band with its own running sums carried from batch to
  // batch. A row's sums are made in column order as the stream's are, so
  // the values are the stream's, bit for bit.
  [[nodiscard]] Result<void> lay_picture(const PrescanStream::PictureLayer& lay,
                                         const std::function<void()>& beside) const {
    // Bands of a few rows: enough lanes for the sums to go in vectors,
    // enough bands to keep the pool's threads busy, and each band's part of
    // a tile column lying together, read straight through.
    const AveragedBands bands{shape.height, 8};
    std::vector<ColumnAverager> across_bands;
    for (uint64_t b = 0; b < bands.count(); ++b)
      across_bands.emplace_back(columns_at, column_step, bands.column_stride(b));
    std::vector<AveragedColumn> made(std::min<uint64_t>(std::max<size_t>(tile_columns_at_once, 1), tile_columns));
    ThreadBuffers buffers;
    for (uint64_t first = 0; first < tile_columns; first += made.size()) {
      const std::span<AveragedColumn> batch =
          std::span(made).first(std::min<uint64_t>(made.size(), tile_columns - first));
      std::optional<Error> failed;
      const auto read = [&] { failed = average_side_by_side(first, batch, bands, buffers, true); };
      // What the laying needs is made beside the first tile columns' reading.
      if (first == 0 && beside) tbb::parallel_invoke(read, beside);
      else read();
      if (failed) return fail(std::move(*failed));
      tbb::parallel_for(
          tbb::blocked_range<uint64_t>(0, bands.count(), 1),
          [&](const tbb::blocked_range<uint64_t>& range) {
            for (uint64_t b = range.begin(); b != range.end(); ++b) {
              const uint64_t y0 = bands.first_row(b);
              const uint64_t stride = bands.column_stride(b);
              const auto lay_band = [&](uint64_t m, std::span<const double> values) { lay(m, y0, values); };
              for (const AveragedColumn& column : batch) {
                const double* values = column.columns.data() + bands.start(b);
                for (uint64_t dx = 0; dx < column.block_width; ++dx)
                  across_bands[b].add(column.x0 + dx, values + dx * stride, lay_band);
              }
            }
          },
          tbb::simple_partitioner());
    }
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
  s->columns_at = area_boundaries(s->level_columns, out.width);
  s->column_step = static_cast<double>(s->level_columns) / static_cast<double>(out.width);

  const std::vector<pipeline::FrameSpan> sorted = frames_by_position(frames);
  for (size_t i = 0; i < sorted.size(); ++i)
    out.frames.push_back(
        {prescan_position(sorted[i].x_start), prescan_position(sorted[i].x_end), static_cast<uint32_t>(i + 1)});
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
  s.across = std::make_unique<ColumnAverager>(s.columns_at, s.column_step, s.shape.height * 3);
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

Result<void> PrescanStream::lay_picture(const PictureLayer& lay, const std::function<void()>& beside) const {
  return state_->lay_picture(lay, beside);
}

Result<LegacyPrescan> PrescanStream::picture() const {
  LegacyPrescan out = shape();
  const uint64_t width = out.width;
  out.samples.resize(width * out.height * 3);
  OSTREL_TRY(lay_picture([&](uint64_t m, uint64_t y0, std::span<const double> values) {
    for (uint64_t i = 0; i * 3 < values.size(); ++i)
      std::copy_n(values.data() + i * 3, 3, out.samples.data() + ((y0 + i) * width + m) * 3);
  }));
  return out;
}

Result<LegacyPrescan> legacy_prescan_roll(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                          std::span<const pipeline::FrameSpan> frames, size_t tiles_at_once) {
  const PrescanStream stream = OSTREL_TRY(PrescanStream::open(scan, roll_columns, frames, tiles_at_once));
  return stream.picture();
}

Result<LegacyPrescan> legacy_prescan_roll_column_by_column(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                                           std::span<const pipeline::FrameSpan> frames) {
  PrescanStream stream = OSTREL_TRY(PrescanStream::open(scan, roll_columns, frames, 1));
  LegacyPrescan out = stream.shape();
  out.samples.resize(out.width * out.height * 3);
  const uint64_t stride = out.height * 3;
  std::vector<double> column(stride);
  for (uint64_t x = 0; x < out.width; ++x) {
    OSTREL_TRY(stream.next(column));
    for (uint64_t y = 0; y < out.height; ++y)
      std::copy_n(column.data() + y * 3, 3, out.samples.data() + (y * out.width + x) * 3);
  }
  return out;
}

}  // namespace ostrel::legacy
