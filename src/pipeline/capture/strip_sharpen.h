// Strip sharpening: an unsharp mask with a small Gaussian, applied to the
// colour channels of each finished strip in a perceptual domain (natural
// logarithm for negatives, a 1/2.2 power for slides), its change to each
// value held within a factor of SHARPEN_LIMIT. The blur is averaged
// over readable pixels only, so pixels without a reading neither receive
// nor spread sharpening. Each strip is sharpened with three columns of
// context from both neighbours, so the roll is sharpened as one image.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::pipeline {

// The normalised 7-tap Gaussian of sigma 0.9.
inline constexpr std::array<float, 7> SHARPEN_KERNEL = {0.0017137208f, 0.037527982f, 0.23911361f,  0.4432894f,
                                                        0.23911361f,   0.037527982f, 0.0017137208f};
inline constexpr int SHARPEN_RADIUS = 3;
inline constexpr float SHARPEN_AMOUNT = 2.75f;
// Sharpening moves no value by more than this factor either way. Grain and
// fine detail change by less; where the film steps from its clear base to
// a frame's picture the mask alone would halve the picture's first column
// and row and clip the base beside them, a rim round every frame. The bound
// knows no frame edge from any other: every strong edge inside the picture
// (a roof line against the sky, a dark branch on snow) is sharpened less
// than the mask alone would sharpen it, its overshoot held to 5 % either
// side. That is the price of no rim, and the lesser harm: an edge a little
// softer than it might be, rather than a light line round every frame.
inline constexpr float SHARPEN_LIMIT = 1.05f;
inline constexpr int SHARPEN_BAND_ROWS = 64;

// One scan's sharpening: the strip waiting for its right neighbour (managed
// by the strip pipeline), the previous strip's last three columns as they
// were before sharpening (rows × 3 × channels values, or empty), and the
// domain: gamma for slides, the logarithm otherwise.
struct SharpenState {
  std::optional<cv::Mat> held;
  std::vector<float> left_context;
  bool gamma_domain = false;
};

// The samples of a continuous CV_32F image (any channel count), or
// "sharpen takes a continuous float tile, got type {}".
Result<std::span<const float>> float_tile_view(const cv::Mat& image);

// Sharpens `strip` against its neighbours: the state's left context and the
// first three columns of `next` when it has the same type and height (and
// at least three columns). The result is a new image of the strip's size
// and type; the strip itself is only read, so on failure it is as it was.
// The state's left context becomes this strip's last three columns.
Result<cv::Mat> sharpen_strip(SharpenState& state, cv::Mat strip, const cv::Mat* next);

}  // namespace ostrel::pipeline
