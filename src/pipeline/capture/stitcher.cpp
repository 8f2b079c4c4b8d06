/*
 * Stitches captures onto one growing canvas and cuts finished tiles off its front. The first
 * capture placed fixes the canvas's rows, channels and type. Each later one is measured against
 * the last one placed, and the reading is accepted, retried as if a capture had been lost, or
 * replaced by the expected overlap before the strip is pasted. StitcherState carries everything
 * between calls, including the accepted overlaps that yield the next expectation. The flush
 * belongs at the end of a roll, since it uses up the canvas's remaining width.
 */
#include "pipeline/capture/stitcher.h"

#include "base/log.h"
#include "base/text.h"
#include "pipeline/scan_file/scan_file.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace ostrel::pipeline {

namespace {

constexpr const char* stitcher_log = "ostrel::pipeline::stitcher";
constexpr double GOOD_SCORE = 0.1;
constexpr int32_t CHECK_TOLERANCE = 3;

// Without a check reading the main one stands alone and counts as consistent. With one, 310
// against 313 agrees and 310 against 314 does not.
bool consistent(const OverlapMeasurement& m) {
  return !m.check_overlap || std::abs(int64_t{*m.check_overlap} - m.overlap) <= CHECK_TOLERANCE;
}

// The front tile leaves only while two tile widths are present, so at least 512 columns stay
// behind for the next strip to overlap. A canvas 1300 columns wide gives up one tile and stops at
// 788.
void emit_finished(RollCanvas& canvas, std::vector<cv::Mat>& out) {
  while (canvas.width >= 2 * TILE_SIZE) {
    out.push_back(std::move(canvas.tiles.front()));
    canvas.tiles.pop_front();
    canvas.width -= TILE_SIZE;
  }
}

Result<void> place_first(StitcherState& st, const StitchItem& item) {
  const cv::Mat& strip = item.strip;
  if (strip.depth() != CV_32F || strip.rows < 1 || strip.cols < 1)
    return fail_fmt("a strip must be a float image (type {})", strip.type());
  RollCanvas canvas;
  canvas.rows = static_cast<uint64_t>(strip.rows);
  canvas.channels = static_cast<uint64_t>(strip.channels());
  canvas.type = strip.type();
  // The canvas is built locally and enters the state only after the paste succeeds, so a failed
  // first capture leaves no canvas and the next one is tried as the first.
  OSTREL_TRY(paste_strip(canvas, strip, 0, 0));
  st.canvas = std::move(canvas);
  st.previous_grey = item.grey;
  return {};
}

Result<void> place_next(StitcherState& st, const StitchItem& item, std::vector<cv::Mat>& out) {
  RollCanvas& canvas = *st.canvas;
  OSTREL_TRY(check_paste_kind(canvas, item.strip));
  const std::string& p = st.log_prefix;
  const uint64_t n = st.strip_counter;
  const int32_t x = expected_overlap(st);
  const cv::Mat& grey = *item.grey;

  Result<OverlapMeasurement> first = measure_strip_overlap(*st.previous_grey, grey, x);
  OverlapMeasurement m;
  if (first.ok()) {
    m = first.value();
  } else {
    OSTREL_ERROR(stitcher_log, "{}stitcher [{}]: overlap measurement failed: {}", p, n, first.error());
    // A score below GOOD_SCORE sends a failed measurement down the same path as a poor match: the
    // gap retry, then the fallback.
    m.score = -1.0;
  }
  int32_t overlap = x, dy = 0;
  if (m.score >= GOOD_SCORE && consistent(m)) {
    overlap = m.overlap;
    dy = m.vertical_shift;
    OSTREL_INFO(stitcher_log, "{}stitcher [{}]: overlap={}px  dy={}px  score={} (win={} exp={})", p, n, overlap, dy,
                fixed(m.score, 3), m.window, x);
    // Fallbacks and overlaps read across a gap stay out of the history, so they cannot pull the
    // median away from the usual overlap.
    if (st.overlap_history.size() >= OVERLAP_HISTORY) st.overlap_history.erase(st.overlap_history.begin());
    st.overlap_history.push_back(overlap);
  } else {
    // A lost capture doubles the step: the overlap then reads G = 2X - columns.
    const int32_t step = grey.cols - x;
    // With 400 columns and x = 312 the step is 88, and a doubled step leaves 224 shared columns.
    // The retry must then read within 44 of 224.
    const int32_t gap_overlap = x - step;
    bool across_gap = false;
    if (gap_overlap >= 64) {
      Result<OverlapMeasurement> retry = measure_strip_overlap(*st.previous_grey, grey, std::max(gap_overlap, 128));
      if (retry.ok() && retry->score >= GOOD_SCORE && consistent(*retry) &&
          std::abs(retry->overlap - gap_overlap) <= step / 2) {
        across_gap = true;
        overlap = retry->overlap;
        dy = retry->vertical_shift;
        OSTREL_WARN(stitcher_log,
                    "{}stitcher [{}]: overlap={}px  dy={}px  score={} (win={}): a capture was lost before this strip "
                    "(usual overlap {}px); stitched across the gap",
                    p, n, overlap, dy, fixed(retry->score, 3), retry->window, x);
      }
    }
    if (!across_gap) {
      if (first.ok() && !consistent(m)) {
        OSTREL_WARN(stitcher_log,
                    "{}stitcher [{}]: overlap reads {}px through a {}px window but {}px through {}px (score {}): no "
                    "consistent shift → fallback ov={} dy=0",
                    p, n, m.overlap, m.window, *m.check_overlap, m.check_window, fixed(m.score, 3), x);
      } else {
        OSTREL_WARN(stitcher_log, "{}stitcher [{}]: low score {} → fallback ov={} dy=0", p, n, fixed(m.score, 3), x);
      }
    }
  }
  // The shift is measured against the previous capture, which was itself
  // moved on the canvas: the placements add up, so every seam lines up (an
  // uncorrected sensor rotation makes them drift a row every step or so).
  // A reading at the edge of the search window is clamped there and says
  // only that the shift lies at or beyond it: taken, one such misreading
  // would move the whole rest of the roll. It is not taken, so each step
  // adds at most a shift the search really found.
  if (std::abs(dy) >= MAX_VERTICAL_SHIFT) {
    OSTREL_WARN(stitcher_log,
                "{}stitcher [{}]: dy={}px lies at the edge of the ±{}px shift search, beyond which it cannot be "
                "measured; the shift is not taken",
                p, n, dy, MAX_VERTICAL_SHIFT);
    dy = 0;
  }
  const int64_t placed = canvas.placed_shift + dy;
  OSTREL_TRY(paste_strip(canvas, item.strip, overlap, placed));
  // The shift and the previous grey image move on only once the paste has succeeded, so after a
  // failure the next capture is still measured from the last one placed.
  canvas.placed_shift = placed;
  emit_finished(canvas, out);
  st.previous_grey = item.grey;
  return {};
}

}  // namespace

// The median keeps a single odd reading from moving the expectation far: 330, 300, 312, 310 sorts
// to 300, 310, 312, 330, and index 2 gives 312.
int32_t expected_overlap(const StitcherState& state) {
  if (state.overlap_history.empty()) return static_cast<int32_t>(std::min<uint32_t>(state.default_overlap, INT32_MAX));
  std::vector<int32_t> sorted = state.overlap_history;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
}

StitchOutput stitch_strips(StitcherState& state) {
  StitchOutput out;
  std::vector<StitchItem> batch = std::move(state.pending);
  state.pending.clear();
  for (const StitchItem& item : batch) {
    ++state.strip_counter;
    Result<void> placed = !item.grey ? Result<void>(fail("a capture reached the stitcher without its grey image"))
                          : (!state.canvas || !state.previous_grey) ? place_first(state, item)
                                                                    : place_next(state, item, out.strips);
    if (!placed.ok()) {
      OSTREL_ERROR(stitcher_log, "{}stitcher [{}]: this capture is left out: {}", state.log_prefix, state.strip_counter,
                   placed.error());
      out.errors.push_back(std::move(placed).error());
    }
  }
  return out;
}

StitchOutput flush_stitcher(StitcherState& state) {
  StitchOutput out = state.pending.empty() ? StitchOutput{} : stitch_strips(state);
  if (!state.canvas) return out;
  RollCanvas& canvas = *state.canvas;
  // No later strip can overlap the end now, so one tile width is enough to emit. From 788 columns
  // one tile leaves and 276 remain; the last tile is then blanked from column 276 to 511.
  while (canvas.width >= TILE_SIZE) {
    out.strips.push_back(std::move(canvas.tiles.front()));
    canvas.tiles.pop_front();
    canvas.width -= TILE_SIZE;
  }
  if (canvas.width > 0) {
    if (canvas.tiles.empty()) {
      Error lost("the stitched film lost its last tile");
      OSTREL_ERROR(stitcher_log, "{}stitcher flush error: {}", state.log_prefix, lost);
      out.errors.push_back(std::move(lost));
    } else {
      cv::Mat last = std::move(canvas.tiles.front());
      canvas.tiles.pop_front();
      last.colRange(static_cast<int>(canvas.width), static_cast<int>(TILE_SIZE)).setTo(cv::Scalar::all(0));
      out.strips.push_back(std::move(last));
    }
    // With the width at 0, a second flush with nothing pending returns no strips.
    canvas.width = 0;
  }
  return out;
}

}  // namespace ostrel::pipeline
