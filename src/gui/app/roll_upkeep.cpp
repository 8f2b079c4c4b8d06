#include "gui/app/roll_upkeep.h"

#include "gui/export/export_start.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_work.h"
#include "gui/frame_view/calibration_upkeep.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/grid_picture_cache.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/detection_result.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_calibration.h"
#include "gui/roll/roll_record.h"
#include "roll_model/frame_lookup.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ostrel::gui {
namespace {

template <class Map>
size_t prune(Map& map, const std::set<uint32_t>& present) {
  return std::erase_if(map, [&](const auto& entry) {
    if constexpr (requires { entry.first; }) return !present.contains(entry.first);
    else return !present.contains(entry);
  });
}

// Whether some complete frame still waits for its analysis at its present
// centre, or for automatic-level inputs made with the present film base.
bool frame_levels_waiting(const RollSession& roll) {
  const uint32_t width = roll_scanned_width(roll);
  const std::array<float, 3>& base = *roll.roll_base;
  return std::any_of(roll.frames.begin(), roll.frames.end(), [&](const pipeline::FrameSpan& f) {
    if (!grid_frame_complete(f, frame_picture_width(roll, f), width, !roll.scan_adds_columns)) return false;
    const auto analysis = roll.frame_analysis.find(f.number);
    if (analysis == roll.frame_analysis.end() || !(std::fabs(analysis->second.centre - f.center_x) <= 0.5f))
      return true;
    const auto inputs = roll.autolevel_inputs.find(f.number);
    const std::array<float, 4> wanted{analysis->second.centre, base[0], base[1], base[2]};
    return inputs == roll.autolevel_inputs.end() || inputs->second != wanted;
  });
}

}  // namespace

void keep_calibration_after_frames_change(RollSession& roll) {
  if (!roll.frames_changed || !roll_base_settled(roll)) return;
  if (roll.roll_base && !roll.frames.empty() && frame_levels_waiting(roll)) return;
  roll.frames_changed = false;
  if (!refresh_roll_calibration(roll, true)) return;
  recompute_all_frame_levels(roll);
  (void)save_roll_session(roll);
}

size_t prune_frame_maps(RollSession& roll) {
  std::set<uint32_t> present;
  for (const pipeline::FrameSpan& f : roll.frames) present.insert(f.number);
  size_t removed = 0;
  removed += prune(roll.frame_analysis, present);
  removed += prune(grid_work(roll).last_render_inputs, present);
  // Only frames on the list are awaited: a gone frame's answer is dropped
  // when it lands, and a render that failed never answers at all.
  removed += prune(roll.grid_renders_waiting, present);
  removed += prune(roll.frame_levels, present);
  removed += prune(roll.quarter_turns, present);
  removed += prune(roll.frame_names, present);
  removed += prune(roll.mirrors, present);
  removed += prune(roll.turned_by_hand, present);
  removed += prune(roll.orientation_results, present);
  removed += prune(roll.orientation_crop_hashes, present);
  removed += prune(roll.levels_pending, present);
  removed += prune(roll.defect_counts, present);
  const size_t solutions = prune(roll.autolevel_solutions, present);
  if (solutions > 0) roll.levels_dirty = true;
  removed += solutions;
  removed += prune(roll.autolevel_inputs, present);
  removed += prune(roll.conversion_off, present);
  removed += prune(roll.frame_ops, present);
  removed += prune(roll.colour_edited, present);
  // The grid pictures' bookkeeping (grid_picture_cache.h) is no frame's
  // data: kept tidy, not counted.
  (void)prune(roll.grid_picture_seen, present);
  (void)prune(roll.grid_pictures_dropped, present);
  return removed;
}

void finish_manual_detection(RollSession& roll) {
  if (!roll.manual_detection) return;
  const auto& finished = roll.manual_detection->finished;
  if (!finished->load() && finished.use_count() > 1) return;
  roll.manual_detection.reset();
  roll.heat_maps_open = false;
  grid_work(roll).overlay_cache.clear();  // dropping the handles releases the textures
  focus_work(roll).focus_heal_cache.reset();
}

void draw_roll_grid(RollSession& roll, TextureRegistry& textures, const ProfileDb& profiles, bool scanning,
                    const RepaintHandle& repaint, bool linter) {
  follow_model_changes(roll);
  keep_roll_base(roll, repaint);
  keep_legacy_analysis(roll, repaint, scanning);
  (void)take_detection_result(roll, repaint);
  (void)take_export_messages(roll);
  take_frame_pictures(roll, textures, profiles);
  keep_frame_levels(roll);
  keep_calibration_after_frames_change(roll);
  (void)prune_frame_maps(roll);
  (void)bound_grid_pictures(roll);
  (void)send_grid_previews(roll);
  finish_manual_detection(roll);
  follow_dust_map(roll, repaint);
  open_heat_maps(roll, linter);
  (void)build_grid_overlays(roll, textures, repaint);
  (void)take_focus_heal_preview(roll, textures);
  take_roll_record_outcome(roll);
  retry_failed_save(roll);
}

}  // namespace ostrel::gui
