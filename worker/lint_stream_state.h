// What the stream run keeps between messages: the columns the host has sent
// and not yet freed, and every model's heat map at full resolution.
#pragma once

#include "base/pixel_buffer_allocator.h"
#include "worker/float_array.h"
#include "worker/interval_inference.h"
#include "worker/linter_config.h"
#include "worker/mode_runs.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::worker {

using ScanInterval = std::pair<uint64_t, uint64_t>;  // [start, end) in scan columns

// A model and its accumulated map: column x holds `height` bytes, rows top
// to bottom; an empty column stands for one that is all zero (never
// inferred), so a gap in the scan costs no memory.
struct ModelHeatmap {
  LintModel model;
  std::vector<std::vector<uint8_t>> columns;
};

// A column frame's payload as it came: its rows top to bottom, each `width`
// pixels of R, G, B, for scan columns [x, x + width). Kept as it came, a
// frame is appended without a copy and its rows read in runs; it is freed
// once the watermark passes its last column.
struct BufferedFrame {
  uint64_t x = 0;
  uint64_t width = 0;
  std::vector<uint8_t, PixelBufferAllocator<uint8_t>> bytes;
};

struct LintStreamState {
  using Clock = std::chrono::steady_clock;

  LinterConfig config;
  std::optional<uint64_t> patch_width;
  std::vector<ModelHeatmap> models;
  // The buffered columns [buffered_start, buffered_end()): the frames that
  // hold them, each starting where the one before ends; the first may hold
  // columns below buffered_start too, already freed.
  std::deque<BufferedFrame> frames;
  uint64_t buffered_start = 0;
  uint64_t inferred_up_to = 0;
  std::vector<ScanInterval> inferred;
  uint32_t height = 0;
  Clock::time_point stream_start = Clock::now();
  std::optional<Clock::time_point> previous_message;
  Clock::duration stdin_wait{};
  uint64_t frame_messages = 0;
  uint64_t bytes_received = 0;
  bool warned_buffer_size = false;
  IntervalScratch scratch;

  LintStreamState(const LinterConfig& settings, std::vector<LintModel> list, std::optional<uint64_t> patch,
                  uint32_t rows);

  [[nodiscard]] uint64_t buffered_end() const {
    return frames.empty() ? buffered_start : frames.back().x + frames.back().width;
  }
  [[nodiscard]] uint64_t buffered_columns() const { return buffered_end() - buffered_start; }
  [[nodiscard]] uint64_t buffered_bytes() const { return buffered_columns() * height * 3; }
  // The R, G and B bytes of row r of buffered scan column x.
  [[nodiscard]] const uint8_t* buffered_pixel(uint64_t x, size_t r) const;
  [[nodiscard]] uint64_t heatmap_bytes() const;
};

// The narrowest image the tiling accepts: P, or 2P at half resolution.
uint64_t narrowest_image(const LinterConfig& config);

// Appends a frame's columns (payload rows top to bottom, each `width` RGB
// pixels) to the buffer; the caller has checked that they follow on.
// append_frame takes the payload's memory as it is.
void append_columns(LintStreamState& state, uint64_t x, uint64_t width, std::span<const uint8_t> payload);
void append_frame(LintStreamState& state, BufferedFrame frame);

// The part of a buffered frame that lies in scan columns [begin, end).
struct FramePiece {
  const BufferedFrame* frame;
  uint64_t begin, end;
};

// The pieces of the buffered frames that hold scan columns [first,
// first + width), left to right.
std::vector<FramePiece> frame_pieces(const LintStreamState& state, uint64_t first, uint64_t width);

// The (3, height, width) image of buffered columns [first, first + width),
// each byte divided by 255: element [c][r][k] is byte c of row r of column
// first + k. The plain form says so pixel by pixel; the other, which the
// stream uses, goes row by row through each frame.
FloatArray interval_image_plain(const LintStreamState& state, uint64_t first, uint64_t width);
FloatArray interval_image(const LintStreamState& state, uint64_t first, uint64_t width);

// Infers the intervals of one frame message in order of their starts,
// merges what the models find, frees the columns below the watermark and
// logs the message's line. A failing interval is logged and the stream
// goes on.
void infer_lint_intervals(LintStreamState& state, uint64_t watermark, std::vector<ScanInterval> intervals);

}  // namespace ostrel::worker
