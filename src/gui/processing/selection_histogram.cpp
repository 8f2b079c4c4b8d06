/*
 * Turns the stored analyses of the selected frames into smoothed red, green, blue and sum curves
 * and paints them. draw_histogram takes the roll's cache slot and hands it to
 * cached_selection_histogram, which checks the kept key against the roll and counts, smooths and
 * scales again when they differ. Counting, key making and key checking all walk the frames through
 * each_counted_frame, so they agree on the frames and their order. An input newly read while
 * counting must also enter the key and its check, or an outdated plot stays on screen.
 */
#include "gui/processing/selection_histogram.h"

#include "gui/processing/display_curve.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/preview_params.h"
#include "legacy/pixel_render_reference.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace ostrel::gui {
namespace {

using Accumulator = std::array<std::array<float, 256>, 3>;

// Nearest whole count, halves away from zero, saturating at 2^32 - 1.
uint32_t whole_count(float v) {
  // A double holds 4294967295 exactly, where a float would round it to 2^32, so the limit is
  // tested in double.
  const double r = std::round(static_cast<double>(v));
  // Written as a negated test so that NaN gives 0 too, along with zero and negative sums.
  if (!(r > 0.0)) return 0;
  // The limit is tested before the cast because converting a double too large for uint32_t is
  // undefined.
  return r >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(r);
}

// Raw bins 0 to 15 land in displayed bin 0 and raw bin 4095 in bin 255, so histogram_bins must not
// exceed 4096.
void add_raw(Accumulator& acc, const legacy::ChannelHistograms& h) {
  for (size_t c = 0; c < 3; ++c)
    for (size_t k = 0; k < legacy::histogram_bins; ++k) acc[c][k / 16] += static_cast<float>(h[c][k]);
}

// The levels are worked out once per frame and serve all three colours. Colour c reads levels
// entry c + 1, so red (c = 0) takes entry 1, and the master levels go in with each.
void add_levels_look(Accumulator& acc, const RollSession& roll, uint32_t frame, const legacy::ChannelHistograms& h) {
  const legacy::FrameLevels levels = effective_frame_levels(roll, frame);
  const uint8_t process = roll_process(roll);
  std::array<float, 256> shown{};
  for (size_t c = 0; c < 3; ++c) {
    tone_curve_samples(shown, h[c], levels.channels[c + 1], levels.master(), process);
    for (size_t k = 0; k < 256; ++k) acc[c][k] += shown[k];
  }
}

// The frame's cells as the Legacy look shows them, one 8-bit pixel each.
void add_legacy_look(Accumulator& acc, const legacy::PreviewParams& params, const legacy::CellGrid& grid) {
  for (const legacy::Triple& cell : grid.cells) {
    const legacy::Rgb shown =
        legacy::legacy_render_pixel(params, cell[0] / 255.0f, cell[1] / 255.0f, cell[2] / 255.0f, false);
    for (size_t c = 0; c < 3; ++c) {
      // Clamping first keeps the index within 0 to 255: a value of 1.2 gives 306 and is held at
      // 255, while 0.5 gives 127.5 and lands in bin 128.
      const float v = std::round(std::clamp(shown[c] * 255.0f, 0.0f, 255.0f));
      acc[c][static_cast<size_t>(v)] += 1.0f;
    }
  }
}

// Calls `visit(span, analysis)` for every frame the histogram counts: the
// selected frames with an analysis, in roll order.
template <class Visit>
void each_counted_frame(const RollSession& roll, Visit&& visit) {
  if (roll.frames.empty() || roll.selected.empty()) return;
  // Walking the roll's list rather than the selection gives roll order and passes over selected
  // numbers that are no longer on the list.
  for (const pipeline::FrameSpan& span : roll.frames) {
    if (roll.selected.count(span.number) == 0) continue;
    const auto analysis = roll.frame_analysis.find(span.number);
    if (analysis != roll.frame_analysis.end()) visit(span, analysis->second);
  }
}

RollHistogramInputs roll_histogram_inputs(const RollSession& roll) {
  RollHistogramInputs in;
  in.invert = roll.invert;
  in.process = roll_process(roll);
  in.render_process = roll_process(roll);
  in.base_level = roll.session.scan.base_level;
  in.pedestal = roll.session.scan.pedestal;
  in.roll_base = roll.roll_base;
  in.roll_calibration = roll.roll_calibration;
  // A field added to the solution must be added to the key as well.
  static_assert(sizeof(AutoLevelsSolution) == 2 * sizeof(legacy::Triple) + 3 * sizeof(float) + alignof(float),
                "every field of the solution is part of the key");
  in.solutions.reserve(roll.autolevel_solutions.size());
  for (const auto& [n, s] : roll.autolevel_solutions)
    in.solutions.push_back({n, s.black, s.crossover, s.confidence, s.anchor, s.range, s.shared});
  return in;
}

}  // namespace

// Sums stay fractional until all frames are in and are rounded once at the end: three frames
// adding 0.4 to a bin give 1.2 and count as 1, where rounding per frame would give 0.
std::array<std::array<uint32_t, 256>, 3> selected_frames_counts(const RollSession& roll) {
  Accumulator acc{};
  each_counted_frame(roll, [&](const pipeline::FrameSpan& span, const FrameAnalysis& a) {
    if (!roll.invert) return add_raw(acc, a.histograms.unpack());
    // With the frame's own correction, and the Legacy half when it takes that look.
    const legacy::PreviewParams params = frame_preview_params(roll, span.number);
    // The raw counts feed the levels curve; the Legacy look works from the grid instead, so a
    // Legacy frame without a grid adds nothing.
    if (params.legacy.hd_on == legacy::hd_no_legacy) add_levels_look(acc, roll, span.number, a.histograms.unpack());
    else if (a.grid) add_legacy_look(acc, params, *a.grid);
  });
  std::array<std::array<uint32_t, 256>, 3> counts{};
  for (size_t c = 0; c < 3; ++c)
    for (size_t k = 0; k < 256; ++k) counts[c][k] = whole_count(acc[c][k]);
  return counts;
}

std::array<float, 256> smooth_histogram(const std::array<uint32_t, 256>& bins) {
  // Built on the first call and reused. The divisor 18 is twice sigma squared for sigma 3, and
  // entry l + 9 holds the weight for distance l.
  static const std::array<float, 19> weights = [] {
    std::array<float, 19> w{};
    for (int l = -9; l <= 9; ++l) w[static_cast<size_t>(l + 9)] = std::exp(-static_cast<float>(l * l) / 18.0f);
    return w;
  }();
  std::array<float, 256> out{};
  for (int k = 0; k < 256; ++k) {
    float sum = 0.0f;
    float norm = 0.0f;
    // The limits keep k + l within 0 to 255: at k = 2, l runs from -2 to 9.
    for (int l = std::max(-9, -k); l <= std::min(9, 255 - k); ++l) {
      const float w = weights[static_cast<size_t>(l + 9)];
      sum += static_cast<float>(bins[static_cast<size_t>(k + l)]) * w;
      norm += w;
    }
    // Dividing by the weights actually used keeps a flat histogram flat right up to both ends. The
    // centre weight is 1 and always included, so norm is never zero.
    out[static_cast<size_t>(k)] = sum / norm;
  }
  return out;
}

SelectionHistogram selection_histogram(const RollSession& roll) {
  SelectionHistogram h;
  const auto counts = selected_frames_counts(roll);
  for (size_t c = 0; c < 3; ++c) h.channels[c] = smooth_histogram(counts[c]);
  float top = 0.0f;
  for (size_t k = 0; k < 256; ++k) {
    h.sum[k] = h.channels[0][k] + h.channels[1][k] + h.channels[2][k];
    top = std::max(top, h.sum[k]);
  }
  // With nothing counted the top is 0; a scale of 1 then keeps the plot from dividing by zero. No
  // channel rises above the sum, so one scale fits all four curves.
  h.scale = std::max(top, 1.0f);
  return h;
}

SelectionHistogramKey selection_histogram_key(const RollSession& roll) {
  SelectionHistogramKey key{roll_histogram_inputs(roll), {}};
  each_counted_frame(roll, [&](const pipeline::FrameSpan& span, const FrameAnalysis& a) {
    key.frames.push_back({span.number, a.centre, a.histograms, a.grid, frame_preview_params(roll, span.number)});
  });
  return key;
}

bool selection_histogram_key_holds(const SelectionHistogramKey& key, const RollSession& roll) {
  // Compares the roll-wide part first, so a change there skips the walk over the frames.
  if (!(key.roll == roll_histogram_inputs(roll))) return false;
  size_t next = 0;
  bool same = true;
  each_counted_frame(roll, [&](const pipeline::FrameSpan& span, const FrameAnalysis& a) {
    // The walk cannot be stopped from in here, so after the first difference the remaining visits
    // do nothing.
    if (!same) return;
    if (next == key.frames.size()) {
      same = false;
      return;
    }
    const SelectedFrameInputs& kept = key.frames[next++];
    // The preview parameters are compared last because they must be made anew for the frame; an
    // earlier mismatch avoids that work.
    same = kept.number == span.number && kept.centre == a.centre && kept.histograms == a.histograms &&
           kept.grid == a.grid && kept.params == frame_preview_params(roll, span.number);
  });
  // Catches frames gone from the end: a key of three frames against a roll that now counts the
  // first two stops at next = 2.
  return same && next == key.frames.size();
}

// The reference returned points into the cache, so it shows new contents after a later refresh and
// must not outlive the cache.
const SelectionHistogram& cached_selection_histogram(const RollSession& roll, SelectionHistogramCache& cache,
                                                     bool* made) {
  const bool fresh = !cache.key || !selection_histogram_key_holds(*cache.key, roll);
  if (fresh) {
    cache.histogram = selection_histogram(roll);
    cache.key = selection_histogram_key(roll);
  }
  if (made != nullptr) *made = fresh;
  return cache.histogram;
}

SelectionHistogramCache& selection_histogram_slot(const RollSession& roll) {
  // Keyed by the roll's own width counter, made with the roll: a closed
  // roll's entry goes at the next look-up.
  using Key = std::weak_ptr<std::atomic<uint32_t>>;
  // owner_less orders by control block, so an entry keeps its place in the map even after its roll
  // is gone, and the weak key does not keep the counter alive. The map has no lock, so calls must
  // not overlap on different threads.
  static std::map<Key, SelectionHistogramCache, std::owner_less<Key>> slots;
  std::erase_if(slots, [](const auto& entry) { return entry.first.expired(); });
  return slots[Key(roll.roll_length)];
}

void draw_histogram(const RollSession& roll) {
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = w / 3.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves the plot's space in the layout, since drawing through the draw list does not move the
  // cursor.
  ImGui::Dummy(ImVec2(w, h));
  if (w <= 0.0f) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float bottom = at.y + h;
  draw->AddRectFilled(at, ImVec2(at.x + w, bottom), IM_COL32(18, 18, 18, 255), 2.0f);
  for (const float f : {0.25f, 0.5f, 0.75f})
    draw->AddLine(ImVec2(at.x + f * w, at.y), ImVec2(at.x + f * w, bottom), IM_COL32(32, 32, 32, 255), 1.0f);
  // Without a scan the background and the quarter lines are all that is shown.
  if (!roll.scan) return;

  const SelectionHistogram& hist = cached_selection_histogram(roll, selection_histogram_slot(roll));
  // Puts bin k at the middle of its column: at a width of 512, bin 0 lies 1 pixel from the left
  // edge and bin 255 at 511. Screen y grows downwards, so heights are taken off the bottom, and a
  // value equal to the scale touches the top.
  const auto point = [&](const std::array<float, 256>& curve, size_t k) {
    return ImVec2(at.x + (static_cast<float>(k) + 0.5f) * w / 256.0f, bottom - curve[k] / hist.scale * h);
  };
  const std::array<ImU32, 3> fills = {IM_COL32(225, 90, 90, 64), IM_COL32(90, 210, 90, 64), IM_COL32(95, 110, 230, 64)};
  const std::array<ImU32, 3> lines = {IM_COL32(235, 110, 110, 255), IM_COL32(110, 225, 110, 255),
                                      IM_COL32(125, 145, 240, 255)};
  std::array<ImVec2, 256> points{};
  for (size_t c = 0; c < 3; ++c) {
    for (size_t k = 0; k < 256; ++k) points[k] = point(hist.channels[c], k);
    // The area under a curve is generally not convex, so it is filled as one narrow quad per pair
    // of neighbouring bins. The low alpha lets overlapping colours show through.
    for (size_t k = 1; k < 256; ++k)
      draw->AddQuadFilled(points[k - 1], points[k], ImVec2(points[k].x, bottom), ImVec2(points[k - 1].x, bottom),
                          fills[c]);
    draw->AddPolyline(points.data(), 256, lines[c], 0, 1.2f);
  }
  // Drawn last so that the sum's line lies over the coloured curves.
  for (size_t k = 0; k < 256; ++k) points[k] = point(hist.sum, k);
  draw->AddPolyline(points.data(), 256, IM_COL32(235, 235, 235, 255), 0, 1.3f);
}

}  // namespace ostrel::gui
