// The open roll's keyboard work beyond the edit keys: the list of
// shortcuts that the About window and the welcome view show, the
// correction keys of the Processing tab, Escape's chain, selecting every
// frame and deleting the selected frames.
#pragma once

#include "base/result.h"
#include "gui/app/roll_action.h"
#include "gui/roll/roll_session.h"
#include "gui/services/main_tab.h"
#include "records/grade.h"

#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {

// (key text, description), built afresh on each call, in the order shown.
std::vector<std::pair<std::string, std::string>> shortcuts_list();

// Which correction keys were pressed in one frame (each at most once).
struct CorrectionKeys {
  bool denser = false, lighter = false;  // D, L
  bool cyan = false, red = false;        // C, R
  bool magenta = false, green = false;   // M, G
  bool yellow = false, blue = false;     // Y, B
  bool harder = false, softer = false;   // H, S
  bool neutral_pick = false;             // N
  bool clear = false;                    // 0
  bool shift = false;                    // inverts every key
};

// The correction after one frame's keys: the colours move by tenths and the
// density by whole steps within ±30, the grade by 0.05 within 0.5 .. 5.0;
// "0" clears afterwards. N is not applied here.
Correction corrected_by_keys(Correction c, const CorrectionKeys& keys);

// Removes the selected frames from the roll: each one's centre goes to the
// record's deleted frames, its per-frame state is dropped, the rest keep
// their order, and the roll is saved once. The removal is one undo step,
// which brings the frames back with all their edits. Nothing happens (and
// nothing is recorded or saved) when no listed frame is selected.
Result<void> delete_selected_frames(RollSession& roll);

// Escape: heal editing off, else close the opened frame, else clear the
// selection, else on the Scan tab close the roll (clearing the Scan view),
// queued as an action.
void escape_step(RollSession& roll, MainTab tab, std::vector<RollAction>& queued_actions);

}  // namespace ostrel::gui
