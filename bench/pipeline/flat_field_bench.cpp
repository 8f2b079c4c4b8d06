// Loading a Velket 135's flat field (64 × 480 colour page, 512 × 3840
// infrared page) and deriving its full-resolution gains, beside OpenCV
// reading both pages of the same file. Target: ≤ 1 s.
#include "pipeline/control/flat_field.h"

#include "../library/removed_at_exit.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using namespace ostrel::pipeline;

// A backlight falling off towards the edges, with a few dust shadows.
const std::filesystem::path& sample_file() {
  static const std::filesystem::path path = [] {
    auto light = [](int y, int x, int rows, int cols) {
      const double dy = (y - rows / 2.0) / rows, dx = (x - cols / 2.0) / cols;
      return float(1.0 - 0.6 * (dx * dx + dy * dy));
    };
    FlatFieldImage f;
    f.red = cv::Mat(480, 64, CV_32FC1);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 64; ++x) f.red.at<float>(y, x) = light(y, x, 480, 64);
    f.green = f.red * 0.97;
    f.blue = f.red * 0.93;
    cv::Mat ir(3840, 512, CV_32FC1);
    for (int y = 0; y < 3840; ++y)
      for (int x = 0; x < 512; ++x) ir.at<float>(y, x) = light(y, x, 3840, 512) * ((x * 7 + y * 13) % 997 ? 1.0f : 0.3f);
    f.infrared = ir;
    const auto dir = std::filesystem::temp_directory_path() / ("ostrel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    static const ostrel::bench::RemovedAtExit removed{dir};
    const auto file = dir / "uniformity-20261217T120000Z.tiff";
    std::ofstream(file, std::ios::binary) << encode_flat_field_tiff(f).value();
    return file;
  }();
  return path;
}

void BM_load_flat_field(benchmark::State& state) {
  const auto& file = sample_file();
  for (auto _ : state) {
    auto gains = load_flat_field_file(file);
    benchmark::DoNotOptimize(gains.value().colour_gain.data);
  }
}
BENCHMARK(BM_load_flat_field)->Unit(benchmark::kMillisecond);

// The reference: OpenCV's TIFF reader decoding both pages of the same file.
void BM_cv_imreadmulti_reference(benchmark::State& state) {
  const auto& file = sample_file();
  for (auto _ : state) {
    std::vector<cv::Mat> pages;
    cv::imreadmulti(file.string(), pages, cv::IMREAD_UNCHANGED);
    if (pages.size() != 2) state.SkipWithError("OpenCV did not read both pages");
    benchmark::DoNotOptimize(pages.data());
  }
}
BENCHMARK(BM_cv_imreadmulti_reference)->Unit(benchmark::kMillisecond);

}  // namespace
