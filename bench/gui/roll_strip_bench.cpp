// The roll strip's per-frame work and the live dust feed's pass, each
// beside a reference measured in the same run:
// - the visible tiles of a 230,000-column roll (3,840 rows) in a
//   1,500 x 1,000 point view, beside filling the same number of tile
//   records with nothing computed;
// - one dust-feed pass over 72 settled frames, beside copying the frame
//   list it walks.
#include "gui/live_dust_feed.h"
#include "gui/roll_view.h"
#include "pipeline/scan_file/scan_file.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr uint32_t long_roll = 230000;

void BM_StripTilesReference(benchmark::State& state) {
  std::vector<StripTile> tiles;
  for (auto _ : state) {
    tiles.clear();
    for (uint32_t i = 0; i < 24; ++i) tiles.push_back(StripTile{});
    benchmark::DoNotOptimize(tiles.data());
  }
}
BENCHMARK(BM_StripTilesReference);

void BM_VisibleStripTiles(benchmark::State& state) {
  const auto layout = pipeline::scan_file_layout(3840);
  std::vector<StripTile> tiles;
  float pan = 0.0f;
  for (auto _ : state) {
    visible_strip_tiles(*layout, 0, long_roll, {pan, 0.0f}, 0.25f, ImVec2(1500, 1000), tiles);
    benchmark::DoNotOptimize(tiles.data());
    pan -= 97.0f;  // across the roll
    if (pan < -0.25f * long_roll) pan = 0.0f;
  }
  state.counters["tiles"] = static_cast<double>(tiles.size());
}
BENCHMARK(BM_VisibleStripTiles);

RollSession feed_roll() {
  RollSession roll;
  roll.frame_length_px = 5760.0f;
  for (uint32_t n = 1; n <= 72; ++n) {
    const float centre = 3000.0f + static_cast<float>(n - 1) * 5890.0f;
    roll.frames.push_back(
        {centre, static_cast<uint32_t>(centre - 2880), static_cast<uint32_t>(centre + 2880), n, false});
    roll.frame_levels[n] = identity_levels();
  }
  roll.roll_length->store(72 * 5890 + 30000);
  return roll;
}

void BM_DustFeedReference(benchmark::State& state) {
  const RollSession roll = feed_roll();
  for (auto _ : state) {
    std::vector<pipeline::FrameSpan> copy = roll.frames;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_DustFeedReference);

void BM_DustFeedPass(benchmark::State& state) {
  const RollSession roll = feed_roll();
  size_t jobs = 0;
  for (auto _ : state) {
    const DustFeedPlan plan = plan_dust_feed(roll, 0, true);
    jobs = plan.jobs.size();
    benchmark::DoNotOptimize(plan.jobs.data());
  }
  state.counters["jobs"] = static_cast<double>(jobs);
}
BENCHMARK(BM_DustFeedPass);

}  // namespace
