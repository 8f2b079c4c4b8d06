#include "roll_model/frame_window.h"

#include "pipeline/roll/frame_detection.h"
#include "pipeline/roll/frame_span.h"
#include "roll_model/frame_lookup.h"
#include "roll_model/frame_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// A whole frame's span is a frame length about its centre, each end on
// the nearest column (on whole columns of detection's working level in
// records made before edges were placed between them): within that much.
constexpr float span_rounding = static_cast<float>(1u << pipeline::DETECTION_LEVEL);

// The end of a finished roll's film lies short of the roll's end by the
// unlit rest of its last strip, and detection leaves a few columns before
// that out too: the span of the frame that end cuts stops up to a strip and
// those columns before the roll's end.
constexpr uint64_t film_end_slack =
    pipeline::TILE_SIZE + (uint64_t{pipeline::DETECTION_END_SPILL} << pipeline::DETECTION_LEVEL);

}  // namespace

float frame_picture_width(const pipeline::FrameSpan& frame, float frame_length, uint32_t roll_end, bool end_final) {
  if (!end_final || frame.x_end <= frame.x_start) return frame_length;
  const float own = static_cast<float>(frame.x_end - frame.x_start);
  const float middle = (static_cast<float>(frame.x_start) + static_cast<float>(frame.x_end)) / 2.0f;
  // Cut by the end: its span, shorter than a frame by more than detection's
  // rounding, has its centre in its middle and reaches the roll's film end.
  if (!(own < frame_length - span_rounding) || !(std::fabs(middle - frame.center_x) <= 0.5f)) return frame_length;
  if (uint64_t{frame.x_end} + film_end_slack < roll_end) return frame_length;
  return own;
}

float frame_window_width(uint32_t w, uint32_t h, uint32_t height) {
  return pipeline::nominal_frame_length(w, h, height);
}

bool move_frame_windows(RollModel& roll, int dx, int dy, bool follow_turns, uint32_t columns_written) {
  if (!follow_turns && dx == 0) return false;
  bool moved = false;
  const int64_t last = columns_written != 0 ? int64_t{columns_written} : int64_t{UINT32_MAX};
  const auto within_roll = [last](int64_t x) { return static_cast<uint32_t>(std::clamp<int64_t>(x, 0, last)); };
  for (const uint32_t g : frames_to_orient(roll)) {
    const int step = follow_turns ? roll_step(frame_orientation_code(roll, g), dx, dy) : dx;
    if (step == 0) continue;
    pipeline::FrameSpan* it = find_frame(roll.frames, g);
    if (it == nullptr) continue;
    const auto shift = static_cast<int64_t>(step) * static_cast<int64_t>(frame_window_step);
    it->center_x += static_cast<float>(shift);
    // The span moves with the window, as a drag moves it: what the roll
    // keeps of a frame (a trim, its margins) is read from the span, so a
    // span left behind would lose the columns the window was moved onto.
    it->x_start = within_roll(int64_t{it->x_start} + shift);
    it->x_end = std::max(it->x_start, within_roll(int64_t{it->x_end} + shift));
    it->fixed = true;
    roll.orientation_results.erase(g);
    roll.orientation_crop_hashes.erase(g);
    roll.changes.outdated_pictures.insert(g);
    moved = true;
  }
  if (moved) roll.frames_changed = true;
  return moved;
}

std::vector<size_t> frame_heal_spot_indices(const RollModel& roll, uint32_t frame) {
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

std::vector<Spot> spots_for_frame(const RollModel& roll, uint32_t frame) {
  std::vector<Spot> spots;
  for (size_t i : frame_heal_spot_indices(roll, frame)) spots.push_back(roll.session.heal_spots[i]);
  return spots;
}

std::vector<Spot> spots_on_for_frame(const RollModel& roll, uint32_t frame) {
  std::vector<Spot> spots = spots_for_frame(roll, frame);
  std::erase_if(spots, [](const Spot& s) { return s.off; });
  return spots;
}

}  // namespace ostrel::gui
