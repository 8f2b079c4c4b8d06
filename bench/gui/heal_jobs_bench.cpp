// The frame heal job on a 5,760 × 3,840 frame with 5 % of its cells marked
// by a healed defect kind, at levels 2 and 1, against inpainting the same
// rendered picture at the same mask alone (the reference). The patch-fill
// job with 100 spots, against only reading and rendering its groups'
// rectangles; grouping 500 spots, against only working out their boxes.
// Targets: heal at level 2 under 0.3 s, at level 1 under 1.5 s on 8
// cores; the patch job under 0.5 s; the grouping under 50 ms.
// Each job also borrowing its buffers from a kept shelf, as the window's
// jobs do, beside the same job taking new ones (the rows above); and the
// heal with 0.5 % of the cells marked, which the patch fill heals in the
// kept buffer itself (at 5 % the whole-image pass makes a picture of its
// own).
#include "defects/inpaint.h"
#include "full_frame_roll.h"
#include "gui/heal/frame_heal_job.h"
#include "gui/heal/frame_patchfill_job.h"
#include "gui/heal/heal_buffers.h"
#include "gui/heal/heal_images.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

struct BenchRoll {
  BenchRoll() {
    FullFrameRoll made = make_full_frame_roll("heal-bench");
    roll = made.roll;
    scan = made.scan;
    const auto& f = roll.frames[0];
    center_x = static_cast<float>(f.x_start + f.x_end) / 2.0f;
    // The healed kind's mask at half resolution over the frame's window:
    // 3 × 3 blobs until 5 % of the cells are marked.
    mask.width = 2880;
    mask.height = 1920;
    mask.first_column = center_x - frame_width / 2;
    mask.end_column = center_x + frame_width / 2;
    mask.colour = {255, 40, 40};
    mask.heal = true;
    mask.cells = blobs(20);
    specks = mask;
    specks.cells = blobs(200);
  }
  // 3 × 3 blobs until one cell in `one_in` is marked.
  std::vector<uint8_t> blobs(size_t one_in) const {
    std::vector<uint8_t> cells(mask.width * mask.height, 0);
    std::mt19937 rng(7);
    size_t marked = 0;
    while (marked * one_in < cells.size()) {
      const size_t c = rng() % (mask.width - 3), r = rng() % (mask.height - 3);
      for (size_t dr = 0; dr < 3; ++dr)
        for (size_t dc = 0; dc < 3; ++dc) {
          uint8_t& cell = cells[(r + dr) * mask.width + c + dc];
          marked += cell == 0 ? 1 : 0;
          cell = 255;
        }
    }
    return cells;
  }
  FrameHealJob heal_job(uint64_t level, const DefectOverlayMask& marked) const {
    FrameHealJob job;
    job.scan = scan;
    job.scan_width = roll.width;
    job.level = level;
    job.center_x = center_x;
    job.frame_width = frame_width;
    job.defect_masks[0] = marked;
    return job;
  }
  FrameHealJob heal_job(uint64_t level) const { return heal_job(level, mask); }
  std::vector<Spot> spots(size_t count) const {
    std::mt19937 rng(11);
    std::vector<Spot> out;
    for (size_t i = 0; i < count; ++i)
      out.push_back({center_x - frame_width / 2 + static_cast<float>(rng() % 5700) + 30.0f,
                     static_cast<float>(rng() % 3780) + 30.0f, 4.0f + static_cast<float>(rng() % 20), 40.0f, 0.0f});
    return out;
  }
  ostrel::testing::TestRoll roll;
  pipeline::ScanFile scan;
  float center_x = 0.0f;
  float frame_width = 5760.0f;
  DefectOverlayMask mask;    // 5 % of the cells
  DefectOverlayMask specks;  // 0.5 %
};

const BenchRoll& bench_roll() {
  static const BenchRoll roll;
  return roll;
}

void BM_HealJob(benchmark::State& state) {
  const FrameHealJob job = bench_roll().heal_job(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(frame_heal_images(job));
}
BENCHMARK(BM_HealJob)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HealJobKeptBuffers(benchmark::State& state) {
  FrameHealJob job = bench_roll().heal_job(static_cast<uint64_t>(state.range(0)));
  job.buffers = HealBuffers::keeping(2);
  for (auto _ : state) benchmark::DoNotOptimize(frame_heal_images(job));
}
BENCHMARK(BM_HealJobKeptBuffers)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Range 0 the level, range 1 whether the buffers are kept.
void BM_HealJobSpecks(benchmark::State& state) {
  FrameHealJob job = bench_roll().heal_job(static_cast<uint64_t>(state.range(0)), bench_roll().specks);
  if (state.range(1) != 0) job.buffers = HealBuffers::keeping(2);
  for (auto _ : state) benchmark::DoNotOptimize(frame_heal_images(job));
}
BENCHMARK(BM_HealJobSpecks)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"level", "kept"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: the same picture and mask, inpainted alone.
void BM_InpaintAlone(benchmark::State& state) {
  const BenchRoll& r = bench_roll();
  const auto level = static_cast<uint32_t>(state.range(0));
  const double s = static_cast<double>(1u << level);
  auto read = pipeline::read_frame_columns_rgb16(r.scan, r.roll.width, level, r.center_x, r.frame_width);
  if (!read.ok()) return state.SkipWithError("the frame cannot be read");
  const size_t w = read.value().width, h = read.value().height;
  const defects::PictureBytes picture = render_heal_rgb8(read.value().pixels, {}, false);
  const std::vector<uint8_t> mask =
      mask_on_window({r.mask.cells, r.mask.width, r.mask.height, r.mask.first_column, r.mask.end_column}, s, h,
                     {static_cast<size_t>(std::llround(r.mask.first_column / s)), 0, w, h});
  for (auto _ : state) benchmark::DoNotOptimize(defects::inpaint_defects(picture, w, h, mask));
}
BENCHMARK(BM_InpaintAlone)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

PatchFillJob patch_job(size_t spots) {
  const BenchRoll& r = bench_roll();
  PatchFillJob job;
  job.scan = r.scan;
  job.scan_width = r.roll.width;
  job.center_x = r.center_x;
  job.frame_width = r.frame_width;
  job.spots = r.spots(spots);
  return job;
}

void BM_PatchJob(benchmark::State& state) {
  const PatchFillJob job = patch_job(100);
  for (auto _ : state) benchmark::DoNotOptimize(frame_patchfill_images(job));
}
BENCHMARK(BM_PatchJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PatchJobKeptBuffers(benchmark::State& state) {
  PatchFillJob job = patch_job(100);
  job.buffers = HealBuffers::keeping(16);
  for (auto _ : state) benchmark::DoNotOptimize(frame_patchfill_images(job));
}
BENCHMARK(BM_PatchJobKeptBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same groups' rectangles read and rendered, nothing
// repaired.
void BM_PatchRectanglesReadAndRendered(benchmark::State& state) {
  const PatchFillJob job = patch_job(100);
  const auto x0f = static_cast<int64_t>(std::round(job.center_x - job.frame_width / 2));
  std::vector<defects::HealSpot> spots;
  for (const Spot& s : job.spots) spots.push_back({s.x - static_cast<float>(x0f), s.y, s.r, s.dx, s.dy});
  const auto groups = group_patch_spots(spots, static_cast<int64_t>(job.frame_width), 3840);
  for (auto _ : state) {
    const legacy::PixelRenderer renderer = heal_renderer(job.preview_params);
    for (const SpotGroup& g : groups) {
      auto read = pipeline::read_scan_rect_rgb16(
          job.scan, 0, static_cast<uint32_t>(x0f + g.outer.left), static_cast<uint32_t>(g.outer.top),
          static_cast<uint32_t>(g.outer.right - g.outer.left), static_cast<uint32_t>(g.outer.bottom - g.outer.top));
      if (read.ok()) benchmark::DoNotOptimize(render_heal_rgb8(read.value(), renderer, false));
    }
  }
}
BENCHMARK(BM_PatchRectanglesReadAndRendered)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<defects::HealSpot> frame_spots(size_t count) {
  std::mt19937 rng(3);
  std::vector<defects::HealSpot> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back({static_cast<float>(rng() % 5760), static_cast<float>(rng() % 3840),
                   2.0f + static_cast<float>(rng() % 30), 0.0f, 0.0f});
  return out;
}

void BM_GroupSpots(benchmark::State& state) {
  const auto spots = frame_spots(500);
  for (auto _ : state) benchmark::DoNotOptimize(group_patch_spots(spots, 5760, 3840));
}
BENCHMARK(BM_GroupSpots)->Unit(benchmark::kMillisecond);

// The reference: the same spots' boxes and grown boxes alone.
void BM_SpotBoxesAlone(benchmark::State& state) {
  const auto spots = frame_spots(500);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const defects::HealSpot& s : spots) sum += grown_box(spot_box(s, 5760, 3840), 5760, 3840).right;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SpotBoxesAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
