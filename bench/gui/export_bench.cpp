// The Export tab's export, each beside a reference on the same data in the
// same run:
// - what start_export of 36 frames of 5,760 columns on a 3,840-row roll,
//   every repair kind on, costs the interface thread (the call itself; the
//   frames' masks, three map windows each, are made on the export thread),
//   against reading the same windows alone. Target: under 250 ms.
// - the export of two full-resolution frames through start_export (masks
//   included) and its thread, in frames a second, against the exporter
//   alone on the same frames (what bench/library measures per frame):
//   with the roll's own maps (one solid infrared band over 10 % of the
//   first frame) and with maps of scattered dust (about 3 % of each frame).
//   Target: at most 1.5× the exporter alone.
#include "base/file_io.h"
#include "bench_dir.h"
#include "defects/heatmap_reader.h"
#include "gui/export/export_start.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_session.h"
#include "gui/services/clock.h"
#include "library/exporter.h"
#include "records/binary_records.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

constexpr uint32_t frame_columns = 5760;
constexpr uint32_t frame_pitch = 6016;
constexpr uint32_t roll_rows = 3840;
constexpr uint32_t many_frames = 36;

const DefectOptions every_kind_on{{{1, 0, 1}, {1, 0, 1}, {1, 0, 1}}};

// A half-resolution map over `scan_width` columns, sparse on the disk: zero
// cells but for `clusters` blocks of 3 × 3 strong cells at random places.
// False when it could not be written whole (a full disk, say).
bool write_sparse_map(const fs::path& path, uint32_t scan_width, uint32_t clusters, uint32_t seed) {
  const records::HeatmapHeader h{scan_width / 2, roll_rows / 2, scan_width, roll_rows};
  const auto head = records::encode_heatmap_header(h);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const auto size = static_cast<off_t>(records::HEATMAP_HEADER_BYTES + size_t{h.map_width} * h.map_height);
  bool written =
      ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && ::ftruncate(fd, size) == 0;
  std::mt19937 rng(seed);
  const char strong[3] = {char(230), char(230), char(230)};
  for (uint32_t d = 0; written && d < clusters; ++d) {
    const uint32_t c = rng() % (h.map_width - 4);
    const uint32_t r = rng() % (h.map_height - 4);
    for (uint32_t dc = 0; written && dc < 3; ++dc) {
      const auto at = static_cast<off_t>(records::HEATMAP_HEADER_BYTES + size_t{c + dc} * h.map_height + r);
      written = ::pwrite(fd, strong, 3, at) == 3;
    }
  }
  return ::close(fd) == 0 && written;
}

// Takes the export's messages as the frame update does until it has ended.
void finish_export(RollSession& roll) {
  while (roll.export_job) {
    take_export_messages(roll);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// 36 frames and their three maps, no scan file: the export thread that
// start_export leaves behind ends before its first frame (and before
// making any mask), and its end is waited for with the timer paused, so
// only the interface thread's share is timed.
struct ManyFrames {
  fs::path folder = bench_dir("export-start");
  RollSession roll;
  bool ok = true;
  ManyFrames() {
    std::error_code ec;
    fs::create_directories(folder / "roll", ec);
    const uint32_t width = many_frames * frame_pitch + 512;
    for (size_t kind = 0; kind < 3; ++kind)
      ok = ok && !ec &&
           write_sparse_map(folder / "roll" / std::string(heat_map_file_names[kind]), width, 200 * many_frames,
                            static_cast<uint32_t>(kind + 1));
    roll.id = 1;
    roll.folder = folder / "roll";
    roll.frame_length_px = frame_columns;
    roll.roll_length->store(width);
    for (uint32_t k = 0; k < many_frames; ++k) {
      const uint32_t start = 256 + k * frame_pitch;
      roll.frames.push_back(
          {static_cast<float>(start) + frame_columns / 2.0f, start, start + frame_columns, k + 1, true});
      roll.defect_options[k + 1] = every_kind_on;
    }
    roll.out_dir = (folder / "out").string();
    roll.file_template = "{frame}";
    open_heat_maps(roll, true);
  }
  ~ManyFrames() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// The 36 frames' maps, or none once the row is skipped because they could
// not be written.
bool many_frames_or_skip(benchmark::State& state, const ManyFrames& f) {
  if (!f.ok) state.SkipWithError("The 36 frames' maps could not be written (is the disk full?)");
  return f.ok;
}

void BM_StartExport36FramesWithMasks(benchmark::State& state) {
  ManyFrames f;
  if (!many_frames_or_skip(state, f)) return;
  std::vector<size_t> positions(many_frames);
  std::iota(positions.begin(), positions.end(), size_t{0});
  uint64_t masks = 0;
  for (auto _ : state) {
    start_export(f.roll, positions, RepaintHandle(), false);
    state.PauseTiming();
    if (f.roll.export_error) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError(f.roll.export_error->c_str());
      break;
    }
    finish_export(f.roll);
    state.ResumeTiming();
  }
  for (uint32_t k = 1; k <= many_frames; ++k) masks += frame_defect_masks(f.roll, k).has_value() ? 1 : 0;
  state.counters["frames_with_a_mask"] = static_cast<double>(masks);
}
BENCHMARK(BM_StartExport36FramesWithMasks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The reference: the same 108 windows read, nothing built from them.
void BM_Read36FramesMapWindowsReference(benchmark::State& state) {
  ManyFrames f;
  if (!many_frames_or_skip(state, f)) return;
  for (auto _ : state) {
    uint64_t cells = 0;
    for (const pipeline::FrameSpan& frame : f.roll.frames) {
      const auto columns = frame_defect_columns(f.roll, frame.number);
      for (const auto& reader : f.roll.heat_maps) {
        const auto window = defects::read_heatmap_window(*reader, columns->first, columns->second);
        if (window) cells += window->cells.size();
      }
    }
    benchmark::DoNotOptimize(cells);
  }
}
BENCHMARK(BM_Read36FramesMapWindowsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Two full-resolution frames with their maps, written once under
// build/test-out/rolls and kept for later runs.
testing::TestRollOptions two_frame_options() {
  testing::TestRollOptions o;
  o.name = "export-bench-two-frames";
  o.height = roll_rows;
  o.frame_count = 2;
  o.frame_width = frame_columns;
  o.patches = true;
  o.heat_maps = true;
  return o;
}

// The roll's maps, or (scattered_dust) maps of its width written for this
// run: specks of 3 × 3 cells scattered as dust lies on a scanned frame,
// about 3 % of each frame in the infrared map. The roll's own infrared map
// marks one solid band of 576 × 3,840 pixels on the first frame instead,
// 10 % of its cells: the most it may mark before it is refused, and all of
// it in one region, which Navier-Stokes fills front by front.
enum class FrameMaps { the_rolls, scattered_dust };

struct TwoFrames {
  fs::path out = bench_dir("export-run");
  RollSession roll;
  bool ok = false;
  explicit TwoFrames(FrameMaps maps = FrameMaps::the_rolls) {
    auto made = testing::make_test_roll(two_frame_options());
    if (!made.ok()) return;
    auto loaded =
        load_library_roll(made->folder, 1, NewRollDefaults{}, ExifDefaults{}, fixed_clock({}, LocalDate{2026, 5, 4}));
    if (!loaded.ok() || loaded->frames.size() != 2) return;
    roll = std::move(loaded).value();
    for (const pipeline::FrameSpan& frame : roll.frames) roll.defect_options[frame.number] = every_kind_on;
    if (maps == FrameMaps::scattered_dust && !open_scattered_dust_maps()) return;
    open_heat_maps(roll, true);
    roll.out_dir = out.string();
    roll.folder_template = "";
    roll.format = library::ExportFormat::jpeg;
    ok = true;
  }
  ~TwoFrames() {
    std::error_code ec;
    fs::remove_all(out, ec);
  }

 private:
  // Opens maps written under this run's own folder in place of the roll's.
  bool open_scattered_dust_maps() {
    const fs::path folder = bench_dir("export-run-maps");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    const uint32_t width = roll.roll_length->load();
    constexpr std::array<uint32_t, 3> specks = {4000, 400, 36000};  // dust, scratches, infrared
    for (size_t kind = 0; kind < 3; ++kind)
      if (!write_sparse_map(folder / std::string(heat_map_file_names[kind]), width, specks[kind],
                            static_cast<uint32_t>(kind + 11)))
        return false;
    const fs::path roll_folder = roll.folder;
    roll.folder = folder;
    open_heat_maps(roll, true);
    roll.folder = roll_folder;
    return roll.heat_maps[2].has_value();
  }
};

// Argument 0: the roll's own maps; 1: scattered dust (see FrameMaps).
void BM_ExportTwoFullFrames(benchmark::State& state) {
  TwoFrames t(state.range(0) == 0 ? FrameMaps::the_rolls : FrameMaps::scattered_dust);
  if (!t.ok) {
    state.SkipWithError("the roll could not be made");
    return;
  }
  for (auto _ : state) {
    start_export(t.roll, {0, 1}, RepaintHandle(), false);
    finish_export(t.roll);
    if (t.roll.last_export_count != 2u) state.SkipWithError("the export failed");
  }
  // The share of each frame its masks mark, as the export made them.
  for (const pipeline::FrameSpan& frame : t.roll.frames) {
    const auto masks = frame_defect_masks(t.roll, frame.number);
    const double marked =
        masks ? static_cast<double>(std::count_if(masks->mask.begin(), masks->mask.end(), [](uint8_t c) { return c != 0; }))
              : 0.0;
    state.counters["masked_%_frame_" + std::to_string(frame.number)] =
        masks && !masks->mask.empty() ? 100.0 * marked / static_cast<double>(masks->mask.size()) : 0.0;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 2), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportTwoFullFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: the exporter alone on the same two frames, on the calling
// thread, without masks or the interface's share.
void BM_ExporterAloneTwoFullFramesReference(benchmark::State& state) {
  TwoFrames t;
  if (!t.ok) {
    state.SkipWithError("the roll could not be made");
    return;
  }
  std::error_code ec;
  fs::create_directories(t.out, ec);
  if (ec) {
    state.SkipWithError(("The export folder could not be made: " + ec.message()).c_str());
    return;
  }
  for (auto _ : state) {
    auto [tx, rx] = chan::unbounded<library::ExportOutcome>();
    library::ExportJob job;
    job.frames = t.roll.frames;
    job.folder = t.out;
    job.scan_file = *t.roll.scan;
    job.frame_width = t.roll.frame_length_px;
    job.roll_width = t.roll.roll_length->load();
    job.format = library::ExportFormat::jpeg;
    job.outcome = tx;
    library::run_export_job(std::move(job));
    const auto outcome = rx.recv();
    if (!outcome || outcome->count != 2u) state.SkipWithError("the export failed");
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 2), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExporterAloneTwoFullFramesReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
