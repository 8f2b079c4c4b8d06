// The film base of an open roll, measured in the gaps between its frames on
// a thread of its own whenever the set of frames below the scanned width
// changes, so that during a scan it follows the growing roll (over the
// frames whose places have settled) and stops once the frame list is
// stable. Negatives take their automatic levels and the
// film-base check from it.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/services/job.h"
#include "gui/services/repaint.h"
#include "legacy/roll_base.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "roll_model/film_base_check.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

// (count, width, sum of x_start) over the numbered frames that end strictly
// below `width`; none when fewer than two qualify (one frame has no gap).
std::optional<std::array<uint64_t, 3>> frame_set_key(const std::vector<pipeline::FrameSpan>& frames, uint32_t width);

// Whether a new median moved past the tolerance of the old one: 0.01 when
// the old value is at most 1 or not a number, else 1 % of it.
bool roll_base_moved(const std::array<float, 3>& before, const std::array<float, 3>& now);

// The frames whose gaps the film base is read in: the numbered frames that
// end below `width`; while a scan still adds columns, only those of the
// run from the roll's start settled at the columns the last detection
// covered (`detected_frontier`, `width` before any), as a gap beside a
// frame whose place the next detection may still move can lie inside a
// picture.
std::vector<pipeline::FrameSpan> roll_base_frames(const RollSession& roll, uint32_t width);

// Whether a base read while the scan still adds columns may be taken: at
// least two of its gaps, and more than half of them, read as that base. A
// detection that splits frames the film does not split (half frames found
// on full frames) puts some gaps inside pictures; on the few gaps of a
// roll's start these can be as many as the true ones, or the only one, and
// their median is then no film's base.
bool growing_roll_base_confirmed(const legacy::RollBase& base);

// The job body: the film base of the frames' gaps no wider than
// `widest_gap`; none when no gap is usable or the file cannot be read
// (logged), and, on a `growing` roll, when the base is not confirmed.
std::optional<legacy::RollBase> writer_job_thread(const pipeline::ScanFile& scan,
                                                  const std::vector<pipeline::FrameSpan>& frames, uint32_t width,
                                                  uint32_t widest_gap, bool growing);

// The widest gap measured on the roll: while a scan still adds columns, the
// widest a settled gap can be (widest_settled_gap), else any.
uint32_t roll_base_widest_gap(const RollSession& roll);

// Stores a measured base: the roll's base, the film-base check and the
// record's `roll_base`; renews the frames' automatic levels, recomputes
// every frame's levels when the base or the roll calibration moved, and
// saves the roll.
void take_roll_base(RollSession& roll, const legacy::RollBase& base);

// The roll's measurement job and its last film-base check. They are kept
// beside the roll, under the identity of its shared width counter, which
// is made with the roll and outlives it only while a thread still reads the
// width: once the roll is closed its entry goes, and with it the job's
// receiver, so a late result reaches no other roll. Interface thread only.
struct RollBaseSlot {
  GuiJob<std::optional<legacy::RollBase>> job;
  std::optional<FilmBaseCheck> check;  // none for slide films
};
RollBaseSlot& roll_base_slot(const RollSession& roll);

// A roll opened from its record takes the film base the record holds, as
// measured for the frames it lists, so that its frames' levels need not
// wait for the gaps to be measured again: a finite stored base becomes the
// roll's base and its film-base check (the record keeps no clipped
// fractions: only a median of 253.5 or more counts as clipped), and the
// present frames count as measured. Without one, nothing changes and the
// next update measures it.
void adopt_stored_roll_base(RollSession& roll);

// One update: takes the running job's result when it has come; with no job
// running, starts one when the frames below the scanned width changed.
void keep_roll_base(RollSession& roll, const RepaintHandle& repaint);

// The same measurement made now, on this thread, when the frames changed
// since the last one (the exit after "Quit anyway" cannot wait for a job).
void measure_roll_base_now(RollSession& roll);

// No roll base is being measured or still due for the present frames.
bool roll_base_settled(const RollSession& roll);

}  // namespace ostrel::gui
