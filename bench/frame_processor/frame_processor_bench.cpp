// The frame processor's renders and the orientation preprocessing, each
// beside a reference on the same data in the same run:
//   - a converted render of a 5760 x 3840 frame at level 0 (read, cell grid,
//     histograms, render, turn) beside the render of the same pixels alone
//     (and beside its readable form, step by step over whole frames); and
//     the two alternated in one loop, so that on a busy machine both see
//     the same load, with their ratio;
//   - a plain preview of a level-2 frame (1440 x 960) beside a memcpy of the
//     same 16-bit pixels (and beside its readable form, read then turned);
//   - the orientation preprocessing of 5760 x 3840 and 1500 x 1000 pictures
//     beside OpenCV's INTER_AREA resize of the same pictures to 416 x 416
//     (and beside its readable form, two whole passes);
//   - one run of the tiny stand-in model through ONNX Runtime.
// The scan file is written once into a temporary folder and removed at exit.
#include "defects/orientation.h"
#include "frame_processor/converted_render.h"
#include "frame_processor/frame_render.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_writer.h"
#include "support/tiny_orientation_models.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr uint32_t roll_width = 5760;
constexpr uint32_t roll_height = 3840;

struct BenchScan {
  fs::path folder;
  pipeline::ScanFile scan;
  ~BenchScan() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Levels 0 and 2 of a roll of noise, one frame wide.
const BenchScan& bench_scan() {
  static const BenchScan s = [] {
    BenchScan b;
    b.folder = fs::temp_directory_path() / ("ostrel-bench-frame-processor-" + std::to_string(::getpid()));
    fs::create_directories(b.folder);
    const fs::path path = b.folder / "image.tiff";
    auto layout = pipeline::create_scan_file(path, roll_height);
    auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
    if (!layout.ok() || !state.ok()) throw std::runtime_error("the bench scan file could not be made");
    std::vector<uint16_t> tile(pipeline::TILE_SAMPLES);
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (const uint32_t level : {0u, 2u}) {
      const uint32_t columns = ((roll_width >> level) + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
      const uint32_t rows = ((roll_height >> level) + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
      for (uint32_t c = 0; c < columns; ++c) {
        for (uint32_t r = 0; r < rows; ++r) {
          for (uint16_t& v : tile) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = static_cast<uint16_t>(x);
          }
          if (!pipeline::write_scan_tile(state.value(), level, c, r, tile).ok()) {
            throw std::runtime_error("the bench scan file could not be written");
          }
        }
      }
    }
    b.scan = pipeline::open_live_scan_file(path, layout.value()).value();
    return b;
  }();
  return s;
}

legacy::PreviewParams negative_params() {
  legacy::PreviewParams p;
  p.black = {0.02f, 0.03f, 0.05f};
  p.white = {0.9f, 0.8f, 0.7f};
  p.crossover = {0.1f, -0.1f, 0.0f};
  return p;
}

frame_processor::FrameRenderRequest whole_frame(uint64_t level, bool plain) {
  frame_processor::FrameRenderRequest r;
  r.level = level;
  r.frame = 1;
  r.centre = roll_width / 2.0f;
  r.width = roll_width;
  r.params = negative_params();
  r.orientation = plain ? 0 : 1;  // the grid's previews are mostly upright; a converted frame turned
  r.plain = plain;
  return r;
}

const pipeline::Rgb16Image& frame_pixels(uint32_t level) {
  static const pipeline::Rgb16Image level0 =
      pipeline::read_frame_columns_rgb16(bench_scan().scan, roll_width, 0, roll_width / 2.0f, roll_width).value();
  static const pipeline::Rgb16Image level2 =
      pipeline::read_frame_columns_rgb16(bench_scan().scan, roll_width, 2, roll_width / 2.0f, roll_width).value();
  return level == 0 ? level0 : level2;
}

void BM_ConvertedRender5760x3840(benchmark::State& state) {
  const BenchScan& b = bench_scan();
  frame_processor::DetectorSlot detector;
  for (auto _ : state) {
    auto result = frame_processor::render_frame_request(whole_frame(0, false), b.scan, roll_width, detector);
    benchmark::DoNotOptimize(result.value().image.pixels.data());
  }
}

// The converted render in its readable form: the frame's 16-bit columns
// read whole, its cell grid, histograms and render made from them, then the
// picture turned.
void BM_ReferenceConvertedInSteps5760x3840(benchmark::State& state) {
  const BenchScan& b = bench_scan();
  const frame_processor::FrameRenderRequest r = whole_frame(0, false);
  for (auto _ : state) {
    auto frame =
        frame_processor::converted_render_in_steps(b.scan, roll_width, 0, r.centre, r.width, r.params, r.orientation);
    benchmark::DoNotOptimize(frame.value().image.pixels.data());
  }
}

void BM_ReferenceRenderAlone5760x3840(benchmark::State& state) {
  const pipeline::Rgb16Image& px = frame_pixels(0);
  const std::span<const uint16_t> rgb(px.pixels.data(), px.pixels.size());
  const legacy::PreviewParams params = negative_params();
  for (auto _ : state) {
    std::vector<uint8_t> out = legacy::legacy_render_rgb8(0, rgb, params);
    benchmark::DoNotOptimize(out.data());
  }
}

// The converted render and the render alone one after the other in each
// iteration. Counters: each one's mean time and the median of the
// iterations' ratios, which a passing burst of load on the machine moves
// less than two separately timed loops.
void BM_ConvertedBesideRenderAlone5760x3840(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const BenchScan& b = bench_scan();
  const pipeline::Rgb16Image& px = frame_pixels(0);
  const std::span<const uint16_t> rgb(px.pixels.data(), px.pixels.size());
  const legacy::PreviewParams params = negative_params();
  frame_processor::DetectorSlot detector;
  std::vector<double> ratios;
  double converted = 0, alone = 0;
  for (auto _ : state) {
    const clock::time_point start = clock::now();
    {
      auto result = frame_processor::render_frame_request(whole_frame(0, false), b.scan, roll_width, detector);
      benchmark::DoNotOptimize(result.value().image.pixels.data());
    }
    const clock::time_point middle = clock::now();
    {
      std::vector<uint8_t> out = legacy::legacy_render_rgb8(0, rgb, params);
      benchmark::DoNotOptimize(out.data());
    }
    const clock::time_point end = clock::now();
    const double c = std::chrono::duration<double, std::milli>(middle - start).count();
    const double a = std::chrono::duration<double, std::milli>(end - middle).count();
    converted += c;
    alone += a;
    ratios.push_back(c / a);
  }
  std::sort(ratios.begin(), ratios.end());
  const auto n = static_cast<double>(ratios.size());
  state.counters["converted_ms"] = converted / n;
  state.counters["alone_ms"] = alone / n;
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

void BM_PlainPreviewLevel2(benchmark::State& state) {
  const BenchScan& b = bench_scan();
  frame_processor::DetectorSlot detector;
  for (auto _ : state) {
    auto result = frame_processor::render_frame_request(whole_frame(2, true), b.scan, roll_width, detector);
    benchmark::DoNotOptimize(result.value().image.pixels.data());
  }
}

// The plain preview in its readable form: the frame's 16-bit columns read
// whole, then turned into RGBA.
void BM_ReferencePlainPreviewInStepsLevel2(benchmark::State& state) {
  const BenchScan& b = bench_scan();
  for (auto _ : state) {
    auto columns = pipeline::read_frame_columns_rgb16(b.scan, roll_width, 2, roll_width / 2.0f, roll_width);
    std::vector<uint8_t> rgba = frame_processor::plain_rgba(columns.value().pixels, false);
    benchmark::DoNotOptimize(rgba.data());
  }
}

void BM_ReferenceMemcpyLevel2(benchmark::State& state) {
  const pipeline::Rgb16Image& px = frame_pixels(2);
  std::vector<uint16_t> copy(px.pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), px.pixels.data(), px.pixels.size() * sizeof(uint16_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

const std::vector<uint8_t>& noise_rgba(uint32_t w, uint32_t h) {
  static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> cache;
  auto& v = cache[{w, h}];
  if (v.empty()) {
    v.resize(size_t{w} * h * 4);
    std::mt19937 rng(w ^ h);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  }
  return v;
}

using TensorMaker = std::vector<float> (*)(std::span<const uint8_t>, uint32_t, uint32_t);

// One way of making the model's input from noise of the benchmark's size.
void time_preprocessing(benchmark::State& state, TensorMaker make) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const auto h = static_cast<uint32_t>(state.range(1));
  const std::vector<uint8_t>& rgba = noise_rgba(w, h);
  for (auto _ : state) {
    std::vector<float> tensor = make(rgba, w, h);
    benchmark::DoNotOptimize(tensor.data());
  }
}

void BM_OrientationPreprocess(benchmark::State& state) { time_preprocessing(state, defects::orientation_input_tensor); }

// The same resampling in its readable form (two whole passes, one thread):
// the reference the row-at-a-time form is checked against, for instruction
// counts under callgrind.
void BM_ReferenceOrientationPreprocessInPasses(benchmark::State& state) {
  time_preprocessing(state, defects::orientation_input_tensor_in_passes);
}

void BM_ReferenceOpenCvInterArea(benchmark::State& state) {
  const auto w = static_cast<int>(state.range(0));
  const auto h = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& rgba = noise_rgba(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  const cv::Mat image(h, w, CV_8UC4, const_cast<uint8_t*>(rgba.data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(image, out, cv::Size(416, 416), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_TinyModelRun(benchmark::State& state) {
  auto detector = defects::new_orientation_detector_from(testing::tiny_orientation_model());
  if (!detector.ok()) {
    state.SkipWithError(detector.error().message.c_str());
    return;
  }
  const std::vector<uint8_t>& rgba = noise_rgba(416, 416);
  for (auto _ : state) {
    auto guess = defects::detect_frame_orientation(detector.value(), rgba.data(), rgba.size(), 416, 416);
    benchmark::DoNotOptimize(guess.ok());
  }
}

}  // namespace

BENCHMARK(BM_ConvertedRender5760x3840)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceConvertedInSteps5760x3840)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceRenderAlone5760x3840)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertedBesideRenderAlone5760x3840)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(BM_PlainPreviewLevel2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferencePlainPreviewInStepsLevel2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceMemcpyLevel2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrientationPreprocess)
    ->Args({5760, 3840})
    ->Args({1500, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReferenceOrientationPreprocessInPasses)
    ->Args({5760, 3840})
    ->Args({1500, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReferenceOpenCvInterArea)
    ->Args({5760, 3840})
    ->Args({1500, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TinyModelRun)->Unit(benchmark::kMillisecond)->UseRealTime();
