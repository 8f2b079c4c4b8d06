/*
 * Carries out the focus view's edits on an open roll: adding and removing heal spots, and picking
 * a neutral point. A position comes in as a fraction of the frame and is turned into scan pixels
 * using the frame's centre and picture width. Spot edits take an undo snapshot, change the list
 * and then save the session. A pick reads one pixel through the given tile reader, solves a
 * correction from it and applies that to the roll.
 */
#include "gui/focus/focus_edits.h"

#include "gui/focus/focus_geometry.h"
#include "gui/focus/focus_work.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/scan_tiles.h"
#include "gui/roll/undo_history_steps.h"
#include "legacy/pixel_render_reference.h"
#include "roll_model/frame_lookup.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

float scan_height_of(const RollSession& roll) {
  return roll.scan && roll.scan->layout ? static_cast<float>(roll.scan->layout->height()) : 0.0f;
}

}  // namespace

Result<void> add_heal_spot(RollSession& roll, uint32_t frame, std::array<float, 2> uv, const HealWindowReader& read) {
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (span == nullptr) return {};
  // The snapshot comes before the change, so undo returns to the list without the new spot, and
  // after the frame lookup, so an unknown frame leaves no undo step.
  push_undo_snapshot_now(roll, EditKind::HealSpots, false);
  const float pitch = frame_picture_width(roll, *span);
  const float height = scan_height_of(roll);
  const std::array<float, 2> at = frame_to_scan(uv, span->center_x, pitch, height);
  HealSourceQuery query;
  query.x = at[0];
  query.y = at[1];
  query.r = roll.heal_size;
  // The window is cut to the roll's ends: a centre of 300 with a picture width of 800 would start
  // at -100 and starts at 0 instead.
  query.frame_left = std::max(0.0f, span->center_x - pitch / 2.0f);
  query.frame_right = std::min(span->center_x + pitch / 2.0f, static_cast<float>(roll.roll_length->load()));
  query.scan_height = height;
  // Five loaded levels give a top level of 4. Raising a count of 0 to 1 first keeps the unsigned
  // subtraction from wrapping.
  query.top_level = roll.scan ? std::max<uint32_t>(roll.scan->loaded_levels, 1) - 1 : 0;
  const std::array<float, 2> source = find_heal_source(query, roll.session.heal_spots, read);
  roll.session.heal_spots.push_back(
      Spot{at[0], at[1], roll.heal_size, source[0], source[1], ++roll.session.edit_seq, false});
  return save_roll_session(roll);
}

Result<void> remove_heal_spot(RollSession& roll, size_t index) {
  if (index >= roll.session.heal_spots.size()) return {};
  push_undo_snapshot_now(roll, EditKind::HealSpots, false);
  roll.session.heal_spots.erase(roll.session.heal_spots.begin() + static_cast<std::ptrdiff_t>(index));
  // Erasing moves the later spots down by one index, so the row selection is dropped rather than
  // left on rows that have shifted.
  roll.inspector_row_selection.clear();
  return save_roll_session(roll);
}

// The returned reader keeps a reference to the roll and must not outlive it. The reversal setting
// is fixed when the reader is made, but the scan is checked at each call.
FocusTileReader scan_tile_reader(const RollSession& roll) {
  const bool gamma = roll_is_reversal(roll);
  return [&roll, gamma](uint32_t column, uint32_t row) -> Result<RgbaImage> {
    if (!roll.scan || !roll.scan->layout) return fail("the roll has no scan file");
    return read_scan_tile(roll.scan->fd->get(), *roll.scan->layout, 0, column, row, gamma);
  };
}

FocusPick pick_neutral_on_frame(RollSession& roll, uint32_t frame, std::array<float, 2> uv,
                                const FocusTileReader& read) {
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (span == nullptr || !read) return FocusPick::unreadable;
  const float pitch = frame_picture_width(roll, *span);
  // A centre of 1000, a width of 600 and a uv of 0.25 give 1000 - 300 + 150 = 850.
  const double x = std::round(span->center_x - pitch / 2.0f + uv[0] * pitch);
  const double y = std::round(uv[1] * scan_height_of(roll));
  // Written as negations so that NaN is refused too; this must come before the casts, since a
  // negative value has no defined conversion to unsigned.
  if (!(x >= 0.0) || !(y >= 0.0)) return FocusPick::unreadable;
  const auto px = static_cast<uint64_t>(x);
  const auto py = static_cast<uint64_t>(y);
  const auto tile_size = static_cast<uint64_t>(pipeline::TILE_SIZE);
  auto tile = read(static_cast<uint32_t>(px / tile_size), static_cast<uint32_t>(py / tile_size));
  if (!tile.ok()) return FocusPick::unreadable;
  const RgbaImage& image = tile.value();
  // Offset of the pixel's red byte: the row within the tile times the image's real width, plus the
  // column, at four bytes per pixel. The check below covers blue, two bytes further on.
  const size_t at = (static_cast<size_t>(py % tile_size) * static_cast<size_t>(image.width) + px % tile_size) * 4;
  if (image.width <= 0 || at + 2 >= image.pixels.size()) return FocusPick::unreadable;

  legacy::PreviewParams params = frame_preview_params(roll, frame);
  Correction correction = finetune_correction(roll);
  // A frame with its conversion off keeps the plain preview parameters; otherwise the solver
  // starts from the correction now in effect.
  if (roll.conversion_off.count(frame) == 0) {
    legacy_preview_params_for_frame(params, roll, true, frame, correction);
    params.correction = {correction.c, correction.m, correction.y};
    params.correction_offset = correction.d;
    params.contrast = correction.contrast;
  }
  // Pick mode ends even if the solver finds nothing to change, but the unreadable returns above
  // leave it on for another try.
  roll.neutral_pick = false;
  if (!legacy::pick_neutral_correction(correction, params, image.pixels[at], image.pixels[at + 1],
                                       image.pixels[at + 2]))
    return FocusPick::unchanged;
  (void)apply_finetune_correction(roll, correction);
  return FocusPick::picked;
}

}  // namespace ostrel::gui
