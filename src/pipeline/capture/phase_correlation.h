// Phase correlation of two equally sized one-channel float images through a
// Hanning window, computing what OpenCV's phaseCorrelate computes for float
// images (the same padding to DFT sizes, window, normalised cross-power
// spectrum, peak and 5 x 5 weighted centroid, in single precision as
// OpenCV's is; equal up to rounding), but faster: the transforms are our
// own, four rows or columns at a time, every buffer is reused from call to
// call, the inputs are read in place (a column range of a wider image needs
// no copy) and never changed, and the work is spread over all cores.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

namespace ostrel::pipeline {

struct PhaseCorrelation {
  double dx = 0;        // how far b's content lies right of a's
  double dy = 0;        // how far b's content lies below a's
  double response = 0;  // the weighted peak, 1 for identical images
};

// a and b must both be CV_32FC1 of the same size (any step). Fails with
// OpenCV's message.
Result<PhaseCorrelation> phase_correlate(const cv::Mat& a, const cv::Mat& b);

}  // namespace ostrel::pipeline
