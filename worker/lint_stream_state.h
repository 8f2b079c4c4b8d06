// What the stream run keeps between messages: the columns the host has sent
// and not yet freed, and every model's heat map at full resolution.
#pragma once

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

struct LintStreamState {
  using Clock = std::chrono::steady_clock;

  LinterConfig config;
  std::optional<uint64_t> patch_width;
  std::vector<ModelHeatmap> models;
  std::deque<std::vector<uint8_t>> buffered;  // height x 3 bytes each, R, G, B of each row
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

  LintStreamState(const LinterConfig& settings, std::vector<LintModel> list, std::optional<uint64_t> patch,
                  uint32_t rows);

  [[nodiscard]] uint64_t buffered_end() const { return buffered_start + buffered.size(); }
  [[nodiscard]] uint64_t buffered_bytes() const { return buffered.size() * uint64_t{height} * 3; }
  [[nodiscard]] uint64_t heatmap_bytes() const;
};

// The narrowest image the tiling accepts: P, or 2P at half resolution.
uint64_t narrowest_image(const LinterConfig& config);

// Appends a frame's columns (payload rows top to bottom, each `width` RGB
// pixels) to the buffer; the caller has checked that they follow on.
void append_columns(LintStreamState& state, uint64_t x, uint64_t width, std::span<const uint8_t> payload);

// Infers the intervals of one frame message in order of their starts,
// merges what the models find, frees the columns below the watermark and
// logs the message's line. A failing interval is logged and the stream
// goes on.
void infer_lint_intervals(LintStreamState& state, uint64_t watermark, std::vector<ScanInterval> intervals);

}  // namespace ostrel::worker
