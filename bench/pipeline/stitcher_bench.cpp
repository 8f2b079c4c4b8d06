// Measuring the overlap of two 3840-row captures and stitching a batch of
// four, each beside a plain memcpy of the same bytes in the same run.
// Targets: a measurement in at most 25 ms; a four-capture stitch in 80 ms.
#include "pipeline/capture/stitcher.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

namespace {

using namespace ostrel::pipeline;

constexpr int ROWS = 3840;
constexpr int WIDTH = 512;
constexpr int STEP = 260;  // the emulated scanner's step: overlap 252

cv::Mat textured_roll(int columns) {
  cv::Mat roll(ROWS, columns, CV_32FC4);
  cv::randu(roll, 0.0, 1.0);
  cv::GaussianBlur(roll, roll, cv::Size(0, 0), 1.5);
  return roll;
}

std::vector<StitchItem> captures(const cv::Mat& roll, int count) {
  std::vector<StitchItem> out;
  for (int k = 0; k < count; ++k) {
    cv::Mat c = roll(cv::Rect(STEP * k, 0, WIDTH, ROWS)).clone();
    out.push_back({std::make_shared<const cv::Mat>(grey_detail_image(c).value()), c});
  }
  return out;
}

void BM_measure_strip_overlap(benchmark::State& state) {
  const auto items = captures(textured_roll(STEP + WIDTH), 2);
  for (auto _ : state) {
    auto m = measure_strip_overlap(*items[0].grey, *items[1].grey, 312);
    if (!m.ok() || m->overlap != WIDTH - STEP) state.SkipWithError("wrong overlap");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_measure_strip_overlap)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The reference: copying both grey images once.
void BM_memcpy_two_grey_images_reference(benchmark::State& state) {
  const size_t bytes = size_t{2} * ROWS * WIDTH * sizeof(float);
  std::vector<unsigned char> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_memcpy_two_grey_images_reference)->Unit(benchmark::kMillisecond);

void BM_stitch_four_captures(benchmark::State& state) {
  const auto items = captures(textured_roll(STEP * 4 + WIDTH), 5);
  for (auto _ : state) {
    state.PauseTiming();
    StitcherState st;
    st.pending = {items[0]};
    (void)stitch_strips(st);
    st.pending.assign(items.begin() + 1, items.end());
    state.ResumeTiming();
    StitchOutput out = stitch_strips(st);
    if (!out.errors.empty() || out.strips.size() != 2) state.SkipWithError("unexpected stitch");
    benchmark::DoNotOptimize(out.strips.data());
  }
}
BENCHMARK(BM_stitch_four_captures)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The placing part of that stitch alone: four pastes at the known overlap,
// without measuring it, to show where the time of the stitch goes.
void BM_paste_four_captures(benchmark::State& state) {
  const auto items = captures(textured_roll(STEP * 4 + WIDTH), 5);
  for (auto _ : state) {
    state.PauseTiming();
    RollCanvas canvas{.rows = ROWS, .channels = 4, .type = CV_32FC4};
    (void)paste_strip(canvas, items[0].strip, 0, 0);
    state.ResumeTiming();
    for (int k = 1; k < 5; ++k)
      if (!paste_strip(canvas, items[static_cast<size_t>(k)].strip, WIDTH - STEP, 0).ok()) state.SkipWithError("paste");
    benchmark::DoNotOptimize(canvas.tiles.front().data);
  }
}
BENCHMARK(BM_paste_four_captures)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The reference: copying the four captures once.
void BM_memcpy_four_captures_reference(benchmark::State& state) {
  const size_t bytes = size_t{4} * ROWS * WIDTH * 4 * sizeof(float);
  std::vector<unsigned char> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_memcpy_four_captures_reference)->Unit(benchmark::kMillisecond);

}  // namespace
