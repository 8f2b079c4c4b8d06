// The strip encoder of 16-bit TIFF files beside libtiff's own encoder on the
// same strips: bands of photo-like rows as wide as a full frame (5760
// pixels, colour or grey: one row a strip, as the export writes them) with
// strong grain (0, 1), a narrow grey band (several rows a strip, 2), fine
// grain (3) and none (4, smooth as the export bench's roll). Both give the
// same bytes (the tests hold them to it); target: ours at least twice as
// fast.
#include "library/tiff_lzw_strip.h"
#include "libtiff_strip.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

struct Band {
  int cols, channels, rows_per_strip;
  double grain;  // the film grain's spread, 0 for none
};

Band band_of(int arg) {
  switch (arg) {
    case 0: return {5760, 3, 1, 400.0};
    case 1: return {5760, 1, 1, 400.0};
    case 2: return {1365, 1, 3, 400.0};
    case 3: return {5760, 3, 1, 20.0};
    default: return {5760, 3, 1, 0.0};
  }
}

// Light and shade of a scene (a small random picture enlarged smoothly)
// with film grain over it.
cv::Mat photo_band(const Band& b) {
  constexpr int rows = 48;
  cv::Mat scene(6, 24, CV_32FC(b.channels));
  cv::RNG rng(2026);
  rng.fill(scene, cv::RNG::UNIFORM, 3000.0, 60000.0);
  cv::Mat smooth;
  cv::resize(scene, smooth, cv::Size(b.cols, rows), 0, 0, cv::INTER_CUBIC);
  cv::Mat grain(rows, b.cols, CV_32FC(b.channels), cv::Scalar::all(0));
  if (b.grain > 0) rng.fill(grain, cv::RNG::NORMAL, 0.0, b.grain);
  cv::Mat band;
  cv::Mat(smooth + grain).convertTo(band, CV_16U);
  return band;
}

void BM_TiffLzwStrips(benchmark::State& state) {
  const Band b = band_of(static_cast<int>(state.range(0)));
  const cv::Mat band = photo_band(b);
  ostrel::library::TiffLzwStripEncoder encoder;
  std::vector<uchar> bytes;
  for (auto _ : state) {
    bytes.clear();
    for (int y = 0; y < band.rows; y += b.rows_per_strip)
      encoder.append_strip(band.rowRange(y, std::min(band.rows, y + b.rows_per_strip)), bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["compressed_of_raw"] =
      static_cast<double>(bytes.size()) / static_cast<double>(band.total() * 2 * b.channels);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.total() * band.elemSize()));
}
BENCHMARK(BM_TiffLzwStrips)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// libtiff compressing the same strips into a file in memory, as the export
// did before.
void BM_ReferenceTiffLzwStripsLibtiff(benchmark::State& state) {
  const Band b = band_of(static_cast<int>(state.range(0)));
  const cv::Mat band = photo_band(b);
  size_t size = 0;
  for (auto _ : state) {
    const auto bytes = ostrel::library::libtiff_strip::encode(band, b.rows_per_strip);
    if (!bytes) {
      state.SkipWithError("libtiff refused the strips");
      break;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.counters["compressed_of_raw"] = static_cast<double>(size) / static_cast<double>(band.total() * 2 * b.channels);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.total() * band.elemSize()));
}
BENCHMARK(BM_ReferenceTiffLzwStripsLibtiff)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
