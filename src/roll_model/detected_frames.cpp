/*
 * Turns a detector's answer into changes of a roll's frame list, holding no state between calls:
 * the caller owns the lists and the number counter. merge_tail_threshold splits a roll into a part
 * that stands and a tail that is placed again; frame_place_settled and merged_frame_list both draw
 * their line there. merged_frame_list lets detected frames replace the tail, passing old numbers
 * on through take_tail_number before it draws new ones from the counter.
 */
#include "roll_model/detected_frames.h"

#include "legacy/frame_order.h"
#include "roll_model/frame_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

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
  // Taken out of the list so that a second detected frame cannot receive the same number.
  tail_frames.erase(nearest);
  return number;
}

}  // namespace

void drop_deleted_frames(std::vector<pipeline::FrameSpan>& detected, const std::vector<float>& deleted,
                         float frame_length) {
  const float half = frame_length * 0.5f;
  std::erase_if(detected, [&](const pipeline::FrameSpan& f) {
    return std::any_of(deleted.begin(), deleted.end(), [&](float d) { return std::fabs(f.center_x - d) < half; });
  });
}

std::pair<uint32_t, uint32_t> aspect_for_frame_length(float frame_length, uint32_t height) {
  constexpr std::array<std::pair<uint32_t, uint32_t>, 4> candidates{{{3, 4}, {3, 2}, {2, 1}, {65, 24}}};
  // The floats must match exactly; a length one rounding step off falls through to 3:2.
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
  // The lead passes 2000 only for lengths above about 6667. With length 1000 and frontier 10000
  // the threshold is 10000 - (2000 + 500 + 2000) = 5500. A NaN length still makes the result NaN
  // through the other terms, so no centre compares below it.
  const double margin = std::isnan(lead) ? 2000.0 : std::max(2000.0, lead);
  return static_cast<double>(frontier) - (margin + 0.5 * p + 2.0 * p);
}

bool frame_place_settled(const pipeline::FrameSpan& frame, uint32_t frontier, float frame_length) {
  const double centre = frame.center_x;
  const bool complete = static_cast<double>(frontier) >= centre + 0.5 * static_cast<double>(frame_length);
  if (!complete) return false;
  return frame.fixed || centre < merge_tail_threshold(frontier, frame_length);
}

std::vector<pipeline::FrameSpan> settled_leading_frames(const std::vector<pipeline::FrameSpan>& frames,
                                                        uint32_t frontier, float frame_length) {
  std::vector<pipeline::FrameSpan> settled;
  for (const pipeline::FrameSpan& f : legacy::frames_by_position(frames)) {
    if (f.number == 0) continue;
    // Stops at the first unsettled frame even if a later one placed by hand is settled; an
    // unnumbered frame is passed over without ending the run.
    if (!frame_place_settled(f, frontier, frame_length)) break;
    settled.push_back(f);
  }
  return settled;
}

uint32_t widest_settled_gap(float frame_length) {
  // Written as a negation so that NaN also gives 0.
  if (!(frame_length > 0.0f)) return 0;
  const double widest = static_cast<double>(frame_length) * 35.0 / 100.0;
  // Compared before the cast, because converting a double beyond the range of uint32_t is
  // undefined.
  return widest >= static_cast<double>(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                             : static_cast<uint32_t>(widest);
}

std::vector<pipeline::FrameSpan> merged_frame_list(const std::vector<pipeline::FrameSpan>& frames,
                                                   const std::vector<pipeline::FrameSpan>& detected, float frame_length,
                                                   uint32_t kept_frontier, uint32_t& next_frame_number) {
  const double tail = merge_tail_threshold(kept_frontier, frame_length);
  std::vector<pipeline::FrameSpan> merged, tail_frames;
  for (const pipeline::FrameSpan& f : frames)
    (f.fixed || static_cast<double>(f.center_x) < tail ? merged : tail_frames).push_back(f);
  const float room = 0.8f * frame_length;
  // With length 1000, a threshold of 5500 and current frames 5 at 5000 and 6 at 6000, detections
  // at 5100, 6050 and 7100 go three ways: the first is crowded by frame 5, the second takes number
  // 6, the third gets a new number.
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
  // Sorted before numbering, so that new numbers rise along the roll whatever order the detections
  // came in.
  std::stable_sort(merged.begin(), merged.end(), by_centre);
  for (pipeline::FrameSpan& f : merged)
    if (f.number == 0) f.number = next_frame_number++;
  return merged;
}

}  // namespace ostrel::gui
