// Exporting one 5760 × 3840 frame of a scan file (read, render, encode, EXIF,
// durable write) as JPEG, TIFF and PNG, beside OpenCV's own imwrite of the
// same rendered 16-bit frame to JPEG; and the column reader beside a memcpy
// of the same bytes. Targets: the JPEG export faster than a plain 16-bit to
// JPEG conversion; TIFF and PNG at most 3 s; the reader at least 2 GB/s warm.
// Two full frames exported as JPEG with their dust repaired, beside the
// plain export of the same two frames: at most 1.5× as long, with the
// defects of a scanned frame (specks and two long scratches, 0.3 %, filled
// patch by patch) and of a dusty one (3 % in specks, inpainted).
// A roll's 36 full frames exported as JPEG, from the job to its outcome,
// beside the reference of a plain converter: 36 16-bit TIFF files of the
// same frame read, cut to 8 bits and written as JPEG at quality 95, one
// file per core at a time; and beside the same export made frame by frame.
// Target: the export no slower than the converter. The same roll as 16-bit
// TIFF, beside the image encoder writing the rendered frame 36 times, one
// file per core at a time: no slower. The roll as 16-bit PNG as well. Each
// roll row says the process's peak memory and the rise of it the export
// made.
#include "legacy/frame_render.h"
#include "library/exporter.h"
#include "library/exporter_frame.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_writer.h"

#include "base/environment.h"
#include "test_pictures.h"

#include "removed_at_exit.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// A roll of smooth film written once per run, or why it could not be (a
// full disk, say): every row then skips with that sentence.
struct BenchRoll {
  fs::path dir;
  pipeline::ScanFile scan;
  std::optional<std::string> failure;
  BenchRoll() : dir(bench_dir()) {
    if (auto written = write(); !written.ok())
      failure = "The bench roll could not be written: " + written.error().message;
  }
  Result<void> write() {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail_fmt("could not create {}: {}", dir.native(), ec.message());
    const fs::path path = dir / "image.tiff";
    const auto layout = OSTREL_TRY(pipeline::create_scan_file(path, HEIGHT));
    auto state = OSTREL_TRY(pipeline::open_scan_writer_state(path, layout, {}));
    for (uint32_t i = 0; i < STRIPS; ++i) {
      cv::Mat strip(HEIGHT, pipeline::TILE_SIZE, CV_32FC3);
      for (int y = 0; y < strip.rows; ++y) {
        auto* p = strip.ptr<float>(y);
        for (int x = 0; x < strip.cols * 3; ++x)
          p[x] = 0.2f + 0.5f * static_cast<float>((x + y + static_cast<int>(i) * 97) % 4096) / 4096.0f;
      }
      OSTREL_TRY(pipeline::write_strip_tiles(state, strip));
    }
    OSTREL_TRY(pipeline::finish_scan_file(state));
    scan = OSTREL_TRY(pipeline::open_scan_file(path));
    return {};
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

// The roll, or none once the row is skipped because it could not be made.
const BenchRoll* roll_or_skip(benchmark::State& state) {
  const BenchRoll& r = roll();
  if (!r.failure) return &r;
  state.SkipWithError(r.failure->c_str());
  return nullptr;
}

// A frame the reader and renderer made of the roll, or none once the row is
// skipped with the reason.
std::optional<cv::Mat> rendered_frame_or_skip(benchmark::State& state, const BenchRoll& r) {
  auto pixels =
      pipeline::read_frame_columns_rgb16(r.scan, STRIPS * pipeline::TILE_SIZE, 0, FRAME_WIDTH / 2.0f, FRAME_WIDTH);
  if (!pixels.ok()) {
    state.SkipWithError(("The frame could not be read: " + pixels.error().message).c_str());
    return std::nullopt;
  }
  auto frame = legacy::render_frame_image(pixels.value().pixels, pixels.value().width, pixels.value().height,
                                          legacy::PreviewParams{}, false);
  if (!frame.ok()) {
    state.SkipWithError(("The frame could not be rendered: " + frame.error().message).c_str());
    return std::nullopt;
  }
  return std::move(frame).value();
}

void BM_export_frame(benchmark::State& state) {
  const auto format = static_cast<library::ExportFormat>(state.range(0));
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  for (auto _ : state) {
    auto [tx, rx] = chan::unbounded<library::ExportOutcome>();
    library::ExportJob job = r->job(format);
    job.outcome = tx;
    library::run_export_job(std::move(job));
    const auto outcome = rx.recv();
    if (!outcome || outcome->count != 1u) {
      state.SkipWithError("the export failed");
      break;
    }
  }
  state.SetLabel(std::string(library::export_extension(format)));
}
BENCHMARK(BM_export_frame)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: OpenCV writing the rendered 16-bit frame as JPEG (it takes
// the top eight bits itself), without EXIF or a durable rename.
void BM_opencv_imwrite_jpeg_reference(benchmark::State& state) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  const std::optional<cv::Mat> frame = rendered_frame_or_skip(state, *r);
  if (!frame) return;
  const std::string path = (r->dir / "reference.jpg").native();
  for (auto _ : state) {
    if (!cv::imwrite(path, *frame, {cv::IMWRITE_JPEG_QUALITY, 95})) {
      state.SkipWithError("imwrite failed");
      break;
    }
  }
}
BENCHMARK(BM_opencv_imwrite_jpeg_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_read_frame_columns(benchmark::State& state) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  size_t bytes = 0;
  for (auto _ : state) {
    auto pixels =
        pipeline::read_frame_columns_rgb16(r->scan, STRIPS * pipeline::TILE_SIZE, 0, FRAME_WIDTH / 2.0f, FRAME_WIDTH);
    if (!pixels.ok()) {
      state.SkipWithError(("The frame could not be read: " + pixels.error().message).c_str());
      break;
    }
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

// Two frames' defect masks at the heat maps' half resolution, as the
// Export tab makes them: argument 0 picks a scanned frame's specks and
// scratches (0.3 %) or a dusty frame's specks (3 %).
library::FrameDefectMasks frame_dust(int64_t kind, unsigned seed) {
  constexpr uint32_t kColumns = FRAME_WIDTH / 2, kRows = HEIGHT / 2;
  library::FrameDefectMasks m{kColumns, kRows, {}};
  if (kind == 0) {
    m.cells = defects::testing::random_disc_mask(kColumns, kRows, 412, 0.5f, 5.0f, seed);
    defects::testing::mark_scratch(m.cells, kColumns, kRows, 300, 2150, 650.0f, 0.05f, 3.0f, 1.5f);
    defects::testing::mark_scratch(m.cells, kColumns, kRows, 1100, 2300, 1450.0f, -0.02f, 2.0f, 1.0f);
  } else {
    m.cells = defects::testing::random_disc_mask(kColumns, kRows, 9000, 0.6f, 4.0f, seed);
  }
  return m;
}

library::ExportJob two_frames(const BenchRoll& r) {
  library::ExportJob job = r.job(library::ExportFormat::jpeg);
  job.frames.push_back(job.frames.front());
  job.params.push_back(job.params.front());
  job.numbers = {1, 2};
  return job;
}

void export_two_frames(benchmark::State& state, const library::ExportJob& prepared) {
  for (auto _ : state) {
    auto [tx, rx] = chan::unbounded<library::ExportOutcome>();
    library::ExportJob job = prepared;
    job.outcome = tx;
    library::run_export_job(std::move(job));
    const auto outcome = rx.recv();
    if (!outcome || outcome->count != 2u) {
      state.SkipWithError("the export failed");
      break;
    }
  }
}

void BM_export_two_frames_dust_repaired(benchmark::State& state) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  library::ExportJob job = two_frames(*r);
  job.defect_masks = {frame_dust(state.range(0), 3), frame_dust(state.range(0), 4)};
  size_t marked = 0;
  for (const auto& m : job.defect_masks)
    marked += static_cast<size_t>(std::count(m->cells.begin(), m->cells.end(), 255));
  state.counters["masked_%"] = 100.0 * static_cast<double>(marked) / (2.0 * job.defect_masks[0]->cells.size());
  state.SetLabel(state.range(0) == 0 ? "scanned frame: specks, scratches" : "dusty frame: specks");
  export_two_frames(state, job);
}
BENCHMARK(BM_export_two_frames_dust_repaired)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The reference: the same two frames exported without repair.
void BM_export_two_frames_plain_reference(benchmark::State& state) {
  if (const BenchRoll* r = roll_or_skip(state)) export_two_frames(state, two_frames(*r));
}
BENCHMARK(BM_export_two_frames_plain_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

namespace {

// The render step alone, to show where an export's time goes.
void BM_render_frame_image(benchmark::State& state) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  auto pixels =
      pipeline::read_frame_columns_rgb16(r->scan, STRIPS * pipeline::TILE_SIZE, 0, FRAME_WIDTH / 2.0f, FRAME_WIDTH);
  if (!pixels.ok()) {
    state.SkipWithError(("The frame could not be read: " + pixels.error().message).c_str());
    return;
  }
  for (auto _ : state) {
    auto frame = legacy::render_frame_image(pixels.value().pixels, pixels.value().width, pixels.value().height,
                                            legacy::PreviewParams{}, false);
    benchmark::DoNotOptimize(frame.ok() ? frame.value().data : nullptr);
  }
}
BENCHMARK(BM_render_frame_image)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

constexpr size_t roll_frames = 36;

// The roll's 36 frames: the bench frame 36 times over, numbered 1 to 36.
library::ExportJob roll_of_36(const BenchRoll& r, const fs::path& folder,
                              library::ExportFormat format = library::ExportFormat::jpeg) {
  library::ExportJob job = r.job(format);
  job.frames.assign(roll_frames, job.frames.front());
  job.params.assign(roll_frames, job.params.front());
  for (size_t k = 0; k < roll_frames; ++k) job.numbers.push_back(k + 1);
  job.folder = folder;
  return job;
}

fs::path fresh_folder(const BenchRoll& r, const char* name) {
  const fs::path folder = r.dir / name;
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  return folder;
}

// The process's peak resident memory since the last reset_peak_memory, in
// megabytes: what the kernel noted, 0 where it says nothing.
void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
double peak_memory_megabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // in kB
  return 0;
}

// Exports the roll's 36 frames into a folder of the row's own, each round
// by `run`, which gives the export's outcome; the peak memory of the
// rounds beside what the process held before them.
void export_roll_rounds(benchmark::State& state, const char* folder_name,
                        const std::function<library::ExportOutcome(library::ExportJob)>& run,
                        library::ExportFormat format = library::ExportFormat::jpeg) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  const fs::path folder = fresh_folder(*r, folder_name);
  reset_peak_memory();
  const double before = peak_memory_megabytes();
  for (auto _ : state) {
    if (run(roll_of_36(*r, folder, format)).count != roll_frames) {
      state.SkipWithError("the export failed");
      break;
    }
  }
  state.counters["peak_MB"] = peak_memory_megabytes();
  state.counters["peak_above_start_MB"] = peak_memory_megabytes() - before;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * roll_frames));
}

// The export as the Export tab runs it: its own plan, its outcome awaited.
library::ExportOutcome export_as_planned(benchmark::State& state, library::ExportJob job) {
  const library::ExportPlan plan = library::export_plan(job);
  state.counters["frames_at_once"] = static_cast<double>(plan.at_once);
  state.counters["making_at_once"] = static_cast<double>(plan.making);
  auto [tx, rx] = chan::unbounded<library::ExportOutcome>();
  job.outcome = tx;
  library::run_export_job(std::move(job));
  return rx.recv().value_or(library::ExportOutcome{});
}

// The roll's files made by `file` (given the frame's index; false when it
// failed), one file per core at a time: false when any failed.
bool roll_on_every_core(const std::function<bool(size_t)>& file) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned c = 0; c < cores; ++c)
    workers.emplace_back([&] {
      for (size_t k = next++; k < roll_frames; k = next++)
        if (!file(k)) failed = true;
    });
  for (auto& t : workers) t.join();
  return !failed;
}

void BM_ExportRoll36Tiff16(benchmark::State& state) {
  export_roll_rounds(
      state, "roll-36-tiff", [&](library::ExportJob job) { return export_as_planned(state, std::move(job)); },
      library::ExportFormat::tiff);
}
BENCHMARK(BM_ExportRoll36Tiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same roll as 16-bit PNG, for the export's peak memory in a third
// format: its files, like TIFF's, go to the disk as they are encoded.
void BM_ExportRoll36Png16(benchmark::State& state) {
  export_roll_rounds(
      state, "roll-36-png", [&](library::ExportJob job) { return export_as_planned(state, std::move(job)); },
      library::ExportFormat::png);
}
BENCHMARK(BM_ExportRoll36Png16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same 36 frames rendered once and written by the image encoder as
// 16-bit TIFF files, as many files at once as there are cores.
void BM_ReferenceExportRoll36Tiff16(benchmark::State& state) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  const std::optional<cv::Mat> frame = rendered_frame_or_skip(state, *r);
  if (!frame) return;
  const fs::path folder = fresh_folder(*r, "roll-36-tiff-reference");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  reset_peak_memory();
  for (auto _ : state) {
    if (!roll_on_every_core(
            [&](size_t k) { return cv::imwrite((folder / (std::to_string(k + 1) + ".tiff")).native(), *frame); })) {
      state.SkipWithError("a TIFF file could not be written");
      break;
    }
  }
  state.counters["files_at_once"] = cores;
  state.counters["peak_MB"] = peak_memory_megabytes();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * roll_frames));
}
BENCHMARK(BM_ReferenceExportRoll36Tiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExportRoll36Jpeg(benchmark::State& state) {
  export_roll_rounds(state, "roll-36",
                     [&](library::ExportJob job) { return export_as_planned(state, std::move(job)); });
}
BENCHMARK(BM_ExportRoll36Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same export frame by frame, as it ran before frames went side by side.
void BM_ReferenceExportRoll36JpegFrameByFrame(benchmark::State& state) {
  export_roll_rounds(state, "roll-36-in-turn",
                     [](library::ExportJob job) { return library::export_frames_in_turn(job); });
}
BENCHMARK(BM_ReferenceExportRoll36JpegFrameByFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The reference: a plain converter over 36 16-bit TIFF files of the
// rendered frame (one file read 36 times, from the page cache as the
// export's scan file is), each read, cut to 8 bits, written as JPEG at
// quality 95, as many files at once as there are cores.
void BM_ReferenceExportRoll36Jpeg(benchmark::State& state) {
  const BenchRoll* r = roll_or_skip(state);
  if (!r) return;
  const std::optional<cv::Mat> frame = rendered_frame_or_skip(state, *r);
  if (!frame) return;
  const fs::path folder = fresh_folder(*r, "roll-36-reference");
  const std::string tiff = (folder / "frame.tiff").native();
  if (!cv::imwrite(tiff, *frame)) {
    state.SkipWithError("the TIFF file could not be written");
    return;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    if (!roll_on_every_core([&](size_t k) {
          const cv::Mat sixteen = cv::imread(tiff, cv::IMREAD_UNCHANGED);
          cv::Mat eight;
          cv::convertScaleAbs(sixteen, eight, 1.0 / 256.0);
          return cv::imwrite((folder / (std::to_string(k + 1) + ".jpg")).native(), eight,
                             {cv::IMWRITE_JPEG_QUALITY, 95});
        })) {
      state.SkipWithError("a JPEG file could not be written");
      break;
    }
  }
  state.counters["files_at_once"] = cores;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * roll_frames));
}
BENCHMARK(BM_ReferenceExportRoll36Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
