// OpenCV's Navier-Stokes inpainting done region by region. The inpainting
// of a masked pixel reads only pixels within its radius plus one (the
// neighbours it weighs and their own neighbours, for the gradients), and
// the order in which it fills one cluster of masked pixels does not depend
// on the others. So the picture can be cut into crops around groups of
// nearby mask components, each crop inpainted on its own (in parallel) and
// only its group's masked pixels pasted back: the result equals the
// whole-picture call byte for byte, while the whole-picture call spends its
// time keeping every component's front in one queue.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace ostrel::defects {

// The radius the Navier-Stokes inpainting is run with.
inline constexpr int inpaint_radius = 3;

// How far (in rows and in columns) from a masked pixel the inpainting
// reads: its radius, plus one for the gradients at the pixels it weighs.
inline constexpr int inpaint_reach = inpaint_radius + 1;

// A stretch of masked pixels of one row: columns [x0, x1) of row y.
struct InpaintRun {
  int y = 0, x0 = 0, x1 = 0;
};

// One group of masked pixels: the crop that holds every pixel they read,
// and the group's pixels as runs in row-major order.
struct InpaintRegion {
  cv::Rect crop;
  std::vector<InpaintRun> runs;
};

// The groups of a mask (8-bit, one channel, non-zero marks a pixel), in
// the row-major order of their first pixel: two masked pixels within reach
// of each other (at most `inpaint_reach` rows and columns apart) are always
// in one group. Found from the mask's runs, rows spread over the shared
// pool; no plane of labels is made.
std::vector<InpaintRegion> inpaint_regions(const cv::Mat& mask);

// Navier-Stokes inpainting of a picture of 8-bit or 16-bit samples, one or
// three channels: 8-bit and one-channel pictures as inpaint_navier_stokes
// does them, three 16-bit channels one at a time, so that repaired samples
// keep all 16 bits.
void inpaint_navier_stokes_samples(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination);

// The same result as inpaint_navier_stokes_samples on the whole picture
// (8-bit one-channel mask; OpenCV's exceptions pass on, with the picture
// then untouched), written into the picture's masked pixels only, the crops
// run on the shared data-parallel pool.
void inpaint_navier_stokes_regions_in_place(cv::Mat& image, const cv::Mat& mask);

// The same into a copy of the picture.
void inpaint_navier_stokes_by_regions(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination);

}  // namespace ostrel::defects
