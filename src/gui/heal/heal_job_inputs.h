// The heal and patch jobs of an open roll's frame, filled from the roll:
// its spots that are on, its defect masks read from the roll's heat maps
// for exactly the columns the job reads (so that a frame at either end of
// the roll gets them in place), its render parameters, its orientation
// and the key of all that. The view that shows the frame starts them
// through the job slots. Interface thread; positional reads of the heat
// maps the roll holds open.
#pragma once

#include "defects/heatmap_reader.h"
#include "gui/heal/frame_heal_job.h"
#include "gui/heal/frame_patchfill_job.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <cstdint>
#include <optional>

namespace ostrel::gui {

// A kind's mask at a preset over the roll's level-0 columns [x0, x1),
// with the columns its cells span; none for "Off", a refused map or a
// failed read.
std::optional<DefectOverlayMask> heat_map_overlay_mask(const defects::HeatmapReader& reader, size_t kind,
                                                       uint8_t preset, uint64_t x0, uint64_t x1);

// None for a roll without a scan file or a frame not listed.
std::optional<FrameHealJob> frame_heal_job_for(const RollSession& roll, uint32_t frame, uint64_t level,
                                               RepaintHandle repaint);
std::optional<PatchFillJob> frame_patch_job_for(const RollSession& roll, uint32_t frame, RepaintHandle repaint);

}  // namespace ostrel::gui
