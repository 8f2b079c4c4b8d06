// One negative-hdr capture of a Velket 135 (512 × 3840) through the merge
// path with colour and infrared flat fields, beside an OpenCV conversion of
// the same four planes to float merged into one image; and the sensor
// rotation, beside a bare cv::warpAffine of the same image.
// Targets: merge ≤ 15 ms, rotation ≤ 20 ms.
#include "pipeline/capture/capture_corrections.h"
#include "pipeline/capture/capture_rotation.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <random>

namespace {

using namespace ostrel::pipeline;

constexpr int w = 512, h = 3840;

CaptureFrame negative_capture() {
  CaptureFrame c;
  c.kind = CaptureKind::negative_hdr;
  c.width = w;
  c.height = h;
  std::mt19937 rng(5);
  for (size_t p = 0; p < 7; ++p) {
    auto& plane = c.planes.emplace_back(size_t(w) * h);
    for (auto& s : plane) s = uint16_t(rng() % 4096);
  }
  return c;
}

cv::Mat gain(int channels) {
  cv::Mat g(h, w, CV_32FC(channels));
  cv::randu(g, 0.8, 1.6);
  return g;
}

void BM_merge_negative_hdr(benchmark::State& state) {
  const CaptureFrame capture = negative_capture();
  PipelineCalibration cal;
  cal.colour_flat_field = flat_field_planes(gain(3)).value();
  cal.infrared_flat_field = flat_field_planes(gain(1)).value();
  for (auto _ : state) {
    auto image = merge_capture(capture, cal, 4);
    benchmark::DoNotOptimize(image.value().data);
  }
}
BENCHMARK(BM_merge_negative_hdr)->Unit(benchmark::kMillisecond);

// The reference: four of the planes scaled to float and merged.
void BM_cv_convert_merge_reference(benchmark::State& state) {
  const CaptureFrame capture = negative_capture();
  std::vector<cv::Mat> planes;
  for (size_t p : {0, 2, 4, 6}) planes.emplace_back(h, w, CV_16UC1, const_cast<uint16_t*>(capture.planes[p].data()));
  for (auto _ : state) {
    cv::Mat floats[4], merged;
    for (int k = 0; k < 4; ++k) planes[size_t(k)].convertTo(floats[k], CV_32F, 1.0 / 4096, -168.0 / 4096);
    cv::merge(floats, 4, merged);
    benchmark::DoNotOptimize(merged.data);
  }
}
BENCHMARK(BM_cv_convert_merge_reference)->Unit(benchmark::kMillisecond);

void BM_rotate_image(benchmark::State& state) {
  const cv::Mat image = gain(4);
  for (auto _ : state) {
    auto turned = rotate_image(image, 0.05);
    benchmark::DoNotOptimize(turned.value().data);
  }
}
BENCHMARK(BM_rotate_image)->Unit(benchmark::kMillisecond);

// The reference: the same warp with its matrix made once.
void BM_cv_warp_affine_reference(benchmark::State& state) {
  const cv::Mat image = gain(4);
  const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(w * 0.5f, h * 0.5f), -0.05, 1.0);
  for (auto _ : state) {
    cv::Mat out;
    cv::warpAffine(image, out, turn, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_cv_warp_affine_reference)->Unit(benchmark::kMillisecond);

}  // namespace
