/*
 * Decides which infrared values of a capture count as read, and moves samples between separate and
 * interleaved images. The mask is built from the gain map in stages: relative transmission, a
 * typical level per row, a smoothed level, a threshold, growth and an optional turn. mark_unread
 * applies such a mask by making the fourth channel negative, so colour and infrared must be packed
 * first, as attach does, and the mask must match the strip in size.
 */
#include "pipeline/capture/infrared_marks.h"

#include "pipeline/capture/capture_rotation.h"
#include "pipeline/capture/float_image.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

namespace ostrel::pipeline {

Result<cv::Mat> infrared_unread_mask(const cv::Mat& gain, bool rotate, double degrees) {
  if (gain.type() != CV_32FC1) return fail_fmt("the infrared gain map must be CV_32FC1, got type {}", gain.type());
  const int h = gain.rows, w = gain.cols;
  // T: the empty gate's relative infrared transmission, 0 where the gain is
  // not trusted.
  cv::Mat transmission(h, w, CV_32FC1);
  for (int y = 0; y < h; ++y) {
    const float* g = gain.ptr<float>(y);
    float* t = transmission.ptr<float>(y);
    // The comparison is also false for a gain that is not a number, which therefore gives 0. A
    // gain of 2 gives 0.5.
    for (int x = 0; x < w; ++x) t[x] = g[x] > 0.0f ? 1.0f / g[x] : 0.0f;
  }
  // R(y): the lower quartile of the row's positive transmissions.
  std::vector<float> quartile(size_t(h), 0.0f), positive;
  for (int y = 0; y < h; ++y) {
    positive.clear();
    const float* t = transmission.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      if (t[x] > 0.0f) positive.push_back(t[x]);
    }
    if (positive.empty()) continue;
    // With 8 positive values the rank is 2, the third smallest; with fewer than 4 it is 0, the
    // smallest. Only that one value has to land in its sorted place.
    const auto rank = positive.begin() + static_cast<std::ptrdiff_t>(positive.size() / 4);
    std::nth_element(positive.begin(), rank, positive.end());
    quartile[size_t(y)] = *rank;
  }
  // S(y): the mean of the positive quartiles of the 65 rows around y.
  cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < h; ++y) {
    // Row y counts itself in the window below, so this test also keeps count above 0. A skipped
    // row stays 0 until the dilation, which can still reach it from its neighbours.
    if (!(quartile[size_t(y)] > 0.0f)) continue;
    double sum = 0;
    int count = 0;
    // The window is cut at the borders: for y = 10 it runs from row 0 to row 42.
    for (int r = std::max(y - 32, 0); r <= std::min(y + 32, h - 1); ++r) {
      if (quartile[size_t(r)] > 0.0f) sum += quartile[size_t(r)], ++count;
    }
    const double usual = sum / count;
    const float* t = transmission.ptr<float>(y);
    uint8_t* m = mask.ptr<uint8_t>(y);
    // With a usual level of 0.5 the limit is 0.56: a gain of 1.7 (about 0.588) is marked, one of
    // 1.8 (about 0.556) is not. A transmission of 0 stays below the limit.
    for (int x = 0; x < w; ++x) m[x] = double(t[x]) > 1.12 * usual ? 255 : 0;
  }
  cv::Mat grown = OSTREL_TRY(opencv_result([&] {
    cv::Mat out;
    // The square reaches 12 pixels to each side of a marked one.
    cv::dilate(mask, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)));
    return out;
  }));
  if (!rotate) return grown;
  // The mask follows the captures: turned like them, every touched pixel kept.
  cv::Mat level;
  OSTREL_TRY(opencv_result([&] { grown.convertTo(level, CV_32F, 1.0 / 255); }));
  const cv::Mat turned = OSTREL_TRY(rotate_image(level, degrees));
  return opencv_result([&] {
    cv::Mat out;
    cv::compare(turned, 0.0, out, cv::CMP_GT);
    return out;
  });
}

Result<cv::Mat> attach(cv::Mat image, cv::Mat frame) {
  // Held in locals, these references are dropped on return, on the failing paths too. The memory
  // itself is freed only when no other Mat shares it.
  const cv::Mat colour = std::move(image), ir = std::move(frame);
  if (colour.type() != CV_32FC3 || ir.type() != CV_32FC1) {
    return fail_fmt("attach takes a CV_32FC3 image and a CV_32FC1 infrared frame (got types {} and {})",
                    colour.type(), ir.type());
  }
  if (colour.size() != ir.size()) {
    return fail_fmt("the infrared frame is {}x{}, the image {}x{}", ir.cols, ir.rows, colour.cols, colour.rows);
  }
  cv::Mat out = OSTREL_TRY(new_float_image(colour.rows, colour.cols, 4));
  for (int y = 0; y < colour.rows; ++y) {
    const float* c = colour.ptr<float>(y);
    const float* f = ir.ptr<float>(y);
    float* o = out.ptr<float>(y);
    for (int x = 0; x < colour.cols; ++x) {
      o[4 * x] = c[3 * x], o[4 * x + 1] = c[3 * x + 1], o[4 * x + 2] = c[3 * x + 2], o[4 * x + 3] = f[x];
    }
  }
  return out;
}

Result<Detached> detach(const cv::Mat& image) {
  if (image.type() != CV_32FC4) return fail_fmt("detach takes a CV_32FC4 strip, got type {}", image.type());
  Detached out;
  // Both parts are allocated before the loop, so the tasks share two finished images and each
  // writes only its own rows.
  out.colour = OSTREL_TRY(new_float_image(image.rows, image.cols, 3));
  out.infrared = OSTREL_TRY(new_float_image(image.rows, image.cols, 1));
  // A strip is split on the pool, rows being independent.
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows, 64), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y != rows.end(); ++y) {
      const float* in = image.ptr<float>(y);
      float* c = out.colour.ptr<float>(y);
      float* f = out.infrared.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) {
        c[3 * x] = in[4 * x], c[3 * x + 1] = in[4 * x + 1], c[3 * x + 2] = in[4 * x + 2], f[x] = in[4 * x + 3];
      }
    }
  });
  return out;
}

Result<void> mark_unread(cv::Mat& image, const cv::Mat& mask) {
  if (image.type() != CV_32FC4 || mask.type() != CV_8UC1 || image.size() != mask.size() || !image.isContinuous() ||
      !mask.isContinuous()) {
    return fail("mark_unread takes a CV_32FC4 strip and a CV_8UC1 mask of its size");
  }
  float* px = reinterpret_cast<float*>(image.data);
  const uint8_t* m = mask.data;
  for (size_t i = 0, n = image.total(); i < n; ++i) {
    if (!m[i]) continue;
    // Taking the magnitude first makes marking repeatable: 0.25 becomes -0.25, and a second mask
    // leaves it at -0.25.
    float& v = px[4 * i + 3];
    // A disqualified reading keeps its magnitude; one of (nearly) zero
    // becomes the negative smallest normal, so the mark is never 0 or −0.
    const float a = std::abs(v);
    v = (std::isnan(v) || a <= smallest_reading) ? -smallest_reading : -a;
  }
  return {};
}

}  // namespace ostrel::pipeline
