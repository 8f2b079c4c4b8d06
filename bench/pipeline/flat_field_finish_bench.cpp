// The flat-field measurement's finish on a Velket 135's frames (3840 × 512):
// the three colour sums smoothed and reduced to 8 × 8 blocks, the infrared
// sum smoothed and scaled, and the two-page file encoded (the read-back
// check that follows is timed apart). Beside it, one OpenCV Gaussian blur (sigma 16) of one such plane.
// Target: ≤ 2 s.
#include "pipeline/control/flat_field.h"
#include "pipeline/control/flat_field_measure.h"
#include "pipeline/control/flat_field_tiff.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

using namespace ostrel::pipeline;

// A sum of `frames` frames of a backlight falling off towards the edges,
// with a few dust shadows.
cv::Mat light_sum(float frames, float brightness) {
  cv::Mat m(3840, 512, CV_32FC1);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      const float u = (y - 1919.5f) / 1919.5f, v = (x - 255.5f) / 255.5f;
      const float dust = (x * 7 + y * 13) % 997 ? 1.0f : 0.05f;
      m.at<float>(y, x) = frames * brightness * (1 - 0.12f * u * u) * (1 - 0.03f * v * v) * dust;
    }
  }
  return m;
}

void BM_flat_field_finish(benchmark::State& state) {
  const cv::Mat colour = light_sum(16, 0.76f);
  const cv::Mat infrared = light_sum(64, 0.25f);
  for (auto _ : state) {
    const auto planes = reduce_led_planes({colour, colour, colour}, 16).value();
    FlatFieldImage image{planes[0], planes[1], planes[2], std::nullopt};
    const cv::Mat smooth = smooth_light_field(infrared, 64).value();
    double brightest = 0;
    cv::minMaxLoc(smooth, nullptr, &brightest);
    cv::Mat ir;
    infrared.convertTo(ir, CV_32F, 1.0 / (64 * brightest));
    image.infrared = ir;
    const std::string bytes = encode_flat_field_tiff(image).value();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_flat_field_finish)->Unit(benchmark::kMillisecond);

// The read-back check of the encoded file: decoded and turned into gains.
void BM_flat_field_read_back(benchmark::State& state) {
  const cv::Mat colour = light_sum(16, 0.76f);
  const auto planes = reduce_led_planes({colour, colour, colour}, 16).value();
  cv::Mat ir;
  light_sum(1, 0.9f).convertTo(ir, CV_32F);
  const std::string bytes = encode_flat_field_tiff(FlatFieldImage{planes[0], planes[1], planes[2], ir}).value();
  for (auto _ : state) {
    auto gains = derive_flat_gains(read_flat_field_tiff(bytes).value());
    benchmark::DoNotOptimize(gains.value().colour_gain.data);
  }
}
BENCHMARK(BM_flat_field_read_back)->Unit(benchmark::kMillisecond);

// The reference: one Gaussian blur of sigma 16 over one plane.
void BM_cv_gaussian_blur_reference(benchmark::State& state) {
  const cv::Mat colour = light_sum(16, 0.76f);
  for (auto _ : state) {
    cv::Mat out;
    cv::GaussianBlur(colour, out, cv::Size(0, 0), 16.0, 16.0, cv::BORDER_REFLECT);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_cv_gaussian_blur_reference)->Unit(benchmark::kMillisecond);

}  // namespace
