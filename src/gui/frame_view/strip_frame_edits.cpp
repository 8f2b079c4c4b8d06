/*
 * Applies hand edits to the roll's frame list and to its correction, working in level-0 columns
 * throughout. A drag starts with a hit test on the frame boxes; the caller then keeps a copy of
 * the frame as it stood and passes it back with each small pointer movement. Dragging changes the
 * roll in memory only, while adding a frame and a successful neutral pick also call the roll's
 * save functions.
 */
#include "gui/frame_view/strip_frame_edits.h"

#include "gui/frame_view/tile_viewer.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_record.h"
#include "gui/widgets/format.h"
#include "legacy/pixel_render_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr float grab_points = 8.0f;
constexpr float grab_columns_max = 120.0f;

// Written as a negated comparison so that NaN also gives 0. The bound is applied before the cast,
// and `columns_written` itself is allowed because it can be a window's end.
uint32_t clamp_column(double x, uint32_t columns_written) {
  if (!(x > 0.0)) return 0;
  return static_cast<uint32_t>(std::min(x, static_cast<double>(columns_written)));
}

// Whether the frame nearest to `column` takes the Legacy look on the strip.
bool legacy_frame_at(const RollSession& roll, uint32_t column) {
  const std::vector<LegacyViewSpan> legacy = legacy_view_spans(roll);
  if (legacy.empty()) return false;
  std::vector<ViewSpan> spans;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    // Both ends must match exactly, so this relies on the legacy spans carrying the frame's own
    // window unchanged.
    const bool looks_legacy = std::any_of(legacy.begin(), legacy.end(), [&](const LegacyViewSpan& s) {
      return s.first == static_cast<float>(f.x_start) && s.end == static_cast<float>(f.x_end);
    });
    spans.push_back({f.x_start, f.x_end, looks_legacy ? SpanLook::legacy : SpanLook::plain});
  }
  return !nearest_span(spans, column);
}

}  // namespace

// At zoom 0.5 the reach is 8 / 0.5 = 16 columns; at 0.01 it would be 800 and is cut to 120. A
// zero, negative or NaN zoom gets the cap as well, which avoids the division.
float frame_grab_distance(float zoom) {
  if (!(zoom > 0.0f)) return grab_columns_max;
  return std::min(grab_points / zoom, grab_columns_max);
}

// The box is not cut to the scan: a centre of 100 with a picture width of 300 gives -50 to 250.
FrameBox frame_box(const RollSession& roll, const pipeline::FrameSpan& frame) {
  if (!(roll.frame_length_px > 0.0f)) return {static_cast<float>(frame.x_start), static_cast<float>(frame.x_end)};
  // The columns its pictures show: its own for the frame a stopped scan cut.
  const float half = frame_picture_width(roll, frame) / 2.0f;
  return {frame.center_x - half, frame.center_x + half};
}

// Where two frames' edges are both within reach, the one earlier in the list wins, even if the
// other is nearer.
std::optional<size_t> frame_edge_at(const RollSession& roll, float column, float grab) {
  for (size_t i = 0; i < roll.frames.size(); ++i) {
    const FrameBox box = frame_box(roll, roll.frames[i]);
    if (std::fabs(box.left - column) <= grab || std::fabs(box.right - column) <= grab) return i;
  }
  return std::nullopt;
}

bool drag_frame_by(RollSession& roll, const FrameDrag& drag, float delta_columns, uint32_t columns_written) {
  if (drag.index >= roll.frames.size() || !std::isfinite(delta_columns)) return false;
  pipeline::FrameSpan& f = roll.frames[drag.index];
  // The index alone is not enough: an insertion during the drag can put another frame at that
  // position.
  if (f.number != drag.start.number) return false;
  const float limit = static_cast<float>(columns_written);
  f.center_x = std::clamp(f.center_x + delta_columns, 0.0f, limit);
  // The window follows the centre by whole columns, counted from where the
  // drag began so that rounding does not creep over many small steps.
  const double shift = std::round(static_cast<double>(f.center_x) - static_cast<double>(drag.start.center_x));
  // With a start centre of 1000 and window 850 to 1150, two steps of 0.4 give shifts of 0 and then
  // 1, so 851 to 1151; rounding each step alone would never move it. Working from the start also
  // gives back the width lost at the scan's end when the frame is dragged back.
  f.x_start = clamp_column(static_cast<double>(drag.start.x_start) + shift, columns_written);
  f.x_end = std::max(f.x_start, clamp_column(static_cast<double>(drag.start.x_end) + shift, columns_written));
  f.fixed = true;
  // These entries are keyed by frame number and describe the old window, so they must go when it
  // moves.
  if (f.number != 0) {
    roll.orientation_results.erase(f.number);
    roll.orientation_crop_hashes.erase(f.number);
    roll.turned_by_hand.erase(f.number);
    if (roll.opened_frame == f.number) invalidate_frame_preview(roll, f.number);
  }
  roll.frames_changed = true;
  return true;
}

Result<void> add_frame_at(RollSession& roll, float column, uint32_t columns_written) {
  // Returns success without using up a frame number.
  if (!std::isfinite(column)) return {};
  const float half = roll.frame_length_px / 2.0f;
  pipeline::FrameSpan f;
  f.number = roll.next_frame_number++;
  f.center_x = column;
  // Only the window is cut, not the centre: column 100 with a length of 300 gives 0 to 250, still
  // centred on 100.
  f.x_start = clamp_column(std::max(0.0, static_cast<double>(column - half)), columns_written);
  f.x_end = std::max(f.x_start, clamp_column(static_cast<double>(column + half), columns_written));
  f.fixed = true;
  // A frame with an equal centre ends up after the new one.
  const auto at = std::find_if(roll.frames.begin(), roll.frames.end(),
                               [&](const pipeline::FrameSpan& other) { return !(other.center_x < column); });
  roll.frames.insert(at, f);
  roll.selected = {f.number};
  roll.frames_changed = true;
  return save_roll_session(roll);
}

NeutralPickOutcome neutral_pick_at(RollSession& roll, float column, float row, uint32_t columns_written) {
  if (!roll.scan || !(column >= 0.0f) || !(row >= 0.0f)) return NeutralPickOutcome::Outside;
  const pipeline::ScanLayout& layout = *roll.scan->layout;
  const auto x = static_cast<uint64_t>(column);
  const auto y = static_cast<uint64_t>(row);
  // Rounded up so that a partly written last tile counts; the sum is done in 64 bits so it cannot
  // wrap.
  const uint64_t written_tiles = (uint64_t{columns_written} + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
  if (y / pipeline::TILE_SIZE >= layout.levels[0].tile_rows || x / pipeline::TILE_SIZE >= written_tiles)
    return NeutralPickOutcome::Outside;
  auto tile = read_scan_tile(roll.scan->fd->get(), layout, 0, static_cast<uint32_t>(x / pipeline::TILE_SIZE),
                             static_cast<uint32_t>(y / pipeline::TILE_SIZE), false);
  if (!tile.ok()) return NeutralPickOutcome::Unreadable;
  // Four bytes per pixel, with the tile's own width as the row stride.
  const size_t at = ((y % pipeline::TILE_SIZE) * static_cast<size_t>(tile.value().width) + x % pipeline::TILE_SIZE) * 4;
  if (at + 2 >= tile.value().pixels.size()) return NeutralPickOutcome::Unreadable;
  const uint8_t* px = &tile.value().pixels[at];
  roll.neutral_pick = false;
  if (legacy_frame_at(roll, static_cast<uint32_t>(x))) return NeutralPickOutcome::LegacyFrame;
  // Solved on a copy, so that a failed solve leaves the roll's correction as it was.
  Correction solved = roll.roll_correction;
  if (!legacy::pick_neutral_correction(solved, roll_view_params(roll), px[0], px[1], px[2]))
    return NeutralPickOutcome::Unsolved;
  roll.roll_correction = solved;
  (void)save_roll_session_settings(roll);
  return NeutralPickOutcome::Picked;
}

}  // namespace ostrel::gui
