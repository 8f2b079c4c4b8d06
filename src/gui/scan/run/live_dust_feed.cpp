#include "gui/scan/run/live_dust_feed.h"

#include "gui/dust/column_windows.h"
#include "gui/roll/preview_params.h"
#include "gui/scan/run/scan_detection.h"
#include "roll_model/detected_frames.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr uint32_t tile = pipeline::TILE_SIZE;

}  // namespace

DustFeedPlan plan_dust_feed(const RollSession& roll, uint32_t fed_to, bool final) {
  DustFeedPlan plan;
  plan.fed_to = fed_to;
  const uint32_t frontier = roll.roll_length->load();
  const double pitch = roll.frame_length_px;
  const double half = pitch * 0.5;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    const double centre = f.center_x;
    const pipeline::ColumnSpan tiles = frame_tile_columns(centre, half, frontier);
    const uint32_t right = tiles.end;
    if (right <= plan.fed_to) continue;
    const bool complete = static_cast<double>(frontier) >= centre + half;
    const bool without_levels = !roll.frame_levels.contains(f.number) || roll.levels_pending.contains(f.number);
    if (without_levels) {
      // Later frames wait for this one while the scan runs; in the last pass
      // a frame the roll's end cut short is passed over.
      if (final && !complete) continue;
      return plan;
    }
    const uint32_t left = tiles.start;
    if (!final) {
      // Frames near the roll's end may still move with the next detection;
      // a frame placed by hand will not.
      if (!frame_place_settled(f, frontier, roll.frame_length_px)) return plan;
    }
    const uint32_t start = std::max(plan.fed_to, left);
    // Remnants shorter than two tiles are marked fed without a job.
    if (right > start && right - start > 2 * tile - 1)
      plan.jobs.push_back(defects::DustJob{start, right, frame_preview_params(roll, f.number)});
    plan.fed_to = right;
  }
  plan.whole_list = true;
  return plan;
}

bool final_dust_pass(const ScanSlot& slot, const RollSession& roll) {
  return !slot.active_scan && slot.finalised && !roll.final_detection_due && !roll.detection_job &&
         !roll.frame_detection_running->load();
}

void finish_live_dust_detection(ScanSlot& slot) { end_scan_detection(slot); }

void feed_live_dust(ScanSlot& slot, const RollSession* roll) {
  if (!slot.dust_jobs) return;
  if (roll == nullptr) {
    if (!slot.active_scan && slot.finalised) finish_live_dust_detection(slot);
    return;
  }
  const bool final = final_dust_pass(slot, *roll);
  if (roll->roll_length->load() == 0) {
    if (final) finish_live_dust_detection(slot);
    return;
  }
  // Levels come from the roll's frame processor; when it could not start,
  // a frame waiting for them would hold the feed open for ever.
  if (final && roll->frame_processor_failed) {
    finish_live_dust_detection(slot);
    return;
  }
  DustFeedPlan plan = plan_dust_feed(*roll, slot.dust_fed_to, final);
  slot.dust_fed_to = plan.fed_to;
  for (defects::DustJob& job : plan.jobs) {
    slot.dust_tiles_fed += (job.end - job.start) / tile;
    (void)slot.dust_jobs->send(std::move(job));  // a worker that has gone is not an error here
  }
  if (final && plan.whole_list) finish_live_dust_detection(slot);
}

}  // namespace ostrel::gui
