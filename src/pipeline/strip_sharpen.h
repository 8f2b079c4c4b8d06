// Strip sharpening: an unsharp mask with a small Gaussian, applied to the
// colour channels of each finished strip in a perceptual domain (natural
// logarithm for negatives, a 1/2.2 power for slides). The blur is averaged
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
inline constexpr int SHARPEN_BAND_ROWS = 128;

// One scan's sharpening: the strip waiting for its right neighbour (managed
// by the strip pipeline), the previous strip's last three columns as they
// were before sharpening (rows × 3 × channels values, or empty), and the
// domain: gamma for slides, the logarithm otherwise.
struct SharpenState {
  std::optional<cv::Mat> held;
  std::vector<float> left_context;
  bool gamma_domain = false;
  // The padded copy of the strip being sharpened, kept from strip to strip:
  // every strip of a scan has the same size, so its pages are touched once.
  std::vector<float> source;
};

// The samples of a continuous CV_32F image (any channel count), or
// "sharpen takes a continuous float tile, got type {}".
Result<std::span<const float>> float_tile_view(const cv::Mat& image);

// The separable 7-tap blur of a rows × cols plane, row after row: across,
// then down; values beyond the plane count as 0. `scratch` holds the
// intermediate pass and is resized as needed.
void blur_band(std::span<const float> plane, int rows, int cols, std::span<float> out, std::vector<float>& scratch);

// The padded strip being sharpened: rows × cols × channels, row after row.
// Results go to `target`, whose rows hold `target_cols` pixels starting at
// padded column `target_first` (the padded buffer itself: cols and 0; the
// strip: cols - 6 and 3). Only the strip's own columns are ever written.
struct SharpenPadded {
  const float* source = nullptr;  // read only
  float* target = nullptr;        // receives the results of the band's rows
  int rows = 0;
  int cols = 0;
  int channels = 0;
  bool gamma_domain = false;
  int target_cols = 0;   // 0: cols
  int target_first = 0;  // padded column of the target's column 0
};

// Sharpens rows [b0, b1) of the padded strip, reading three rows of halo on
// each side.
void sharpen_rows(const SharpenPadded& padded, int b0, int b1);

// Sharpens `strip` in place against its neighbours: the state's left
// context and the first three columns of `next` when it has the same type
// and height (and at least three columns). The state's left context becomes
// this strip's last three columns. On failure the strip is left untouched.
Result<cv::Mat> sharpen_strip(SharpenState& state, cv::Mat strip, const cv::Mat* next);

}  // namespace ostrel::pipeline
