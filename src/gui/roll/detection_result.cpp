#include "gui/roll/detection_result.h"

#include "base/log.h"
#include "gui/processing/legacy_analysis_job.h"
#include "gui/roll/frame_levels.h"
#include "gui/roll/frame_list_replace.h"
#include "gui/roll/frame_redetection.h"
#include "gui/roll/frame_window.h"
#include "gui/roll/roll_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::gui {
namespace {

bool by_centre(const pipeline::FrameSpan& a, const pipeline::FrameSpan& b) { return a.center_x < b.center_x; }

// Frames the user deleted stay deleted: a detected frame strictly closer
// than half a frame length to a deleted centre is dropped.
void drop_deleted(std::vector<pipeline::FrameSpan>& detected, const std::vector<float>& deleted, float frame_length) {
  const float half = frame_length * 0.5f;
  std::erase_if(detected, [&](const pipeline::FrameSpan& f) {
    return std::any_of(deleted.begin(), deleted.end(), [&](float d) { return std::fabs(f.center_x - d) < half; });
  });
}

// The number of the tail frame nearest `centre` (strictly nearer than
// `within`; the earlier one on a tie), which is then taken; 0 when none.
uint32_t take_tail_number(std::vector<pipeline::FrameSpan>& tail_frames, float centre, float within) {
  auto nearest = tail_frames.end();
  float best = within;
  for (auto f = tail_frames.begin(); f != tail_frames.end(); ++f) {
    const float distance = std::fabs(f->center_x - centre);
    if (distance < best) {
      best = distance;
      nearest = f;
    }
  }
  if (nearest == tail_frames.end()) return 0;
  const uint32_t number = nearest->number;
  tail_frames.erase(nearest);
  return number;
}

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

std::pair<uint32_t, uint32_t> aspect_for_frame_length(float frame_length, uint32_t height) {
  constexpr std::array<std::pair<uint32_t, uint32_t>, 4> candidates{{{3, 4}, {3, 2}, {2, 1}, {65, 24}}};
  for (const auto& [w, h] : candidates)
    if (pipeline::nominal_frame_length(w, h, height) == frame_length) return {w, h};
  return {3, 2};
}

std::string found_frames_text(const std::vector<pipeline::FrameSpan>& frames) {
  const size_t n = frames.size();
  if (n == 0) return "Found no frames.";
  return n == 1 ? std::string("Found 1 frame.") : fmt::format("Found {} frames.", n);
}

double merge_tail_threshold(uint32_t frontier, float frame_length) {
  const double p = frame_length;
  const double lead = 0.3 * p;
  const double margin = std::isnan(lead) ? 2000.0 : std::max(2000.0, lead);
  return static_cast<double>(frontier) - (margin + 0.5 * p + 2.0 * p);
}

std::vector<pipeline::FrameSpan> merged_frame_list(const std::vector<pipeline::FrameSpan>& frames,
                                                   const std::vector<pipeline::FrameSpan>& detected, float frame_length,
                                                   uint32_t frontier, uint32_t& next_frame_number) {
  const double tail = merge_tail_threshold(frontier, frame_length);
  std::vector<pipeline::FrameSpan> merged, tail_frames;
  for (const pipeline::FrameSpan& f : frames)
    (f.fixed || static_cast<double>(f.center_x) < tail ? merged : tail_frames).push_back(f);
  const float room = 0.8f * frame_length;
  for (pipeline::FrameSpan d : detected) {
    const bool crowded = std::any_of(merged.begin(), merged.end(), [&](const pipeline::FrameSpan& m) {
      return !(std::fabs(m.center_x - d.center_x) > room);
    });
    if (crowded) continue;
    // The detector's new view of a tail frame is still that frame: it keeps
    // its number (and so its edits and its place in the selection), so that
    // the roll's numbers do not skip while it is scanned.
    if (d.number == 0) d.number = take_tail_number(tail_frames, d.center_x, 0.5f * frame_length);
    merged.push_back(d);
  }
  std::stable_sort(merged.begin(), merged.end(), by_centre);
  for (pipeline::FrameSpan& f : merged)
    if (f.number == 0) f.number = next_frame_number++;
  return merged;
}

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
  roll.detected_frontier = found.frontier;
  drop_deleted(found.frames, roll.session.deleted_frames, roll.frame_length_px);

  const bool replace = std::exchange(roll.redetect_replace, false);
  const bool keep_fixed = std::exchange(roll.redetect_keep_fixed, false);
  Result<void> saved;
  if (replace || keep_fixed) {
    saved = replace_frame_list(roll, std::move(found.frames), !replace);
    if (!replace) {
      recompute_all_frame_levels(roll);
      if (any_frame_own_calibration(roll)) roll.analysis_stale = true;
    }
  } else {
    roll.frames =
        merged_frame_list(roll.frames, found.frames, roll.frame_length_px, found.frontier, roll.next_frame_number);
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
