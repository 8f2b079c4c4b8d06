/*
 * Turns a scan's detection counters into the line about remaining dust work. detection_card_of
 * takes a snapshot of the slot, estimate_detection_progress adds the tiles handed over but
 * unfinished to those of frames not yet fed, and detection_estimate_text words the result.
 */
#include "gui/scan/run/detection_estimate.h"

#include "gui/dust/column_windows.h"
#include "gui/widgets/format.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr uint32_t tile = pipeline::TILE_SIZE;

// The busy tiles, or 0 once they have taken as long as the finished ones
// say they should: a slow tile must not hold the count up.
uint32_t counted_busy_tiles(const DetectionProgress& p, std::chrono::steady_clock::time_point now) {
  if (p.busy_tiles == 0 || p.done_tiles == 0) return 0;
  // With 10 tiles done in 2000 ms and 4 busy, 800 ms are expected: the 4 count until that long
  // after their handover, then 0.
  const double expected_ms = static_cast<double>(p.done_ms) / p.done_tiles * p.busy_tiles;
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.started).count();
  const double since_handed =
      static_cast<double>(std::max<int64_t>(since_start, 0)) - static_cast<double>(p.busy_since_ms);
  return expected_ms > since_handed ? p.busy_tiles : 0;
}

}  // namespace

DetectionEstimate estimate_detection_progress(const DetectionCard& card, const RollSession& roll,
                                              std::chrono::steady_clock::time_point now) {
  DetectionEstimate estimate;
  if (!card.progress) return estimate;
  const DetectionProgress& p = *card.progress;

  // done_tiles includes the busy ones, so they are added back: 20 queued, 12 done and 4 busy leave
  // 12. Signed arithmetic lets a negative result be clamped to 0.
  const int64_t unfinished = int64_t{card.queued_tiles} - (int64_t{p.done_tiles} - int64_t{counted_busy_tiles(p, now)});
  uint64_t left = static_cast<uint64_t>(std::max<int64_t>(unfinished, 0));

  const uint32_t width = roll.roll_length->load();
  const double half = static_cast<double>(roll.frame_length_px) / 2.0;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    const pipeline::ColumnSpan span = frame_tile_columns(f.center_x, half, width);
    // Columns before fed_column are already covered by queued_tiles; starting after them avoids
    // counting a partly fed frame twice.
    const uint32_t start = std::max(span.start, card.fed_column);
    if (span.end > start) left += (span.end - start) / tile;
  }
  estimate.tiles_left = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));

  if (p.done_tiles == 0) {
    estimate.rate = DetectionRate::unmeasured;
    return estimate;
  }
  estimate.rate = DetectionRate::measured;
  // The early return above keeps this division from meeting zero. At 2000 ms for 10 tiles, 12 left
  // take 2.4 s.
  estimate.seconds_left = estimate.tiles_left * (static_cast<double>(p.done_ms) / 1000.0 / p.done_tiles);
  return estimate;
}

DetectionCard detection_card_of(const ScanSlot& slot) {
  DetectionCard card{slot.dust_fed_to, slot.dust_tiles_fed, std::nullopt};
  if (const auto& stats = slot.dust_stats) {
    // Filled by position, so the order must match the struct's fields. The relaxed loads are
    // separate and may catch the counters at slightly different moments.
    card.progress = DetectionProgress{stats->frames_total.load(std::memory_order_relaxed),
                                      stats->frames_last_job.load(std::memory_order_relaxed),
                                      stats->feed_ms_total.load(std::memory_order_relaxed), stats->started,
                                      stats->elapsed_ms.load(std::memory_order_relaxed)};
  }
  return card;
}

std::optional<std::string> detection_estimate_text(const DetectionEstimate& estimate) {
  if (estimate.rate == DetectionRate::none || estimate.tiles_left == 0) return std::nullopt;
  if (estimate.rate == DetectionRate::unmeasured)
    return fmt::format("Dust detection: {} tile(s) left", estimate.tiles_left);
  return fmt::format("Dust detection: {} tile(s) left, about {}", estimate.tiles_left,
                     format_duration_secs(estimate.seconds_left));
}

}  // namespace ostrel::gui
