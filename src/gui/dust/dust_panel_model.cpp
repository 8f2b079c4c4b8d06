/*
 * Makes the panel's decisions and edits on a `RollSession` without drawing anything. Frame options
 * are stored sparsely: an edit creates a frame's entry from the defaults when it has none, and
 * removes it again if it ends up equal to them. Edits of the repair and of heal spots push an undo
 * snapshot before they touch the roll. Saving is left to the caller, which learns from the
 * returned value whether it is needed.
 */
#include "gui/dust/dust_panel_model.h"

#include "gui/dust/dust_gap_text.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/undo_history_steps.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

// An entry that is already there is left as it is, so the other kinds and switches of the frame
// keep their values. The reference must not be used after `drop_default_entries`, which may erase
// the entry.
DefectOption& stored_option(RollSession& roll, uint32_t frame, DefectKind kind) {
  const auto [it, added] = roll.defect_options.try_emplace(frame, default_defect_options);
  return it->second[static_cast<size_t>(kind)];
}

// An entry equal to the defaults is not kept.
void drop_default_entries(RollSession& roll, const std::vector<uint32_t>& frames) {
  for (const uint32_t n : frames) {
    // The whole entry is compared: a frame whose dust is back at the default but whose scratches
    // are not keeps its entry.
    const auto it = roll.defect_options.find(n);
    if (it != roll.defect_options.end() && it->second == default_defect_options) roll.defect_options.erase(it);
  }
}

bool map_open(const RollSession& roll, DefectKind kind) {
  return roll.heat_maps[static_cast<size_t>(kind)].has_value();
}

}  // namespace

std::optional<uint32_t> dust_panel_frame(const RollSession& roll) {
  if (roll.selected.empty()) return std::nullopt;
  return *roll.selected.begin();
}

std::vector<uint32_t> dust_edited_frames(const RollSession& roll) {
  return {roll.selected.begin(), roll.selected.end()};
}

std::set<uint32_t> detection_frames(const RollSession& roll) {
  // Differs from `dust_edited_frames` on purpose of use: with frame 5 opened and 2 and 3 selected,
  // a re-run takes 5 while presets and switches go to 2 and 3.
  if (roll.opened_frame) return {*roll.opened_frame};
  return roll.selected;
}

PresetRow dust_preset_row(const RollSession& roll, DefectKind kind) {
  const size_t k = static_cast<size_t>(kind);
  PresetRow row;
  row.enabled = map_open(roll, kind) && !roll.selected.empty();
  if (const auto frame = dust_panel_frame(roll)) {
    const uint8_t code = frame_defect_options(roll, *frame)[k].preset;
    row.choice = preset_choice_of_level(code);
  }
  // Every frame is compared with the first: levels 1, 1 and 3 are mixed, and the choice is still
  // that of the first level, 1. A single frame is never mixed.
  if (!roll.selected.empty()) {
    const uint8_t first = frame_defect_options(roll, *roll.selected.begin())[k].preset;
    row.mixed = std::any_of(roll.selected.begin(), roll.selected.end(),
                            [&](uint32_t n) { return frame_defect_options(roll, n)[k].preset != first; });
  }
  return row;
}

std::optional<KindStatus> dust_kind_status(const RollSession& roll, DefectKind kind, bool refused) {
  if (kind != DefectKind::Infrared) {
    // While a run is under way the label is dropped, as the panel then shows the run's progress.
    if (map_open(roll, kind) || roll.manual_detection) return std::nullopt;
    return KindStatus{"not linted yet", ""};
  }
  if (!map_open(roll, kind)) {
    // Once the scan has ended, the frames the map leaves out are named
    // under the title instead (dust_gap_sentences).
    if (roll.session.scan.infrared && !roll_dust_gaps(roll).empty()) return std::nullopt;
    // Reached when no gaps are known, which includes a scan still adding columns, for which
    // `roll_dust_gaps` returns nothing.
    if (roll.session.scan.infrared)
      return KindStatus{"not written yet", "The infrared dust map is written when the scan ends"};
    return KindStatus{"no infrared frames",
                      "This roll was scanned without its infrared frames: its film had no infrared pulse, or "
                      "Infrared was off in the Scan tab"};
  }
  // Looked at only once the map is open; without a map, the statuses above come first.
  if (refused) {
    return KindStatus{"not used on this frame",
                      "More than a tenth of this frame is in shadow in infrared, which is not dust: silver film, or a "
                      "film whose dyes block infrared. Its infrared layer is neither shown nor repaired"};
  }
  return std::nullopt;
}

DustEdit apply_dust_preset(RollSession& roll, DefectKind kind, uint8_t code) {
  const std::vector<uint32_t> frames = dust_edited_frames(roll);
  if (frames.empty()) return {};
  // The snapshot has to come before the loop, or undo would bring back the new preset. One
  // snapshot covers all the frames.
  push_undo_snapshot_now(roll, EditKind::DefectRepair, false);
  for (const uint32_t n : frames) {
    stored_option(roll, n, kind).preset = code;
    if (roll.grid_view_work) roll.grid_view_work->overlays_outdated(n);
  }
  drop_default_entries(roll, frames);
  return {true, true};
}

DustEdit apply_defect_switches(RollSession& roll, const std::vector<DefectSwitchRequest>& requests) {
  DustEdit edit;
  const std::vector<uint32_t> frames = dust_edited_frames(roll);
  if (frames.empty()) return edit;
  for (const DefectSwitchRequest& request : requests) {
    const bool remove = request.flag == DefectFlag::Remove;
    // Each "Remove" request pushes its own snapshot, so two of them in one call are undone one at
    // a time.
    if (remove) push_undo_snapshot_now(roll, EditKind::DefectRepair, false);
    for (const uint32_t n : frames) {
      for (const DefectKind kind : request.kinds) {
        DefectOption& option = stored_option(roll, n, kind);
        (remove ? option.remove : option.show_mask) = request.value ? 1 : 0;
      }
      if (remove && roll.grid_view_work) roll.grid_view_work->overlays_outdated(n);
    }
    // Done after each request, so the snapshot of a following one is taken without entries that
    // equal the defaults.
    drop_default_entries(roll, frames);
    edit.changed = true;
    edit.repair_changed = edit.repair_changed || remove;
  }
  return edit;
}

std::vector<size_t> opened_frame_heal_spots(const RollSession& roll) {
  if (!roll.opened_frame) return {};
  return frame_heal_spot_indices(roll, *roll.opened_frame);
}

bool remove_opened_frame_heals(RollSession& roll) {
  const std::vector<size_t> belonging = opened_frame_heal_spots(roll);
  if (belonging.empty()) return false;
  push_undo_snapshot_now(roll, EditKind::HealSpots, false);
  std::vector<Spot>& spots = roll.session.heal_spots;
  std::vector<Spot> kept;
  kept.reserve(spots.size() - belonging.size());
  // Walks the spots and the indices to remove side by side, which needs `belonging` in ascending
  // order without repeats. With five spots and indices {1, 3}, `next` moves on at 1 and at 3, and
  // spots 0, 2 and 4 are kept.
  for (size_t i = 0, next = 0; i < spots.size(); ++i) {
    if (next < belonging.size() && belonging[next] == i) {
      ++next;
      continue;
    }
    kept.push_back(spots[i]);
  }
  spots = std::move(kept);
  // Later spots have moved down (spot 2 above is now 1), so ticked rows are not carried over.
  roll.inspector_row_selection.clear();
  return true;
}

RerunButton rerun_detection_button(const RollSession& roll, bool detection_available, bool live_scan) {
  const bool chosen = !detection_frames(roll).empty();
  RerunButton button;
  button.enabled = !live_scan && detection_available && !roll.manual_detection && chosen;
  if (button.enabled) return button;
  // Several reasons can hold at once and the first one tested is shown. The last branch needs no
  // test: with the other three ruled out, only a run under way can have disabled the button.
  if (!detection_available) button.tooltip = "Dust detection is unavailable on this computer";
  else if (!chosen) button.tooltip = "Select or focus a frame to re-run detection on";
  else if (live_scan) button.tooltip = "Unavailable during a live scan";
  else button.tooltip = "Dust detection is already running on this roll";
  return button;
}

}  // namespace ostrel::gui
