// The histogram of the selected frames on the Processing tab: red, green
// and blue of the pictures as they will look, and their sum, made afresh in
// every window frame from what the roll already holds per frame (its raw
// channel histograms and its cell grid), never from the scan's pixels.
#pragma once

#include "gui/roll_session.h"

#include <array>
#include <cstdint>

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

// Paints the plot as wide as the space left and a third as high.
void draw_histogram(const RollSession& roll);

}  // namespace ostrel::gui
