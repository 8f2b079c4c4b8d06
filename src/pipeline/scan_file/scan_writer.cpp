#include "pipeline/scan_file/scan_writer.h"

#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_trim.h"
#include "pipeline/scan_file/scan_writer_halve.h"

#include <opencv2/core.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::pipeline {

namespace {

constexpr const char* LOG = "ostrel::writer";

bool overlaps_kept_base_tile(const ScanWriterState& s, uint64_t offset) {
  const auto& kept = s.kept_base_tiles;
  const auto it = std::lower_bound(kept.begin(), kept.end(), offset > TILE_BYTES ? offset - TILE_BYTES + 1 : 0);
  return it != kept.end() && *it < offset + TILE_BYTES;
}

void notify(const ScanWriterState& s, uint32_t level, uint32_t x, uint32_t y) {
  if (s.on_tile) s.on_tile(level, x, y, s.frontier);
}

// Halves tile (x, y) of a level into its quadrant of the parent's pixels,
// `parent` the level above.
Result<void> halve_into_parent(std::vector<uint16_t>& into, const LevelLayout& parent, uint32_t x, uint32_t y,
                               std::span<const uint16_t> pixels) {
  std::vector<uint16_t> half = OSTREL_TRY(halve_tile(pixels));
  // Rows of the half below the parent level's height stay 0: the kernel rings
  // into the padding there, and pixels below a level's height are 0.
  for (uint32_t r = 0; r < HALF_TILE; ++r) {
    if (uint64_t{HALF_TILE} * y + r >= parent.height)
      std::fill_n(half.begin() + r * HALF_TILE * 3, HALF_TILE * 3, uint16_t{0});
  }
  const size_t col0 = size_t{HALF_TILE} * (x & 1), row0 = size_t{HALF_TILE} * (y & 1);
  for (size_t r = 0; r < HALF_TILE; ++r)
    std::copy_n(half.data() + r * HALF_TILE * 3, HALF_TILE * 3, into.data() + ((row0 + r) * TILE_SIZE + col0) * 3);
  return {};
}

// Puts a half tile into its parent's quadrant. Returns the parent's key when
// the parent now holds every expected quadrant, none otherwise (also when the
// half lies wholly below the next level, which happens for a level of
// 1024 m + 1 rows: its last tile row has no parent row).
Result<std::optional<std::tuple<uint32_t, uint32_t, uint32_t>>> add_to_parent(ScanWriterState& s, uint32_t level,
                                                                              uint32_t x, uint32_t y,
                                                                              std::span<const uint16_t> pixels) {
  const LevelLayout& child = s.layout->levels[level];
  const LevelLayout& parent = s.layout->levels[level + 1];
  const uint32_t px = x / 2, py = y / 2;
  if (py >= parent.tile_rows || px >= parent.column_capacity) return std::nullopt;
  const auto key = std::tuple{level + 1, px, py};
  auto it = s.pending.find(key);
  if (it == s.pending.end()) {
    PendingParent p;
    p.pixels.assign(TILE_SAMPLES, 0);
    p.expected = 0b0011;
    if (2 * py + 1 < child.tile_rows) p.expected |= 0b1100;
    it = s.pending.emplace(key, std::move(p)).first;
  }
  PendingParent& p = it->second;
  OSTREL_TRY(halve_into_parent(p.pixels, parent, x, y, pixels));
  p.received |= static_cast<uint8_t>(1u << ((x & 1) + 2 * (y & 1)));
  if ((p.received & p.expected) != p.expected) return std::nullopt;
  return key;
}

// Pixels right of the roll's written end are 0 at every level. A level-j
// pixel X covers level-0 columns 2^j X onward, so it lies past the end when
// 2^j X reaches the frontier. Only the tiles at the end hold such pixels:
// the halving's kernel spills a few pixels of the last columns into the
// zeros beside them, and each halving carries that spill up a level.
void zero_past_written_end(std::vector<uint16_t>& pixels, uint32_t level, uint32_t column, uint32_t frontier) {
  const uint64_t end = (uint64_t{frontier} + (uint64_t{1} << level) - 1) >> level;  // first pixel past the end
  const uint64_t first = uint64_t{column} * TILE_SIZE;
  if (end >= first + TILE_SIZE) return;
  const size_t from = end > first ? static_cast<size_t>(end - first) : 0;
  for (size_t r = 0; r < TILE_SIZE; ++r)
    std::fill(pixels.begin() + static_cast<std::ptrdiff_t>((r * TILE_SIZE + from) * 3),
              pixels.begin() + static_cast<std::ptrdiff_t>((r + 1) * TILE_SIZE * 3), uint16_t{0});
}

Result<void> flush_pending_parents(ScanWriterState& s) {
  for (uint32_t h = 1; h < SCAN_LEVELS; ++h) {
    std::vector<std::pair<std::tuple<uint32_t, uint32_t, uint32_t>, PendingParent>> level;
    for (auto it = s.pending.begin(); it != s.pending.end();) {
      if (std::get<0>(it->first) == h) {
        level.emplace_back(it->first, std::move(it->second));
        it = s.pending.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [key, parent] : level) {
      const auto [lv, x, y] = key;
      // The parents left at the end are the tiles at the written end; they
      // are cleared past it before they are written and halved further up.
      zero_past_written_end(parent.pixels, lv, x, s.frontier);
      OSTREL_TRY(write_scan_tile(s, lv, x, y, parent.pixels));
      notify(s, lv, x, y);
      if (lv + 1 < SCAN_LEVELS) (void)OSTREL_TRY(add_to_parent(s, lv, x, y, parent.pixels));
    }
  }
  return {};
}

// The reduced levels' tiles at the written end of the whole strips, as
// finish_scan_file leaves them in a file of just those strips (and as the
// recovery writes them at the roll's next opening): at each level the last
// tile column, made from the level below, cleared past the written end.
// Only read from the file: for a writer that ends without finishing it. A
// tile wholly within the strips was written whole as its last quadrant
// came, and is the file's; the end's own are made here, whatever the file
// holds there (a parent completed by part of a strip the disk then
// refused holds columns past the end).
Result<std::shared_ptr<const HeldTiles>> end_tiles_of_whole_strips(const ScanWriterState& s) {
  auto held = std::make_shared<HeldTiles>();
  const uint64_t strips = s.frontier / TILE_SIZE;
  if (strips == 0) return std::shared_ptr<const HeldTiles>(std::move(held));
  std::vector<uint16_t> read(TILE_SAMPLES);
  // Tile (x, y) of a level: the end's made here, else the file's whole one.
  const auto tile_of = [&](uint32_t level, uint64_t x, uint64_t y) -> Result<std::span<const uint16_t>> {
    if (const auto it = held->tiles.find({level, x, y}); it != held->tiles.end())
      return std::span<const uint16_t>(it->second);
    const uint64_t offset = s.layout->tile_offset(level, x, y);
    if (offset == 0) return fail_fmt("tile {} of row {} of level {} below the written end is missing", x, y, level);
    if (OSTREL_TRY(pread_full(s.file.get(), read.data(), TILE_BYTES, offset)) != TILE_BYTES)
      return fail_fmt("the scan file ends inside tile {} of row {} of level {}", x, y, level);
    return std::span<const uint16_t>(read);
  };
  for (uint32_t j = 1; j < SCAN_LEVELS; ++j) {
    const LevelLayout& parent = s.layout->levels[j];
    const LevelLayout& child = s.layout->levels[j - 1];
    const uint64_t last = (strips - 1) >> j;
    const uint64_t last_child = (strips - 1) >> (j - 1);
    const bool within = ((last + 1) << j) <= strips;
    for (uint32_t y = 0; y < parent.tile_rows; ++y) {
      if (within && s.layout->tile_offset(j, last, y) != 0) continue;
      std::vector<uint16_t> pixels(TILE_SAMPLES, 0);
      for (uint64_t cx = 2 * last; cx <= std::min(2 * last + 1, last_child); ++cx)
        for (uint32_t cy = 2 * y; cy < std::min(2 * y + 2, child.tile_rows); ++cy)
          OSTREL_TRY(
              halve_into_parent(pixels, parent, static_cast<uint32_t>(cx), cy, OSTREL_TRY(tile_of(j - 1, cx, cy))));
      zero_past_written_end(pixels, j, static_cast<uint32_t>(last), s.frontier);
      held->tiles.emplace(std::tuple{j, last, uint64_t{y}}, std::move(pixels));
    }
  }
  return std::shared_ptr<const HeldTiles>(std::move(held));
}

// A writer that ends without finishing its file hands the roll's readers
// the end's reduced tiles, so that the roll's pictures at every scale are
// at once those its recovery gives it. Nothing is written.
void hold_end_tiles(const ScanWriterState& s) {
  auto held = end_tiles_of_whole_strips(s);
  if (!held.ok()) {
    OSTREL_WARN(LOG, "ostrel writer: the reduced levels at the end of {} wait for its recovery: {}",
                log::escape_outside_text(s.path.string()), held.error());
    return;
  }
  s.layout->hold_tiles(std::move(held).value());
}

}  // namespace

uint16_t float_to_sample(float v) {
  const float scaled = v * 65535.0f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 65535.0f) return 65535;
  return static_cast<uint16_t>(scaled);  // truncates toward zero
}

Error scan_write_open_error(const std::filesystem::path& path, int errnum) {
  if (errnum == FILE_HAS_ANOTHER_NAME) return another_name_error(path, "roll");
  return file_write_open_error(path, errnum);
}

Result<ScanWriterState> open_scan_writer_state(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout,
                                               TileWrittenCallback on_tile) {
  // Read too: a writer that cannot finish the file makes the end's reduced
  // tiles from the tiles it wrote (hold_end_tiles), wherever the file went.
  auto opened = open_regular_for_writing(path, O_RDWR);
  if (!opened.ok()) return fail(scan_write_open_error(path, opened.error()));
  ScanWriterState s;
  s.file = std::move(opened.value().fd);
  s.path = path;
  s.expected_height = layout->height();
  s.append_pos = layout->data_start;
  s.layout = std::move(layout);
  s.on_tile = std::move(on_tile);
  return s;
}

Result<void> write_scan_tile(ScanWriterState& s, uint32_t level, uint32_t column, uint32_t row,
                             std::span<const uint16_t> pixels) {
  TileSlot* slot = s.layout->slot(level, column, row);
  if (!slot) return fail_fmt("tile {} of row {} of level {} lies outside the scan file's index", column, row, level);
  const LevelLayout& l = s.layout->levels[level];
  std::vector<uint16_t> owned;
  if (pixels.size() < TILE_SAMPLES) {
    owned.assign(TILE_SAMPLES, 0);
    std::copy(pixels.begin(), pixels.end(), owned.begin());
    pixels = owned;
  }
  const uint64_t offset = s.append_pos;
  if (overlaps_kept_base_tile(s, offset)) {
    s.refused_kept_tile = true;
    return fail_fmt("tile {} of row {} of level {} would be written over a tile the scan keeps", column, row, level);
  }
  // The tile goes to disk before any index entry names it, so an entry that
  // survives a crash always points at a whole tile.
  const ScanFileIo io = s.io();
  OSTREL_TRY(io.write(ScanWrite::tile, pixels.data(), TILE_BYTES, offset));
  s.append_pos += TILE_BYTES;
  OSTREL_TRY(io.write_u64(ScanWrite::entry, offset, l.tile_offsets_pos + 8 * l.slot_of(column, row)));
  slot->offset.store(offset);
  slot->writes.fetch_add(1);
  LevelExtent& e = s.extents[level];
  e.present = true;
  e.highest_column = std::max(e.highest_column, column);
  return {};
}

Result<void> propagate_pyramid_tile(ScanWriterState& s, uint32_t level, uint32_t column, uint32_t row,
                                    std::span<const uint16_t> pixels) {
  if (level + 1 >= SCAN_LEVELS) return {};
  const auto done = OSTREL_TRY(add_to_parent(s, level, column, row, pixels));
  if (!done) return {};
  auto node = s.pending.extract(*done);
  const auto [lv, x, y] = *done;
  OSTREL_TRY(write_scan_tile(s, lv, x, y, node.mapped().pixels));
  notify(s, lv, x, y);
  return propagate_pyramid_tile(s, lv, x, y, node.mapped().pixels);
}

Result<void> write_strip_tiles(ScanWriterState& s, const cv::Mat& strip) {
  if (strip.cols != static_cast<int>(TILE_SIZE))
    return fail_fmt("frame width {} ≠ TILE_SIZE {}", strip.cols, TILE_SIZE);
  if (strip.rows < 0 || static_cast<uint32_t>(strip.rows) != s.expected_height)
    return fail_fmt("frame height {} ≠ expected {}", strip.rows, s.expected_height);
  if (strip.type() != CV_32FC3 && strip.type() != CV_32FC1)
    return fail_fmt("a frame must be CV_32FC3 or CV_32FC1, not type {}", strip.type());
  if (!strip.isContinuous()) return fail("the strip's pixels are not one continuous block");
  const uint32_t x = s.strip_counter;
  if (x >= s.layout->levels[0].column_capacity)
    return fail_fmt("the roll is longer than a scan file holds ({} px); the strips after it are not kept",
                    uint64_t{s.layout->levels[0].column_capacity} * TILE_SIZE);
  const int channels = strip.channels();
  const uint32_t height = s.expected_height;
  std::vector<uint16_t> tile(TILE_SAMPLES);
  for (uint32_t y = 0; y < s.layout->levels[0].tile_rows; ++y) {
    std::fill(tile.begin(), tile.end(), uint16_t{0});
    const uint32_t rows = std::min(TILE_SIZE, height - TILE_SIZE * y);
    for (uint32_t r = 0; r < rows; ++r) {
      const float* src = strip.ptr<float>(static_cast<int>(TILE_SIZE * y + r));
      uint16_t* dst = tile.data() + size_t{r} * TILE_SIZE * 3;
      if (channels == 3) {
        for (size_t i = 0; i < size_t{TILE_SIZE} * 3; ++i) dst[i] = float_to_sample(src[i]);
      } else {
        for (size_t i = 0; i < TILE_SIZE; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = float_to_sample(src[i]);
      }
    }
    ++s.base_tiles;
    OSTREL_TRY(write_scan_tile(s, 0, x, y, tile));
    // With its last level-0 tile the strip is whole on disk: the recovery
    // keeps it, so the end's reduced tiles are made with it and the roll's
    // readers are told of its columns now. Told only at the next tile, a
    // disk that filled right after it would hide a strip the file holds.
    if (y + 1 == s.layout->levels[0].tile_rows) s.frontier = TILE_SIZE * (x + 1);
    notify(s, 0, x, y);
    OSTREL_TRY(propagate_pyramid_tile(s, 0, x, y, tile));
  }
  ++s.strip_counter;
  if (s.strips_per_sync != 0 && s.strip_counter % s.strips_per_sync == 0) OSTREL_TRY(s.io().sync());
  return {};
}

Result<void> finish_scan_file(ScanWriterState& s) {
  OSTREL_TRY(flush_pending_parents(s));
  // Every tile is on disk before any directory names it as part of a finished level.
  const ScanFileIo io = s.io();
  OSTREL_TRY(io.sync());
  std::array<uint64_t, SCAN_LEVELS> columns{};
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j)
    columns[j] = s.extents[j].present ? uint64_t{s.extents[j].highest_column} + 1 : 0;
  OSTREL_TRY(finalise_scan_file(io, *s.layout, final_index_of(*s.layout, columns), s.append_pos));
  OSTREL_INFO(LOG, "ostrel writer: {} base tiles → {}", s.base_tiles, log::escape_outside_text(s.path.string()));
  return {};
}

namespace {

// After a failed step the strips already written must stay readable. What
// the writer holds in memory then may mix whole strips with part of the
// next one, so the file is finished as a recovery finishes a killed scan:
// from its whole strips, as far as the disk lets it; what the disk refuses
// stays unfinalised, for the next opening of the roll. The first error is
// the one the caller sees.
Result<void> end_after_error(ScanWriterState& s, Error error) {
  hold_end_tiles(s);
  s.file.reset();
  auto recovered = recover_unfinalised_scan(s.path, s.fault);
  if (!recovered.ok())
    OSTREL_ERROR(LOG,
                 "ostrel writer: the scan file could not be finalised after a failure; it is recovered when the roll "
                 "is opened again: {:#}",
                 recovered.error());
  else
    OSTREL_WARN(LOG, "ostrel writer: {} strips kept in {} after a failure", recovered->tile_columns,
                log::escape_outside_text(s.path.string()));
  return fail(std::move(error));
}

}  // namespace

Result<void> run_scan_writer(chan::Receiver<cv::Mat> strips, const std::filesystem::path& path,
                             std::shared_ptr<ScanLayout> layout, TileWrittenCallback on_tile, ScanWriteFault fault,
                             const std::atomic<bool>* given_up) {
  const auto giving_up = [given_up] { return given_up != nullptr && given_up->load(); };
  std::optional<cv::Mat> first = strips.recv();
  if (!first || giving_up()) return {};
  ScanWriterState s = OSTREL_TRY(open_scan_writer_state(path, std::move(layout), std::move(on_tile)));
  s.fault = std::move(fault);
  if (first->rows < 0 || static_cast<uint32_t>(first->rows) != s.expected_height)
    return fail_fmt("the first strip is {} px high and the roll was begun {} px high", first->rows, s.expected_height);
  const auto give_up = [&]() -> Result<void> {
    hold_end_tiles(s);
    return {};
  };
  for (std::optional<cv::Mat> strip = std::move(first); strip; strip = strips.recv()) {
    if (giving_up()) return give_up();
    if (auto written = write_strip_tiles(s, *strip); !written.ok())
      return end_after_error(s, std::move(written).error());
  }
  if (giving_up()) return give_up();
  if (auto finished = finish_scan_file(s); !finished.ok()) return end_after_error(s, std::move(finished).error());
  return {};
}

Result<ScanWriter> start_scan_writer(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout,
                                     TileWrittenCallback on_tile, ScanWriteFault fault) {
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  ScanWriter w;
  w.path_ = path;
  w.layout_ = layout;
  w.outcome_ = std::make_shared<ScanWriter::Outcome>();
  w.column_limit_ = std::make_shared<std::atomic<uint32_t>>(0);
  w.given_up_ = std::make_shared<std::atomic<bool>>(false);
  auto body = [rx = std::make_shared<chan::Receiver<cv::Mat>>(std::move(rx)), path, layout, on_tile,
               fault = std::move(fault), outcome = w.outcome_, given_up = w.given_up_]() mutable {
    ScanWriter::Outcome::EndMark end{*outcome};
    outcome->store(
        run_scan_writer(std::move(*rx), path, std::move(layout), std::move(on_tile), std::move(fault), given_up.get()));
  };
  w.thread_ =
      OSTREL_TRY(spawn_named(ThreadSpec{.name = "scan-writer"}, std::move(body)).context("could not start a thread"));
  w.strips_ = std::move(tx);
  w.finished_ = false;
  return w;
}

ScanWriter& ScanWriter::operator=(ScanWriter&& other) noexcept {
  if (this != &other) {
    (void)finish();
    strips_ = std::move(other.strips_);
    thread_ = std::move(other.thread_);
    path_ = std::move(other.path_);
    layout_ = std::move(other.layout_);
    outcome_ = std::move(other.outcome_);
    column_limit_ = std::move(other.column_limit_);
    given_up_ = std::move(other.given_up_);
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

ScanWriter::~ScanWriter() { (void)finish(); }

std::optional<Error> ScanWriter::failure() const {
  if (!outcome_) return std::nullopt;
  return outcome_->failure("the scan writer stopped unexpectedly");
}

Result<void> ScanWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  strips_ = chan::Sender<cv::Mat>();
  thread_.join();
  std::optional<Result<void>> result = outcome_->take();
  if (!result) {
    OSTREL_ERROR(LOG, "ostrel writer: worker thread panicked");
    return fail("the scan writer stopped unexpectedly");
  }
  if (!result->ok()) {
    OSTREL_ERROR(LOG, "ostrel writer: flush failed: {}", result->error());
    return std::move(*result);
  }
  if (given_up_ && given_up_->load()) {
    OSTREL_WARN(LOG, "ostrel writer: {} was left unfinished: its roll folder is gone",
                log::escape_outside_text(path_.string()));
    return std::move(*result);
  }
  if (const uint32_t limit = column_limit_ ? column_limit_->load() : 0; limit > 0) {
    auto cut = end_scan_file_at(path_, limit);
    if (!cut.ok()) {
      OSTREL_WARN(LOG, "ostrel writer: {} keeps its columns past {}: {}", log::escape_outside_text(path_.string()),
                  limit, cut.error());
    } else if (*cut) {
      OSTREL_INFO(LOG, "ostrel writer: {} ends at column {}: {} tiles dropped, {} of {} bytes kept",
                  log::escape_outside_text(path_.string()), limit, (*cut)->dropped, (*cut)->size_after,
                  (*cut)->size_before);
    }
  }
  return std::move(*result);
}

}  // namespace ostrel::pipeline
