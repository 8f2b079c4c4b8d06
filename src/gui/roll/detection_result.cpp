#include "gui/roll/detection_result.h"

#include "base/log.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_list_replace_steps.h"
#include "gui/roll/frame_redetection.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::gui {
namespace {

uint32_t roll_height(const RollSession& roll) { return roll.scan ? roll.scan->layout->height() : 0; }

// True when the result settled the roll on another aspect: the detection is
// then discarded and the one started for the new aspect brings the frames.
bool settle_auto_aspect(RollSession& roll, const pipeline::FrameDetectResult& found, const RepaintHandle& repaint) {
  if (!found.auto_aspect_found || !roll.aspect_auto || roll.aspect_auto_settled) return false;
  roll.aspect_auto_settled = true;
  const auto [w, h] = aspect_for_frame_length(found.auto_frame_length, roll_height(roll));
  if (w == roll.aspect_w && h == roll.aspect_h) return false;
  OSTREL_INFO("ostrel", "[session] the film's frames measure {}:{}; finding them again at that aspect", w, h);
  if (auto saved = apply_frame_aspect_ratio(roll, w, h); !saved.ok())
    OSTREL_WARN("ostrel", "[session] the new aspect could not be saved: {}", saved.error().chain());
  start_frame_redetection(roll, repaint, true);
  return true;
}

}  // namespace

void apply_detection_result(RollSession& roll, DetectionResult result, const RepaintHandle& repaint) {
  if (result.ok() && settle_auto_aspect(roll, result.value(), repaint)) return;
  if (!result.ok()) {
    OSTREL_WARN("ostrel", "frame detection failed: {}", result.error().message);
    roll.redetect_error = result.error().message;
    roll.redetect_asked = false;
    return;
  }
  pipeline::FrameDetectResult found = std::move(result).value();
  roll.last_detection_frontier = static_cast<int32_t>(std::min<uint32_t>(found.frontier, INT32_MAX));
  // The frames on the list were placed by the detection applied before;
  // frames no detection of this run placed (read from the record) count as
  // placed at this one's frontier.
  const uint32_t placed_at =
      roll.detected_frontier == 0 ? found.frontier : std::min(roll.detected_frontier, found.frontier);
  roll.detected_frontier = found.frontier;
  drop_deleted_frames(found.frames, roll.session.deleted_frames, roll.frame_length_px);

  const bool replace = std::exchange(roll.redetect_replace, false);
  const bool keep_fixed = std::exchange(roll.redetect_keep_fixed, false);
  Result<void> saved;
  if (replace || keep_fixed) {
    saved = replace_frame_list(roll, std::move(found.frames), !replace);
    if (!replace) {
      recompute_all_frame_levels(roll);
      if (any_frame_own_calibration(roll)) roll.analysis_stale = true;
      // The list was written before the levels followed it: handed to the
      // writer again, the record holds the levels the frames are shown
      // with, and the next start opens them so, not with the levels of
      // their windows before. A failed write is kept on the roll.
      queue_roll_save(roll);
    }
  } else {
    roll.frames = merged_frame_list(roll.frames, found.frames, roll.frame_length_px, placed_at, roll.next_frame_number);
    if (found.frames.empty())
      OSTREL_INFO("ostrel", "[session] the detection found no frames; kept {} frame{} placed by hand or settled",
                  roll.frames.size(), roll.frames.size() == 1 ? "" : "s");
    keep_selection_on_list(roll);
    roll.redetect_error.reset();
    saved = save_roll_session(roll);
  }
  roll.frames_changed = true;
  if (std::exchange(roll.redetect_asked, false)) roll.redetect_note = found_frames_text(roll.frames);
  if (!saved.ok()) OSTREL_WARN("ostrel", "the frames found could not be saved: {}", saved.error().chain());
  // The whole roll was looked at and its frames are on disk: a recovery's
  // frames are found.
  if (keep_fixed && saved.ok()) forget_frames_due(roll.folder);
}

bool take_detection_result(RollSession& roll, const RepaintHandle& repaint) {
  bool taken = false;
  if (roll.detection_job) {
    auto outcome = roll.detection_job->try_recv();
    if (auto* result = std::get_if<DetectionResult>(&outcome)) {
      DetectionResult taken_result = std::move(*result);
      roll.detection_job.reset();
      apply_detection_result(roll, std::move(taken_result), repaint);
      taken = true;
    }
  }
  if ((roll.redetect_replace || roll.redetect_keep_fixed) && !roll.detection_job && !roll.final_detection_due)
    start_frame_redetection(roll, repaint, true);
  return taken;
}

}  // namespace ostrel::gui
