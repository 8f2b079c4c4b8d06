// Unpacking and turning one 3840 × 512 RAW12 frame, beside a 16-bit
// cv::rotate of the same size as the reference, in the same run. Target:
// within 3× of the reference.
#include "scanners/raw12.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>

namespace {

constexpr size_t w = 3840;
constexpr size_t h = 512;

std::vector<uint8_t> random_frame() {
  std::vector<uint8_t> bytes(w * h * 3 / 2);
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_unpack_raw12_rotated(benchmark::State& state) {
  const auto bytes = random_frame();
  for (auto _ : state) {
    auto plane = ostrel::scanners::unpack_raw12_rotated(bytes, w, h);
    benchmark::DoNotOptimize(plane.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_unpack_raw12_rotated)->Unit(benchmark::kMillisecond);

// The reference: a quarter turn of the same frame already unpacked to 16 bits.
void BM_cv_rotate_16u_reference(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat frame(static_cast<int>(h), static_cast<int>(w), CV_16UC1);
  cv::randu(frame, 0, 4096);
  for (auto _ : state) {
    cv::Mat turned;
    cv::rotate(frame, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    benchmark::DoNotOptimize(turned.data);
  }
}
BENCHMARK(BM_cv_rotate_16u_reference)->Unit(benchmark::kMillisecond);

}  // namespace
