// What the dust panel decides, apart from its drawing: the frames it shows
// and edits, the preset row and the kinds' statuses, the edits of presets,
// switches and heal spots with their undo steps, and whether "Re-run
// detection" can be used. Everything is worked out afresh at each redraw
// from the roll; interface thread only.
#pragma once

#include "gui/dust/dust_controls.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gui {

// The frame whose counts, statuses and presets the panel shows: the first
// selected frame (the selection's smallest number); none without one.
std::optional<uint32_t> dust_panel_frame(const RollSession& roll);

// The frames preset and switch changes go to: every selected frame.
std::vector<uint32_t> dust_edited_frames(const RollSession& roll);

// The frames a re-run detects: the opened frame alone, else the selection.
std::set<uint32_t> detection_frames(const RollSession& roll);

// The preset row of a kind: the highlighted choice (an index into
// preset_choice_labels), whether the edited frames differ, and whether it
// can be used (the kind's map is open and a frame is selected).
struct PresetRow {
  int choice = 2;  // "Moderate"
  bool mixed = false;
  bool enabled = false;
};
PresetRow dust_preset_row(const RollSession& roll, DefectKind kind);

// A kind's status label under its title, with its hover text; none when
// there is nothing to say.
struct KindStatus {
  std::string text;
  std::string tooltip;
};
// `refused`: the infrared map is not used on the panel frame.
std::optional<KindStatus> dust_kind_status(const RollSession& roll, DefectKind kind, bool refused);

// What an edit changed: the roll's settings, and the repair (a preset or a
// "Remove" switch), after which the opened frame is rendered again.
struct DustEdit {
  bool changed = false;
  bool repair_changed = false;
};

// Sets the kind's preset code on every edited frame (one undo step first),
// keeping each frame's switches, and drops their overlays.
DustEdit apply_dust_preset(RollSession& roll, DefectKind kind, uint8_t code);

// Applies the switch clicks in order: every edited frame's flag for every
// kind of the request. A "Remove" change pushes one undo step and drops the
// frames' overlays; "Show mask" does neither.
DustEdit apply_defect_switches(RollSession& roll, const std::vector<DefectSwitchRequest>& requests);

// The heal spots of the opened frame: those whose disc reaches into
// (max(c − w/2, 0), c + w/2), c the frame's centre and w the frame length.
std::vector<size_t> opened_frame_heal_spots(const RollSession& roll);

// "Remove heals (this frame)": one undo step, the opened frame's spots
// removed (the others keep their order) and the inspector's ticked rows
// emptied; true when the roll must now be saved. False, with nothing
// pushed, when no spot belongs to the frame.
bool remove_opened_frame_heals(RollSession& roll);

// "Re-run detection": usable when the roll is not being scanned, detection
// is available, no run is under way and some frame is chosen; otherwise the
// hover text says why.
struct RerunButton {
  bool enabled = false;
  const char* tooltip = nullptr;
};
RerunButton rerun_detection_button(const RollSession& roll, bool detection_available, bool live_scan);

// The orientation section has a button of the same text: its own id.
inline constexpr const char* rerun_detection_label = "Re-run detection";
inline constexpr const char* rerun_detection_id = "Re-run detection##dust";
inline constexpr const char* remove_heals_label = "Remove heals (this frame)";
inline constexpr const char* reading_frames_label = "Reading frames\u2026";

}  // namespace ostrel::gui
