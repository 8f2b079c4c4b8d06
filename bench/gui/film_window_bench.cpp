// The film window's work on each live frame (3840 rows of 512 columns):
// - shrinking it to the window and turning it into 8 bits, beside the
//   frame period of a zeroed colour negative's pulses (the time one live
//   frame takes to arrive) and, as the reference, a bare copy of the frame;
// - the focus measure over its central 512 × 512 pixels, beside a bare
//   cv::Laplacian of the same crop's grey values.
#include "gui/scan/film_window/wizard_preview.h"
#include "pipeline/control/control_operations.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace {

using namespace ostrel;

cv::Mat live_frame() {
  cv::Mat frame(3840, 512, CV_32FC3);
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, 0.0, 1.0);
  return frame;
}

// Pulses a Zero finds on the emulated scanner's colour negative base.
const scanners::LedPulses zeroed_pulses{3460, 3460, 3460, 400};

void BM_LiveFrameToPreview(benchmark::State& state) {
  const cv::Mat frame = live_frame();
  for (auto _ : state) {
    gui::RgbaImage image = gui::preview_image(frame);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.counters["frame_period_us"] = pipeline::frame_period_us(zeroed_pulses);
}
BENCHMARK(BM_LiveFrameToPreview)->Unit(benchmark::kMicrosecond);

void BM_LiveFrameCopy(benchmark::State& state) {
  const cv::Mat frame = live_frame();
  std::vector<uint8_t> copy(frame.total() * frame.elemSize());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data, copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_LiveFrameCopy)->Unit(benchmark::kMicrosecond);

void BM_CentreSharpness(benchmark::State& state) {
  const cv::Mat frame = live_frame();
  for (auto _ : state) benchmark::DoNotOptimize(gui::centre_sharpness(frame));
}
BENCHMARK(BM_CentreSharpness)->Unit(benchmark::kMicrosecond);

void BM_BareLaplacianOfCentre(benchmark::State& state) {
  const cv::Mat frame = live_frame();
  cv::Mat grey;
  cv::cvtColor(frame(cv::Rect(0, (3840 - 512) / 2, 512, 512)), grey, cv::COLOR_RGB2GRAY);
  cv::Mat out;
  for (auto _ : state) {
    cv::Laplacian(grey, out, CV_32F);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_BareLaplacianOfCentre)->Unit(benchmark::kMicrosecond);

}  // namespace
