// The upkeep that keeps an open roll current, once per window update for
// every open roll, the current one and the suspended ones alike, before the
// views draw. It draws nothing: in one pass it takes what the roll's
// background work finished (film base, Legacy analysis, frame detection,
// export, frame pictures), installs it, starts new work whose inputs
// changed and prepares the grid's overlays. It never waits: every channel
// is polled, and a channel whose sender went away counts as still running.
#pragma once

#include "gui/platform/textures.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"
#include "records/processing_profiles.h"

namespace ostrel::gui {

// One pass of the upkeep, in this order: what a rule of the roll's model
// changed and no window step followed yet, film base, Legacy analysis, frame
// detection result, export messages, frame pictures, roll calibration,
// pruning of the per-frame maps, preview requests, the end of a manual defect detection,
// the heat maps, at most two defect overlays and the focus view's heal
// preview that has come for the key it waits for. `scanning`: a scan of this
// roll is still running. `linter`: the detection worker is on.
void draw_roll_grid(RollSession& roll, TextureRegistry& textures, const ProfileDb& profiles, bool scanning,
                    const RepaintHandle& repaint, bool linter);

// After the frames changed: once the film base of these frames is known and
// every complete frame's analysis and automatic-level inputs follow it, the
// roll calibration is made again from all of them.
void keep_calibration_after_frames_change(RollSession& roll);

// Drops the per-frame entries of numbers no longer on the frame list (the
// corrections, defect options, methods, automatic levels, overlays and
// infrared verdicts are kept). Returns how many entries went.
size_t prune_frame_maps(RollSession& roll);

// A manual defect detection whose feed has ended is dropped, and the heat
// maps and overlays are opened and built again from its output.
void finish_manual_detection(RollSession& roll);

}  // namespace ostrel::gui
