// Exporting one 5760 × 3840 frame of a scan file (read, render, encode, EXIF,
// durable write) as JPEG, TIFF and PNG, beside OpenCV's own imwrite of the
// same rendered 16-bit frame to JPEG; and the column reader beside a memcpy
// of the same bytes. Targets: the JPEG export faster than a plain 16-bit to
// JPEG conversion; TIFF and PNG at most 3 s; the reader at least 2 GB/s warm.
#include "legacy/frame_render.h"
#include "library/exporter.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_writer.h"

#include "base/environment.h"

#include "removed_at_exit.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr uint32_t HEIGHT = 3840;
constexpr uint32_t FRAME_WIDTH = 5760;
constexpr uint32_t STRIPS = FRAME_WIDTH / pipeline::TILE_SIZE + 1;  // 6,144 columns

fs::path bench_dir() {
  const fs::path base = ostrel::env_var("TMPDIR").value_or("/tmp");
  return base / ("ostrel-export-bench-" + std::to_string(::getpid()));
}

// A roll of smooth film written once per run.
struct BenchRoll {
  fs::path dir;
  pipeline::ScanFile scan;
  BenchRoll() : dir(bench_dir()) {
    fs::create_directories(dir);
    const fs::path path = dir / "image.tiff";
    auto layout = pipeline::create_scan_file(path, HEIGHT);
    auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
    for (uint32_t i = 0; i < STRIPS; ++i) {
      cv::Mat strip(HEIGHT, pipeline::TILE_SIZE, CV_32FC3);
      for (int y = 0; y < strip.rows; ++y) {
        auto* p = strip.ptr<float>(y);
        for (int x = 0; x < strip.cols * 3; ++x)
          p[x] = 0.2f + 0.5f * static_cast<float>((x + y + static_cast<int>(i) * 97) % 4096) / 4096.0f;
      }
      (void)pipeline::write_strip_tiles(state.value(), strip);
    }
    (void)pipeline::finish_scan_file(state.value());
    scan = std::move(pipeline::open_scan_file(path).value());
  }
  library::ExportJob job(library::ExportFormat format) const {
    library::ExportJob job;
    job.frames = {pipeline::FrameSpan{.center_x = FRAME_WIDTH / 2.0f}};
    job.params = {legacy::PreviewParams{}};
    job.folder = dir;
    job.scan_file = scan;
    job.frame_width = FRAME_WIDTH;
    job.roll_width = STRIPS * pipeline::TILE_SIZE;
    job.format = format;
    job.film_caption = "Bench film";
    return job;
  }
};

// The roll lives to the end of the process; its folder is removed at exit.
const BenchRoll& roll() {
  static const BenchRoll& r = *new BenchRoll();
  static const bench::RemovedAtExit removed{r.dir};
  return r;
}

void BM_export_frame(benchmark::State& state) {
  const auto format = static_cast<library::ExportFormat>(state.range(0));
  const BenchRoll& r = roll();
  for (auto _ : state) {
    auto [tx, rx] = chan::unbounded<library::ExportOutcome>();
    library::ExportJob job = r.job(format);
    job.outcome = tx;
    library::run_export_job(std::move(job));
    const auto outcome = rx.recv();
    if (!outcome || outcome->count != 1u) state.SkipWithError("the export failed");
  }
  state.SetLabel(std::string(library::export_extension(format)));
}
BENCHMARK(BM_export_frame)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: OpenCV writing the rendered 16-bit frame as JPEG (it takes
// the top eight bits itself), without EXIF or a durable rename.
void BM_opencv_imwrite_jpeg_reference(benchmark::State& state) {
  const BenchRoll& r = roll();
  auto pixels = pipeline::read_frame_columns_rgb16(r.scan, STRIPS * pipeline::TILE_SIZE, 0, FRAME_WIDTH / 2.0f,
                                                   FRAME_WIDTH);
  auto frame = legacy::render_frame_image(pixels.value().pixels, pixels.value().width, pixels.value().height,
                                          legacy::PreviewParams{}, false);
  const std::string path = (r.dir / "reference.jpg").native();
  for (auto _ : state) {
    if (!cv::imwrite(path, frame.value(), {cv::IMWRITE_JPEG_QUALITY, 95})) state.SkipWithError("imwrite failed");
  }
}
BENCHMARK(BM_opencv_imwrite_jpeg_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_read_frame_columns(benchmark::State& state) {
  const BenchRoll& r = roll();
  size_t bytes = 0;
  for (auto _ : state) {
    auto pixels =
        pipeline::read_frame_columns_rgb16(r.scan, STRIPS * pipeline::TILE_SIZE, 0, FRAME_WIDTH / 2.0f, FRAME_WIDTH);
    bytes = pixels.value().pixels.size() * sizeof(uint16_t);
    benchmark::DoNotOptimize(pixels.value().pixels.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_read_frame_columns)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one memcpy of the frame's bytes into a fresh buffer.
void BM_memcpy_frame_reference(benchmark::State& state) {
  const size_t bytes = size_t{FRAME_WIDTH} * HEIGHT * 6;
  std::vector<unsigned char> from(bytes, 7);
  for (auto _ : state) {
    std::vector<unsigned char> to(bytes);
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_memcpy_frame_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The render step alone, to show where an export's time goes.
void BM_render_frame_image(benchmark::State& state) {
  const BenchRoll& r = roll();
  auto pixels =
      pipeline::read_frame_columns_rgb16(r.scan, STRIPS * pipeline::TILE_SIZE, 0, FRAME_WIDTH / 2.0f, FRAME_WIDTH);
  for (auto _ : state) {
    auto frame = legacy::render_frame_image(pixels.value().pixels, pixels.value().width, pixels.value().height,
                                            legacy::PreviewParams{}, false);
    benchmark::DoNotOptimize(frame.value().data);
  }
}
BENCHMARK(BM_render_frame_image)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
