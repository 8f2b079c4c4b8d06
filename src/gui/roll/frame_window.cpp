#include "gui/roll/frame_window.h"

#include "roll_model/frame_lookup.h"
#include "gui/roll/frame_orientation.h"
#include "gui/roll/roll_record.h"
#include "pipeline/roll/frame_span.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel::gui {
namespace {

// The roll axis step of a screen arrow on a frame shown under `code`.
int roll_step(uint8_t code, int dx, int dy) {
  constexpr std::array<int, 4> along_x{1, 0, -1, 0};
  constexpr std::array<int, 4> along_y{0, 1, 0, -1};
  int c = along_x[code & 3];
  int s = along_y[code & 3];
  if ((code & 4) != 0) c = -c;
  if ((code & 8) != 0) s = -s;
  return dx * c + dy * s;
}

}  // namespace

float frame_window_width(uint32_t w, uint32_t h, uint32_t height) {
  return pipeline::nominal_frame_length(w, h, height);
}

Result<void> shift_frame_window(RollSession& roll, int dx, int dy, bool follow_turns) {
  std::vector<uint32_t> targets;
  if (roll.opened_frame) {
    targets.push_back(*roll.opened_frame);
  } else {
    for (const pipeline::FrameSpan& f : roll.frames)
      if (roll.selected.count(f.number) != 0) targets.push_back(f.number);
  }
  if (!follow_turns && dx == 0) return {};
  bool moved = false;
  for (const uint32_t g : targets) {
    const int step = follow_turns ? roll_step(frame_orientation_code(roll, g), dx, dy) : dx;
    if (step == 0) continue;
    pipeline::FrameSpan* it = find_frame(roll.frames, g);
    if (it == nullptr) continue;
    it->center_x += static_cast<float>(step) * frame_window_step;
    it->fixed = true;
    roll.orientation_results.erase(g);
    roll.orientation_crop_hashes.erase(g);
    invalidate_frame_preview(roll, g);
    moved = true;
  }
  if (!moved) return {};
  roll.frames_changed = true;
  return save_roll_session(roll);
}

Result<void> apply_frame_aspect_ratio(RollSession& roll, uint32_t w, uint32_t h) {
  if (roll.aspect_w == w && roll.aspect_h == h) return {};
  roll.aspect_w = w;
  roll.aspect_h = h;
  if (roll.scan) roll.frame_length_px = frame_window_width(w, h, roll.scan->layout->height());
  roll.frame_analysis.clear();
  roll.autolevel_inputs.clear();
  roll.defect_counts.clear();
  roll.infrared_refused.clear();
  roll.frame_pictures.clear();
  Result<void> saved = save_roll_session(roll);
  // The file just written still lists them; the next save writes none.
  roll.session.deleted_frames.clear();
  // A detection still under way looks for frames of the old length: its
  // answer is not awaited, and the one at this aspect starts once its
  // thread has ended.
  roll.detection_job.reset();
  roll.redetect_replace = true;
  roll.last_detection_frontier = 0;
  return saved;
}

std::vector<size_t> frame_heal_spot_indices(const RollSession& roll, uint32_t frame) {
  std::vector<size_t> found;
  const pipeline::FrameSpan* it = find_frame(roll.frames, frame);
  if (it == nullptr) return found;
  const double c = it->center_x;
  const double half = static_cast<double>(roll.frame_length_px) * 0.5;
  // A frame at the roll's start may reach before its first column; nothing
  // there can be healed, so the window starts at column 0.
  const double left = std::max(c - half, 0.0);
  const double right = c + half;
  const std::vector<Spot>& spots = roll.session.heal_spots;
  for (size_t i = 0; i < spots.size(); ++i) {
    const double x = spots[i].x;
    const double r = spots[i].r;
    if (x + r > left && x - r < right) found.push_back(i);
  }
  return found;
}

std::vector<Spot> spots_for_frame(const RollSession& roll, uint32_t frame) {
  std::vector<Spot> spots;
  for (size_t i : frame_heal_spot_indices(roll, frame)) spots.push_back(roll.session.heal_spots[i]);
  return spots;
}

}  // namespace ostrel::gui
