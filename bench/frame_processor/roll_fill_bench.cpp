// The roll grid's fill through the frame processor: a 36-frame roll (the
// grid benchmark's synthetic roll, 3,840 rows, reduced levels only) whose
// 36 grid requests (level 4, with the orientation guess asked for) go to a
// running frame processor at once, timed until the 36 pictures are back,
// beside one frame's render alone × 36 ÷ the pool's threads, in
// the same loop so that both see the same load. Two rolls:
//   - "shared": every frame with the roll's one set of levels, as when the
//     roll opens and no frame has levels of its own yet;
//   - "own": every frame with levels of its own, as once automatic levels
//     have come back.
// Each round takes parameters never seen before, so that no round finds
// the tables of an earlier one. Each runs on the whole pool and on a pool
// of four threads: on a machine shared with other work a short lone render
// finds more free cores than a long fill does, which the smaller pool
// evens out. Counters:
//   - fill_ms: the 36 requests to the last picture;
//   - reference_ms: one frame's lone request, its parameters new as they
//     are to the first frame of the fill (its renderer makes the entries
//     its pixels use), × 36 ÷ threads;
//   - warm_reference_ms: the same request once its whole tables are in the
//     cache (the render alone), × 36 ÷ threads;
//   - ratio, warm_ratio: fill_ms over each, the median of the rounds.
#include "frame_processor/frame_processor.h"
#include "frame_processor/frame_render.h"
#include "base/thread.h"
#include "pipeline/scan_file/scan_file.h"
#include "support/pool_warm_up.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr uint32_t grid_level = 4;
constexpr int processor_nice = 10;  // as the frame processor's thread runs

struct BenchRoll {
  ostrel::testing::TestRoll roll;
  pipeline::ScanFile scan;
};

const BenchRoll& bench_roll() {
  static const BenchRoll b = [] {
    ostrel::testing::TestRollOptions o;
    o.name = "bench-36-frames";
    o.frame_count = 36;
    o.reduced_only = true;
    o.dense_cycle = 6;
    BenchRoll made{ostrel::testing::make_test_roll(o).value(), {}};
    made.scan = pipeline::open_scan_file(made.roll.folder / "image.tiff").value();
    return made;
  }();
  return b;
}

// A colour negative's levels, moved by `round` (a new set for every round)
// and, for a frame with levels of its own, by its number.
legacy::PreviewParams frame_params(uint32_t round, uint32_t frame, bool own_levels) {
  legacy::PreviewParams p;
  const float shift = 1e-5f * static_cast<float>(round) + (own_levels ? 1e-3f * static_cast<float>(frame) : 0.0f);
  p.black = {0.02f + shift, 0.03f + shift, 0.05f + shift};
  p.white = {0.9f, 0.8f, 0.7f};
  p.crossover = {0.1f, -0.1f, 0.0f};
  return p;
}

frame_processor::FrameRenderRequest grid_request(uint32_t frame, uint32_t round, bool own_levels) {
  const ostrel::testing::TestFrameTruth& f = bench_roll().roll.frames[frame];
  frame_processor::FrameRenderRequest r;
  r.level = grid_level;
  r.frame = frame + 1;
  r.width = static_cast<float>(f.x_end - f.x_start);
  r.centre = static_cast<float>(f.x_start + f.x_end) / 2.0f;
  r.params = frame_params(round, frame, own_levels);
  r.detect = true;
  return r;
}

// The repaints of a frame processor, to wait on.
struct Repaints {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  void note() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
};

// The 36 requests to a running processor, until every picture is back.
double fill_ms(frame_processor::FrameProcessor& processor, Repaints& repaints, uint32_t round, bool own_levels,
               benchmark::State& state) {
  const size_t frames = bench_roll().roll.frames.size();
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < frames; ++i) processor.request(grid_request(i, round, own_levels));
  size_t back = 0;
  uint64_t seen = 0;
  while (back < frames) {
    while (auto result = processor.take_result()) {
      benchmark::DoNotOptimize(result->image.pixels.data());
      ++back;
    }
    if (back == frames) break;
    std::unique_lock lock(repaints.mutex);
    if (!repaints.changed.wait_for(lock, std::chrono::seconds(60), [&] { return repaints.count != seen; })) {
      state.SkipWithError("the frame processor sent no pictures for a minute");
      return 0;
    }
    seen = repaints.count;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One request served alone, on a thread of the frame processor's nice
// value (which on a busy machine decides how much of a core it gets).
double one_frame_ms(const frame_processor::FrameRenderRequest& request, frame_processor::DetectorSlot& detector) {
  const BenchRoll& b = bench_roll();
  double ms = 0;
  auto thread = spawn_named({.name = "bench-one-frame", .nice = processor_nice}, [&] {
    const Clock::time_point start = Clock::now();
    auto result = frame_processor::render_frame_request(request, b.scan, b.roll.width, detector);
    benchmark::DoNotOptimize(result.value().image.pixels.data());
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  });
  thread.value().join();
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_GridFill36Frames(benchmark::State& state) {
  const bool own_levels = state.range(0) != 0;
  std::optional<tbb::global_control> pool;
  if (state.range(1) != 0)
    pool.emplace(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(state.range(1)));
  const BenchRoll& b = bench_roll();
  // The pool's threads come up from this thread, at its nice value, as the
  // program's do from its main thread.
  ostrel::testing::warm_shared_pool_on_this_thread();
  auto width = std::make_shared<std::atomic<uint32_t>>(b.roll.width);
  auto repaints = std::make_shared<Repaints>();
  auto started = frame_processor::FrameProcessor::start(b.scan, width, [repaints] { repaints->note(); });
  if (!started.ok()) return state.SkipWithError(started.error().message.c_str());
  frame_processor::FrameProcessor& processor = *started.value();
  frame_processor::DetectorSlot detector;
  const auto threads = static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  const double spread = static_cast<double>(b.roll.frames.size()) / std::max(1, threads);
  // Rounds count from 1; the reference's parameters are those of a round
  // not otherwise used, so that its first render makes its tables.
  uint32_t round = 1;
  std::vector<double> ratios, warm_ratios;
  double fills = 0, references = 0, warm_references = 0;
  for (auto _ : state) {
    const double fill = fill_ms(processor, *repaints, 2 * round, own_levels, state);
    if (state.error_occurred()) break;
    const frame_processor::FrameRenderRequest lone = grid_request(0, 2 * round + 1, own_levels);
    const double reference = one_frame_ms(lone, detector) * spread;
    one_frame_ms(lone, detector);  // asked again: the whole tables are made and kept
    const double warm_reference = one_frame_ms(lone, detector) * spread;
    fills += fill;
    references += reference;
    warm_references += warm_reference;
    ratios.push_back(fill / reference);
    warm_ratios.push_back(fill / warm_reference);
    ++round;
  }
  if (ratios.empty()) return;
  const auto n = static_cast<double>(ratios.size());
  state.counters["fill_ms"] = fills / n;
  state.counters["reference_ms"] = references / n;
  state.counters["warm_reference_ms"] = warm_references / n;
  state.counters["ratio"] = median(ratios);
  state.counters["warm_ratio"] = median(warm_ratios);
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_GridFill36Frames)
    ->ArgNames({"own_levels", "pool"})
    ->ArgsProduct({{0, 1}, {0, 4, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);
