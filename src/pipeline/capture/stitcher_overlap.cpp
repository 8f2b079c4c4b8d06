/*
 * Measures the overlap of two captures from their grey images. Each capture is first reduced to
 * one channel and its smooth background subtracted, so that detail rather than broad brightness
 * drives the match. The right edge of one image is then phase-correlated with the left edge of the
 * next, and the shift found is added to the window width to give the overlap. A second window of
 * another width runs in parallel, so that the caller can compare two readings.
 */
#include "pipeline/capture/stitcher_overlap.h"

#include "base/num.h"
#include "pipeline/capture/phase_correlation.h"
#include "pipeline/capture/recycled_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace ostrel::pipeline {

namespace {

Failure<Error> cv_failure(const cv::Exception& e) { return fail(std::string(e.what())); }

// Rounded half away from zero and saturated to 32 bits; NaN gives 0.
int32_t round_shift(double v) { return sat_cast<int32_t>(std::round(v)); }

// The images are read in place (column ranges need no copy) and never
// changed: OpenCV's own call would window an input of a whole DFT size in
// place, so a grey image it correlated whole would be altered for good.
Result<OverlapShift> correlate(const cv::Mat& a, const cv::Mat& b) {
  const PhaseCorrelation c = OSTREL_TRY(phase_correlate(a, b));
  return OverlapShift{round_shift(c.dx), round_shift(c.dy), c.response};
}

// Zero shift means the overlap equals the window, and each column the strip's content lies further
// right adds one: window 312 with shift 10 gives 322. The result stays within half to one and a
// half windows (156 to 468 here) and never exceeds the narrower image. The sum is 64-bit because
// the shift may be saturated.
int32_t clamp_overlap(int32_t window, int32_t shift, int32_t widest) {
  const int64_t v = int64_t{window} + shift;
  return static_cast<int32_t>(std::clamp<int64_t>(v, window / 2, std::min<int64_t>(3 * int64_t{window} / 2, widest)));
}

}  // namespace

Result<cv::Mat> remove_background(const cv::Mat& grey) {
  try {
    // The full-size buffers come from the recycled images: every capture
    // of a scan has the same size.
    cv::Mat background;
    make_recycled(background, grey.rows, grey.cols, CV_32FC1);
    if (grey.cols >= 64 && grey.rows >= 64) {
      cv::Mat small;
      cv::resize(grey, small, cv::Size(grey.cols / 4, grey.rows / 4), 0, 0, cv::INTER_AREA);
      // 6.25 is 25 / 4, matching at quarter size the 25.0 used below at full size.
      const cv::Mat blurred = OSTREL_TRY(blur_float_image(small, 6.25));
      cv::resize(blurred, background, grey.size(), 0, 0, cv::INTER_LINEAR);
    } else {
      background = OSTREL_TRY(blur_float_image(grey, 25.0));
    }
    cv::Mat out;
    // cv::subtract writes into a destination that already has the right size and type, so the
    // recycled buffer is kept; for other inputs it allocates its own.
    if (grey.type() == CV_32FC1) make_recycled(out, grey.rows, grey.cols, CV_32FC1);
    cv::subtract(grey, background, out, cv::noArray(), CV_32F);
    return out;
  } catch (const cv::Exception& e) {
    return cv_failure(e);
  }
}

Result<cv::Mat> grey_detail_image(const cv::Mat& image) {
  try {
    cv::Mat grey;
    switch (image.channels()) {
      // This shares the caller's pixels without a copy; the background is subtracted into a
      // separate buffer.
      case 1: grey = image; break;
      case 3:
        make_recycled(grey, image.rows, image.cols, CV_MAKETYPE(image.depth(), 1));
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        break;
      case 4:
        make_recycled(grey, image.rows, image.cols, CV_MAKETYPE(image.depth(), 1));
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        break;
      default: return fail_fmt("a capture of {} channels has no grey image", image.channels());
    }
    return remove_background(grey);
  } catch (const cv::Exception& e) {
    return cv_failure(e);
  }
}

cv::Mat copy_columns(const cv::Mat& image, int x, int width) {
  return image.colRange(x, x + width).clone();
}

Result<OverlapShift> match_strip_overlap(const cv::Mat& seam, const cv::Mat& strip, int n) {
  if (n < 1 || n > seam.cols || n > strip.cols)
    return fail_fmt("a window of {} columns does not fit seam and strip ({} and {} columns)", n, seam.cols, strip.cols);
  return correlate(seam.colRange(seam.cols - n, seam.cols), strip.colRange(0, n));
}

Result<std::optional<OverlapShift>> phase_shift_whole(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) return std::optional<OverlapShift>{};
  return std::optional<OverlapShift>(OSTREL_TRY(correlate(a, b)));
}

Result<OverlapMeasurement> measure_strip_overlap(const cv::Mat& seam, const cv::Mat& strip, int32_t expected) {
  if (seam.rows != strip.rows) return fail_fmt("seam and strip heights differ ({} vs {})", seam.rows, strip.rows);
  const int32_t w = std::min(seam.cols, strip.cols);
  const int32_t a = std::min(w, 128);
  const int32_t e = std::min(std::max(expected, 128), w);
  // For w = 1000 and e = 312 the check window is 376; for w = 350 it falls back to 248. If the
  // true overlap is 320, the windows see shifts of 8 and -56 and both read 320, whereas a false
  // zero shift in both would read 312 and 376 and expose itself.
  const int32_t c = e + 64 <= w ? e + 64 : e - 64;
  const bool check = a <= c && c <= w;

  std::optional<Result<OverlapShift>> checked;
  std::exception_ptr check_panic;
  Result<OverlapShift> main = fail("the main correlation did not run");
  {
    // The inner scope joins the thread before its results are read, so they need no lock, and also
    // if the main correlation throws.
    std::jthread check_thread;
    if (check) {
      check_thread = std::jthread([&] {
        try {
          checked.emplace(match_strip_overlap(seam, strip, c));
        } catch (...) {
          // An exception leaving the thread's function would end the process, so it is carried out
          // and turned into a failure after the join.
          check_panic = std::current_exception();
        }
      });
    }
    main = match_strip_overlap(seam, strip, e);
  }  // joins the check
  if (check_panic) return fail("the check window's correlation panicked");
  if (!main.ok()) return fail(std::move(main).error());
  if (checked && !checked->ok()) return fail(std::move(*checked).error());

  OverlapMeasurement m;
  m.overlap = clamp_overlap(e, main->dx, w);
  m.vertical_shift = std::clamp(main->dy, -MAX_VERTICAL_SHIFT, MAX_VERTICAL_SHIFT);
  m.score = main->score;
  m.window = e;
  // Filled in even when the check did not run; only check_overlap tells whether it did.
  m.check_window = c;
  if (checked) m.check_overlap = clamp_overlap(c, checked->value().dx, w);
  return m;
}

}  // namespace ostrel::pipeline
