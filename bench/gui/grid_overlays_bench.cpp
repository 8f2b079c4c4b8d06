// One frame's grid overlay, all three kinds on, over a 2,880 × 1,920 map
// window each (a full-resolution frame of 5,760 columns on a 3,840-row
// roll, maps at half resolution), against a plain byte scan of the same
// three windows read the same way (the reference). Target: 8 ms a frame on
// the interface thread. Beside them, for the record: the three masks made
// step by step (the definition the grid's form is checked against), and
// the repair of the thumbnail that the overlay hands to a thread of its own.
#include "base/file_io.h"
#include "bench_dir.h"
#include "defects/heatmap_reader.h"
#include "gui/frame_view/grid_heal.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/roll_session.h"
#include "records/binary_records.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr uint32_t scan_width = 5760 * 3;
constexpr uint32_t scan_height = 3840;

// Sparse defects as a real map has them: a few hundred small clusters of
// strong cells, faint noise elsewhere.
void write_map(const std::filesystem::path& path, uint32_t seed) {
  const records::HeatmapHeader h{scan_width / 2, scan_height / 2, scan_width, scan_height};
  const auto head = records::encode_heatmap_header(h);
  std::string bytes(head.begin(), head.end());
  bytes.resize(bytes.size() + size_t{h.map_width} * h.map_height);
  std::mt19937 rng(seed);
  for (size_t i = records::HEATMAP_HEADER_BYTES; i < bytes.size(); ++i) bytes[i] = static_cast<char>(rng() % 40);
  for (int d = 0; d < 600; ++d) {
    const uint32_t c = rng() % (h.map_width - 4);
    const uint32_t r = rng() % (h.map_height - 4);
    for (uint32_t dc = 0; dc < 3; ++dc)
      for (uint32_t dr = 0; dr < 3; ++dr)
        bytes[records::HEATMAP_HEADER_BYTES + size_t{c + dc} * h.map_height + r + dr] = static_cast<char>(230);
  }
  write_whole_file(path, bytes);
}

struct OverlayRoll {
  OverlayRoll() {
    std::filesystem::create_directories(folder);
    for (size_t kind = 0; kind < 3; ++kind)
      write_map(folder / std::string(heat_map_file_names[kind]), static_cast<uint32_t>(kind + 1));
    roll.id = 1;
    roll.folder = folder;
    roll.frame_length_px = 5760.0f;
    roll.frames.push_back({5760.0f * 1.5f, 5760, 11520, 1, true});
    open_heat_maps(roll, true);
    // A level-4 thumbnail of the frame.
    FramePicture p;
    p.width = 360;
    p.height = 240;
    p.rgb.assign(360 * 240 * 3, 120);
    frame_work(roll).frame_pictures[{1, false}] = std::move(p);
    roll.frame_analysis[1] = FrameAnalysis{roll.frames[0].center_x, {}, {}};
    roll.defect_options[1] = {DefectOption{1, 1, 1}, DefectOption{1, 1, 1}, DefectOption{1, 1, 1}};
  }
  ~OverlayRoll() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder = bench_dir("grid-overlays");
  RollSession roll;
};

void BM_FrameOverlay(benchmark::State& state) {
  OverlayRoll o;
  auto textures = TextureRegistry::create();
  for (auto _ : state) {
    grid_work(o.roll).overlay_cache.clear();
    benchmark::DoNotOptimize(build_grid_overlays(o.roll, *textures, RepaintHandle()));
    textures->apply_pending(false);
    // The repair it started ends outside the timing, so repairs never pile
    // up on the cores.
    state.PauseTiming();
    while (take_heal_patches(o.roll, *textures)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FrameOverlay)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference: the three windows read and every byte summed.
void BM_FrameOverlayByteScan(benchmark::State& state) {
  OverlayRoll o;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& reader : o.roll.heat_maps) {
      const auto window = defects::read_heatmap_window(*reader, 5760, 11520);
      if (window) sum = std::accumulate(window->cells.begin(), window->cells.end(), sum);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FrameOverlayByteScan)->Unit(benchmark::kMillisecond);

// The three masks on the thumbnail's grid, as the overlay finds them and
// step by step.
template <auto mask>
void three_masks(benchmark::State& state) {
  OverlayRoll o;
  const auto columns = frame_defect_columns(o.roll, 1);
  for (auto _ : state) {
    for (size_t kind = 0; kind < 3; ++kind) {
      const auto& reader = *o.roll.heat_maps[kind];
      benchmark::DoNotOptimize(mask(reader, *columns, *defect_mask_params(reader, kind, 1), 360, 240));
    }
  }
}
void BM_FrameOverlayMasks(benchmark::State& state) { three_masks<thumbnail_defect_mask>(state); }
BENCHMARK(BM_FrameOverlayMasks)->Unit(benchmark::kMillisecond);
void BM_FrameOverlayMasksBySteps(benchmark::State& state) { three_masks<thumbnail_defect_mask_by_steps>(state); }
BENCHMARK(BM_FrameOverlayMasksBySteps)->Unit(benchmark::kMillisecond);

// The repair of the thumbnail under the three masks, as its thread runs it.
void BM_FrameOverlayRepair(benchmark::State& state) {
  OverlayRoll o;
  const auto columns = frame_defect_columns(o.roll, 1);
  HealInputs inputs;
  const FramePicture& thumb = frame_work(o.roll).frame_pictures.at({1, false});
  inputs.rgb = thumb.rgb;
  inputs.width = 360;
  inputs.height = 240;
  inputs.repair.assign(360 * 240, 0);
  inputs.repair_due = true;
  for (size_t kind = 0; kind < 3; ++kind) {
    const auto& reader = *o.roll.heat_maps[kind];
    const auto mask = thumbnail_defect_mask(reader, *columns, *defect_mask_params(reader, kind, 1), 360, 240);
    for (size_t i = 0; mask && i < mask->size(); ++i) inputs.repair[i] |= (*mask)[i];
  }
  for (auto _ : state) benchmark::DoNotOptimize(heal_patch_image(inputs));
}
BENCHMARK(BM_FrameOverlayRepair)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
