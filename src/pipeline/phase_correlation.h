// Phase correlation of two equally sized one-channel float images through a
// Hanning window, computing what OpenCV's phaseCorrelate computes (the same
// transforms, spectra and weighted peak, equal up to rounding), but without
// its per-call buffers: every buffer is kept per thread and reused, the
// inputs are read in place (a column range of a wider image needs no copy),
// and the transforms run their rows and columns on all cores.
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
