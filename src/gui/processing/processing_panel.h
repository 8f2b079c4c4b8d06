// The Processing tab's body while a roll is open: the Invert and Reset
// row, the conversion chooser with the analysis line, the Transform row,
// the histogram of the selected frames, the Finetune block and the profile
// chooser. It works out what the controls apply to and applies what they
// return; each control lives in its own file.
#pragma once

#include "gui/dust/dust_detection_gate.h"
#include "gui/processing/profile_state.h"
#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"
#include "roll_model/colour_method.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* transform_hint = "Select or open a frame to transform.";

// The frames the tab's controls act on: the selected frames, or every
// numbered frame of the roll when none is selected, in roll order.
std::vector<uint32_t> processing_targets(const RollSession& roll);

// 0 levels, 1 Legacy, 2 mixed over the selection (or over the roll when
// nothing is selected).
uint8_t shown_conversion(const RollSession& roll);

// "this frame" for one selected frame, else "the {} selected frames"; with
// no selection "every frame on the roll".
std::string conversion_target_text(const RollSession& roll);

// Applies a pick of the conversion chooser: with a selection each target
// frame's own method (dropped where it equals the roll's), else the roll's
// method for every frame. One undo step first; the analysis is checked
// again; saves. Nothing happens when the pick equals a uniform shown state.
Result<void> apply_conversion_choice(RollSession& roll, uint8_t choice);

// Exactly one frame is selected and it has an analysis: the tab can show
// and take that frame's own grade.
bool single_frame(const RollSession& roll);

// The profile chooser's closed text: "Profile…" without a selection, the
// matching profile's name (or "Custom") for a single frame, else "Apply to
// {} frames…".
std::string profile_chooser_text(const RollSession& roll, const ProfileDb& profiles);

// The parts of the window's state the tab takes (gui/app/state_parts.h
// gathers them): the profiles with the tab's own state and the messages,
// the dust gate, the running scans and the repaint handle.
struct ProcessingPanelParts {
  ProfileScreensShared shared;
  const DustDetectionGate& dust;
  const std::vector<ScanSlot>& scans;
  RepaintHandle repaint;
};

// The tab's top-level draw.
void draw_processing_panel(const ProcessingPanelParts& parts, RollSession& roll, float width);

}  // namespace ostrel::gui
