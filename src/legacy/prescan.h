// The Legacy prescan: the small image of a whole roll on which the Legacy
// roll analysis works. One reduced level of the roll's scan file is read
// tile by tile and area-averaged down to 0.038125 prescan pixels per
// level-0 pixel (146 rows for the 3,840-row roll the conversion is made
// for); the frames and the gaps between them are mapped to prescan columns.
//
//   auto scan = pipeline::open_scan_file(folder / "image.tiff");
//   auto prescan = legacy_prescan_roll(*scan, session.scan.frontier_px, frames);
//
// Positional reads only: it may run beside other readers of the same scan
// file. Tile columns, and the picture's rows, are averaged side by side on
// the process's pool.
#pragma once

#include "base/result.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::legacy {

// Prescan pixels per level-0 pixel (61/1600), for rows, columns, frames and gaps.
inline constexpr double prescan_scale = 0.038125;
// The roll height the Legacy conversion is set up for, in level-0 rows.
inline constexpr uint32_t legacy_roll_height = 3840;
// Prescan rows: rint(3840 × 0.038125).
inline constexpr uint32_t prescan_rows = 146;
// The deepest pyramid level the prescan reads.
inline constexpr uint32_t prescan_max_level = 4;

// One frame in prescan columns, numbered from 1 in position order.
struct PrescanFrame {
  uint64_t x0 = 0;
  uint64_t x1 = 0;
  uint32_t number = 0;
  friend bool operator==(const PrescanFrame&, const PrescanFrame&) = default;
};

// The film between two neighbouring frames, in prescan columns.
struct PrescanGap {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const PrescanGap&, const PrescanGap&) = default;
};

struct LegacyPrescan {
  // Row-major, R, G, B interleaved; whole numbers 0..65535.
  std::vector<double> samples;
  uint64_t width = 0;   // prescan columns W
  uint64_t height = 0;  // prescan rows H, always 146
  std::vector<PrescanFrame> frames;
  std::vector<PrescanGap> gaps;
  uint32_t level = 0;  // the pyramid level that was read

  [[nodiscard]] const double* pixel(uint64_t x, uint64_t y) const { return samples.data() + (y * width + x) * 3; }
};

// A level-0 position in prescan columns: rint(p × 0.038125), half to even,
// saturating at the unsigned range (negative results are 0).
uint64_t prescan_position(double level0_position);

// The level the prescan reads: with n the number of levels, from level 0
// on, that hold at least one written tile (stopping at the first that holds
// none), 0 when n < 2, else min(n − 1, 4).
uint32_t prescan_level(const pipeline::ScanLayout& layout);

// The prescan made column by column from the scan file, for a roll too
// long to hold its whole picture: each call of next() gives the next
// prescan column, the same values legacy_prescan_roll's picture holds
// there. It reads `tiles_at_once` tile columns of the level at a time,
// side by side on the process's pool (1: one after another; the columns are
// the same), and holds the columns made from them until they are asked
// for; restart() begins again at column 0, reading the file anew.
// Tile columns a prescan reads at once: a 36-frame roll's level has about
// thirty, and each takes under 3 MB while it is averaged.
inline constexpr size_t prescan_tiles_at_once = 16;

class PrescanStream {
 public:
  // The errors of legacy_prescan_roll's checks.
  static Result<PrescanStream> open(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                    std::span<const pipeline::FrameSpan> frames,
                                    size_t tiles_at_once = prescan_tiles_at_once);
  PrescanStream(PrescanStream&&) noexcept;
  PrescanStream& operator=(PrescanStream&&) noexcept;
  ~PrescanStream();

  // The prescan's size, level, frames and gaps; its samples are empty.
  [[nodiscard]] const LegacyPrescan& shape() const;
  void restart();
  // The next column: height rows of R, G, B (column.size() = height × 3),
  // whole numbers 0..65535. Past the last column, zeros. A failed read
  // gives legacy_prescan_roll's errors.
  Result<void> next(std::span<double> column);
  // The whole picture, read anew from the level's start whatever the
  // stream's position: its tile columns read `tiles_at_once` at a time side
  // by side, and then bands of its rows averaged across side by side, each
  // on its own running sums in column order; the values next() gives, bit
  // for bit. Each output column of each band is handed to
  // lay(column, first row, values: the band's rows of R, G, B) once, from
  // the pool's threads, bands apart at the same time. `beside`, when given,
  // runs on the pool while the first tile columns are read, and has ended
  // before the first lay(): the place to make what lay() needs.
  using PictureLayer = std::function<void(uint64_t, uint64_t, std::span<const double>)>;
  [[nodiscard]] Result<void> lay_picture(const PictureLayer& lay, const std::function<void()>& beside = {}) const;
  // The picture laid into rows.
  [[nodiscard]] Result<LegacyPrescan> picture() const;

 private:
  struct State;
  explicit PrescanStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The prescan of a roll of `roll_columns` level-0 columns (the session's
// frontier_px) with its frames. Errors: "the scan has no columns", "the
// Legacy conversion is set up for rolls 3840 px high, and this one is {}",
// "the roll length {} exceeds the scan file ({} columns)", "pyramid level
// {} does not exist", "level {} of the pyramid is empty", "short read of
// tile ({}, {}) at level {}: {} of {} bytes", or the system error of a
// failed read. Tiles never written read as zeros.
Result<LegacyPrescan> legacy_prescan_roll(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                          std::span<const pipeline::FrameSpan> frames,
                                          size_t tiles_at_once = prescan_tiles_at_once);
// The same picture laid column by column from the stream, one tile column
// read after another: the plain form the picture is checked against.
Result<LegacyPrescan> legacy_prescan_roll_column_by_column(const pipeline::ScanFile& scan, uint32_t roll_columns,
                                                           std::span<const pipeline::FrameSpan> frames);

}  // namespace ostrel::legacy
