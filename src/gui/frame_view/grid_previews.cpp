#include "gui/frame_view/grid_previews.h"

#include "base/hash.h"
#include "gui/frame_view/grid_picture_cache.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_levels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace ostrel::gui {
namespace {

void put_le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint64_t render_inputs_hash(const pipeline::FrameSpan& span, float frame_length) {
  std::array<uint8_t, 16> bytes{};
  put_le32(bytes.data(), std::bit_cast<uint32_t>(span.center_x));
  put_le32(bytes.data() + 4, span.x_start);
  put_le32(bytes.data() + 8, span.x_end);
  put_le32(bytes.data() + 12, std::bit_cast<uint32_t>(frame_length));
  return siphash13(bytes);
}

bool grid_frame_complete(const pipeline::FrameSpan& span, float shown_width, uint32_t scanned_width, bool end_final) {
  if (span.number == 0) return false;
  if (span.center_x + shown_width / 2.0f <= static_cast<float>(scanned_width)) return true;
  // A frame the end cut by less than detection's rounding keeps a frame
  // length about its centre, a few columns past the end.
  return end_final && span.x_start < span.x_end && span.x_end <= scanned_width;
}

bool grid_pictures_to_come(const RollSession& roll) {
  if (!roll.grid_renders_waiting.empty()) return true;
  if (!roll.frame_processor) return false;  // nothing will come
  const uint32_t scanned = roll.roll_length->load();
  for (size_t i = 0; i < roll.frames.size(); ++i) {
    const pipeline::FrameSpan& f = roll.frames[i];
    if (grid_frame_complete(f, frame_picture_width(roll, f), scanned, !roll.scan_adds_columns) &&
        !frame_work(roll).frame_pictures.contains({f.number, false}) && grid_picture_due(roll, i))
      return true;
  }
  return false;
}

bool save_grid_changes(RollSession& roll) {
  if (roll.grid_changes_unsaved == 0) return false;
  if (roll.grid_changes_unsaved < grid_changes_per_save && grid_pictures_to_come(roll)) return false;
  queue_roll_save(roll);
  return true;
}

bool waits_for_levels_inputs(const RollSession& roll, uint32_t frame) {
  return (roll.levels_pending.contains(frame) || !roll.frame_levels.contains(frame)) &&
         !roll.frame_analysis.contains(frame);
}

std::optional<legacy::Triple> grid_levels_solve_base(const RollSession& roll, uint32_t frame, float centre) {
  if (!roll.roll_base) return std::nullopt;
  const std::array<float, 4> inputs{centre, (*roll.roll_base)[0], (*roll.roll_base)[1], (*roll.roll_base)[2]};
  const auto before = roll.autolevel_inputs.find(frame);
  if (before != roll.autolevel_inputs.end() && before->second == inputs) return std::nullopt;
  return solver_base(*roll.roll_base);
}

size_t send_grid_previews(RollSession& roll) {
  if (!roll.frame_processor) return 0;
  const uint32_t scanned = roll.roll_length->load();
  std::vector<frame_processor::FrameRenderRequest> requests;
  // A few requests on their way at a time: the processor's queue and its
  // finished pictures stay small however many frames the roll has, and the
  // rest follow as answers come.
  const size_t room = roll.grid_renders_waiting.size() < grid_renders_in_flight
                          ? grid_renders_in_flight - roll.grid_renders_waiting.size()
                          : 0;
  // The frames in sight first, then the others in list order.
  const size_t count = roll.frames.size();
  const size_t sight_end = std::min(roll.grid_in_sight.second, count);
  const size_t sight_first = std::min(roll.grid_in_sight.first, sight_end);
  for (size_t k = 0; k < count; ++k) {
    const size_t in_sight = sight_end - sight_first;
    const size_t i = k < in_sight ? sight_first + k : (k - in_sight < sight_first ? k - in_sight : k);
    const pipeline::FrameSpan& f = roll.frames[i];
    const float width = frame_picture_width(roll, f);
    if (!grid_frame_complete(f, width, scanned, !roll.scan_adds_columns)) continue;
    const uint32_t n = f.number;
    if (!roll.frame_levels.contains(n)) roll.levels_pending.insert(n);
    if (requests.size() >= room) continue;
    if (waits_for_levels_inputs(roll, n)) {
      // Its levels first: a picture rendered before them would be thrown
      // away as soon as they came, so it follows them.
      if (roll.grid_renders_waiting.contains(n)) continue;
      frame_processor::FrameRenderRequest request;
      request.level = grid_preview_level;
      request.frame = n;
      request.width = width;
      request.centre = f.center_x;
      request.levels_inputs_only = true;
      request.solve_base = grid_levels_solve_base(roll, n, f.center_x);
      requests.push_back(request);
      continue;
    }
    // A picture dropped by another screen (a new aspect, a reloaded file)
    // is asked for again once nothing is outstanding for the frame.
    const bool shown = frame_work(roll).frame_pictures.contains({n, false}) || roll.grid_renders_waiting.contains(n);
    // A picture dropped to keep their number bounded comes back when its
    // frame comes into sight; what it was made for (first levels, the
    // orientation) is kept meanwhile. Told apart before the render values
    // are made, so that an update makes them only for the pictures held
    // and those due, not for every frame of a long roll.
    if (!shown && !grid_picture_due(roll, i)) continue;
    const LastRenderInputs inputs{frame_preview_params(roll, n), f.center_x, width, frame_orientation_code(roll, n)};
    const auto last = grid_work(roll).last_render_inputs.find(n);
    const bool same = last != grid_work(roll).last_render_inputs.end() && last->second == inputs;
    if (same && shown) continue;
    if (last == grid_work(roll).last_render_inputs.end() || last->second.centre != f.center_x)
      roll.defect_counts.erase(n);
    grid_work(roll).last_render_inputs.insert_or_assign(n, inputs);
    frame_processor::FrameRenderRequest request;
    request.level = grid_preview_level;
    request.frame = n;
    request.width = width;
    request.centre = f.center_x;
    request.params = inputs.params;
    request.orientation = inputs.orientation;
    const auto seen = roll.orientation_crop_hashes.find(n);
    request.detect = seen == roll.orientation_crop_hashes.end() || seen->second != render_inputs_hash(f, width);
    request.solve_base = grid_levels_solve_base(roll, n, f.center_x);
    requests.push_back(request);
  }
  if (requests.empty()) return 0;
  std::vector<uint32_t> frames;
  frames.reserve(requests.size());
  for (const frame_processor::FrameRenderRequest& r : requests) frames.push_back(r.frame);
  // All at once: sent one by one, the processor could wake at the first and
  // serve it alone, the rest waiting for that batch to end.
  // A processor that has ended takes nothing more; the roll shows what it has.
  if (!roll.frame_processor->request_all(std::move(requests))) return 0;
  roll.grid_renders_waiting.insert(frames.begin(), frames.end());
  return frames.size();
}

}  // namespace ostrel::gui
