// The histogram of the selected frames on the Processing tab: red, green
// and blue of the pictures as they will look, and their sum, made from what
// the roll already holds per frame (its raw channel histograms and its cell
// grid), never from the scan's pixels. A frame's automatic levels are
// costly to make, so the window keeps the last histogram with everything it
// was made from and makes it again only when any of that changed.
#pragma once

#include "roll_model/packed_histograms.h"
#include "gui/roll/roll_session.h"
#include "legacy/render_params.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

struct SelectionHistogram {
  std::array<std::array<float, 256>, 3> channels{};  // smoothed R, G, B
  std::array<float, 256> sum{};                      // their sum
  float scale = 1.0f;                                // the sum's largest value, at least 1
};

// The three channels' whole counts (before smoothing) of the selected
// frames: 16 raw bins per displayed bin on a roll that is not inverted;
// the levels conversion's display curve, or the Legacy look of each cell of
// the frame's grid, on an inverted one. Frames without an analysis add
// nothing.
std::array<std::array<uint32_t, 256>, 3> selected_frames_counts(const RollSession& roll);

// A Gaussian of sigma 3 cut at 9 bins, renormalised where it meets an end.
std::array<float, 256> smooth_histogram(const std::array<uint32_t, 256>& bins);

// The counts smoothed, summed and scaled.
SelectionHistogram selection_histogram(const RollSession& roll);

// Everything the histogram is made from. A frame's automatic levels may
// take the roll base, the roll calibration and every frame's automatic-level
// solution, so all of them are part of it, not only the selected frames'.
struct SelectedFrameInputs {
  uint32_t number = 0;
  float centre = 0.0f;
  PackedHistograms histograms;
  std::optional<legacy::CellGrid> grid;
  legacy::PreviewParams params;  // the frame's render values (levels, correction, Legacy half)
  friend bool operator==(const SelectedFrameInputs&, const SelectedFrameInputs&) = default;
};
// An automatic-level solution as the key holds it: its fields, in order.
struct SolutionInputs {
  uint32_t frame = 0;
  legacy::Triple black{};
  legacy::Triple crossover{};
  float confidence = 0.0f;
  float anchor = 0.0f;
  float range = 0.0f;
  bool shared = false;
  friend bool operator==(const SolutionInputs&, const SolutionInputs&) = default;
};
// The roll-wide part.
struct RollHistogramInputs {
  bool invert = false;
  uint8_t process = 0;         // as the levels take it
  uint8_t render_process = 0;  // as the display curve takes it
  std::optional<float> base_level;
  float pedestal = 0.0f;
  std::optional<std::array<float, 3>> roll_base;
  std::optional<legacy::FrameLevels> roll_calibration;
  std::vector<SolutionInputs> solutions;  // every frame's, in number order
  friend bool operator==(const RollHistogramInputs&, const RollHistogramInputs&) = default;
};
struct SelectionHistogramKey {
  RollHistogramInputs roll;
  std::vector<SelectedFrameInputs> frames;  // the selected analysed frames, in roll order
  friend bool operator==(const SelectionHistogramKey&, const SelectionHistogramKey&) = default;
};
SelectionHistogramKey selection_histogram_key(const RollSession& roll);
// Whether the roll still holds what `key` says, compared where it lies
// (the frames' counts are not copied): equal to
// `key == selection_histogram_key(roll)`.
bool selection_histogram_key_holds(const SelectionHistogramKey& key, const RollSession& roll);

struct SelectionHistogramCache {
  std::optional<SelectionHistogramKey> key;
  SelectionHistogram histogram;
};

// The cached histogram while its key still holds; otherwise made afresh and
// kept. `made`, when given, says which it was.
const SelectionHistogram& cached_selection_histogram(const RollSession& roll, SelectionHistogramCache& cache,
                                                     bool* made = nullptr);

// The cache the window keeps beside each open roll; it goes with the roll.
SelectionHistogramCache& selection_histogram_slot(const RollSession& roll);

// Paints the plot as wide as the space left and a third as high, from the
// roll's cached histogram.
void draw_histogram(const RollSession& roll);

}  // namespace ostrel::gui
