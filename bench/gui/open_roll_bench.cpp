// Opening a roll and listing the library, each beside a reference on the
// same data in the same run:
// - load_library_roll of a 40-frame record on a 3,840-row scan file (no
//   thread started), against read_session_json of the same text;
// - list_rolls_in over 200 roll folders, against a bare recursive walk of
//   the same tree that stats every entry.
#include "bench_dir.h"
#include "gui/roll/roll_open.h"
#include "library/roll_list.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

// A record of 40 frames of 5,760 columns, each with its own levels, a name,
// a turn and an edit history entry.
SessionJson forty_frame_record() {
  SessionJson s;
  s.scan.name = "Bench";
  s.scan.frontier_px = 40 * 6000;
  for (uint32_t k = 0; k < 40; ++k) {
    FrameSnap f;
    f.x_start = 256 + k * 6000;
    f.x_end = f.x_start + 5760;
    f.center_x = static_cast<float>(f.x_start + f.x_end) / 2.0f;
    f.name = fmt::format("Frame {}", k + 1);
    f.calibrated = true;
    f.rotation = static_cast<uint8_t>(k % 4);
    f.master = LevelsSnap{static_cast<float>(k), 250.0f, 1.1f, 0.0f};
    f.r = LevelsSnap{2.0f, 251.0f, 0.9f, 0.1f};
    f.g = LevelsSnap{3.0f, 252.0f, 1.0f, -0.1f};
    f.b = LevelsSnap{4.0f, 253.0f, 1.2f, 0.2f};
    f.correction = Correction{0.1f, 0.0f, -0.1f, 0.05f, 1.1f};
    f.orientation_crop_hash = 1234567 + k;
    f.orientation_confidence = 0.8f;
    s.frames.push_back(f);
  }
  return s;
}

struct BenchRoll {
  fs::path folder = bench_dir("open-roll");
  std::string text;
  BenchRoll() {
    fs::create_directories(folder);
    auto layout = pipeline::create_scan_file(folder / "image.tiff", 3840).value();
    auto state = pipeline::open_scan_writer_state(folder / "image.tiff", layout, {}).value();
    std::vector<uint16_t> pixels(pipeline::TILE_SAMPLES, 20000);
    for (uint32_t t = 0; t < 8; ++t)
      if (!pipeline::write_scan_tile(state, 0, t * 50, 0, pixels).ok()) std::abort();
    if (!pipeline::finish_scan_file(state).ok()) std::abort();
    const SessionJson record = forty_frame_record();
    if (!write_session_json(folder, record).ok()) std::abort();
    text = session_json_text(record);
  }
  ~BenchRoll() { fs::remove_all(folder); }
};

const BenchRoll& bench_roll() {
  static const BenchRoll roll;
  return roll;
}

void BM_ReadSessionJson(benchmark::State& state) {
  const BenchRoll& roll = bench_roll();
  for (auto _ : state) benchmark::DoNotOptimize(read_session_json(roll.text));
}
BENCHMARK(BM_ReadSessionJson)->Unit(benchmark::kMillisecond);

void BM_LoadLibraryRoll(benchmark::State& state) {
  const BenchRoll& roll = bench_roll();
  const Clock clock = fixed_clock({}, LocalDate{2026, 5, 4});
  for (auto _ : state) {
    auto loaded = load_library_roll(roll.folder, 1, NewRollDefaults{}, ExifDefaults{}, clock);
    if (!loaded.ok() || loaded->frames.size() != 40) state.SkipWithError("the roll did not open");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadLibraryRoll)->Unit(benchmark::kMillisecond);

// 200 roll folders with a small scan file stand-in and a record each.
struct BenchLibrary {
  fs::path scans = bench_dir("roll-list") / "scans";
  BenchLibrary() {
    const std::string record = session_json_text(forty_frame_record());
    for (int k = 0; k < 200; ++k) {
      const fs::path roll = scans / fmt::format("2024{:04d}-120000-{:08x}", k, k * 2654435761u);
      fs::create_directories(roll);
      std::ofstream(roll / "image.tiff") << std::string(4096, 'x');
      std::ofstream(roll / "session.json") << record;
      std::ofstream(roll / "heatmap_dust.raw") << std::string(1024, '\0');
    }
  }
  ~BenchLibrary() { fs::remove_all(scans.parent_path()); }
};

const BenchLibrary& bench_library() {
  static const BenchLibrary library;
  return library;
}

void BM_BareWalk(benchmark::State& state) {
  const BenchLibrary& library = bench_library();
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(library.scans)) {
      if (e.is_regular_file()) bytes += e.file_size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

void BM_ListRolls(benchmark::State& state) {
  const BenchLibrary& library = bench_library();
  for (auto _ : state) {
    auto rolls = library::list_rolls_in(library.scans);
    if (rolls.size() != 200) state.SkipWithError("not every roll was listed");
    benchmark::DoNotOptimize(rolls);
  }
}
BENCHMARK(BM_ListRolls)->Unit(benchmark::kMillisecond);

}  // namespace
