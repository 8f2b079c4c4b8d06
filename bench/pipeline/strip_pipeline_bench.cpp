// The strip pipeline's per-capture step and the strip sharpening on full
// 3840-row captures, each beside a plain memcpy of the capture's bytes in
// the same run. Targets: process_strip at most 60 ms for a colour capture
// (negative-hdr, four channels) and 25 ms for a grey one (bw-hdr8);
// sharpen_strip at most 30 ms.
#include "pipeline/capture/strip_pipeline.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

namespace {

using namespace ostrel::pipeline;
using ostrel::scanners::CaptureFrame;
using ostrel::scanners::CaptureKind;

constexpr size_t ROWS = 3840;
constexpr size_t WIDTH = 512;
constexpr size_t STEP = 260;

// The capture images' pool is kept for the whole run, as while a scan
// runs: otherwise the benchmarks after the first pipeline to end would
// measure fresh pages rather than the pipeline's own work.
const RecycledImageKeeper keep_pool_for_every_benchmark;

// A textured film seen through captures 260 columns apart.
CaptureFrame capture_at(size_t index, CaptureKind kind) {
  CaptureFrame c;
  c.kind = kind;
  c.width = WIDTH;
  c.height = ROWS;
  cv::RNG rng(7);
  for (auto role : ostrel::scanners::capture_kind_planes(kind)) {
    (void)role;
    auto& plane = c.planes.emplace_back(WIDTH * ROWS);
    for (size_t y = 0; y < ROWS; ++y)
      for (size_t x = 0; x < WIDTH; ++x) {
        const uint64_t col = index * STEP + x;
        const uint64_t h = ((col * 2654435761u) ^ (y * 40503u)) * 0x9E3779B97F4A7C15ull;
        plane[y * WIDTH + x] = static_cast<uint16_t>(900 + ((h >> 40) % 1800));
      }
  }
  return c;
}

StripPipeline make_pipeline(uint8_t index) {
  StripSink sink;
  sink.colour = [](cv::Mat m) {
    benchmark::DoNotOptimize(m.data);
    return true;
  };
  if (index != 2)
    sink.infrared = [](cv::Mat m) {
      benchmark::DoNotOptimize(m.data);
      return true;
    };
  return new_strip_pipeline(PipelineCalibration{}, index, true, std::move(sink), 312, "BENCH000");
}

// One capture per iteration; every fourth completes a batch and stitches it.
void run_process_strip(benchmark::State& state, uint8_t index, CaptureKind kind) {
  std::vector<CaptureFrame> captures;
  for (size_t k = 0; k < 8; ++k) captures.push_back(capture_at(k, kind));
  StripPipeline p = make_pipeline(index);
  size_t k = 0;
  for (auto _ : state) {
    const CaptureFrame& c = captures[k % captures.size()];
    if (k % captures.size() == 0 && k > 0) {
      state.PauseTiming();
      p = make_pipeline(index);  // the film starts over: a fresh roll
      state.ResumeTiming();
    }
    process_strip(c, p);
    ++k;
  }
}

void BM_process_strip_colour(benchmark::State& state) { run_process_strip(state, 0, CaptureKind::negative_hdr); }
BENCHMARK(BM_process_strip_colour)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);

void BM_process_strip_grey(benchmark::State& state) { run_process_strip(state, 2, CaptureKind::bw_hdr8); }
BENCHMARK(BM_process_strip_grey)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);

// The reference: copying a negative-hdr capture's seven planes once.
void BM_memcpy_colour_capture_reference(benchmark::State& state) {
  const size_t bytes = 7 * WIDTH * ROWS * sizeof(uint16_t);
  std::vector<unsigned char> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_memcpy_colour_capture_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_sharpen_strip(benchmark::State& state) {
  cv::Mat strip(ROWS, WIDTH, CV_32FC4), next(ROWS, WIDTH, CV_32FC4);
  cv::randu(strip, 0.05, 0.9);
  cv::randu(next, 0.05, 0.9);
  SharpenState sharpen{.gamma_domain = state.range(0) == 1};
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat work = strip.clone();
    state.ResumeTiming();
    auto out = sharpen_strip(sharpen, work, &next);
    if (!out.ok()) state.SkipWithError("sharpen failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_sharpen_strip)->Arg(0)->Arg(1)->ArgName("gamma")->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The reference: copying one four-channel strip once.
void BM_memcpy_sharpened_strip_reference(benchmark::State& state) {
  const size_t bytes = ROWS * WIDTH * 4 * sizeof(float);
  std::vector<unsigned char> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_memcpy_sharpened_strip_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
