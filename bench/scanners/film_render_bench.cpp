// The emulated scanner's film rendering on one core: the seven frames of a
// negative-hdr position, then a step of 260 columns, across the default roll
// (new film columns are rendered as the transport reaches them). Target: at
// least twice real time, where one position at the C-41 Zero pulses takes
// about 375 ms (the counter realtime_x gives the ratio). The reference fills
// the same seven frames' bytes.
#include "scanners/usb/emu/film_render.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace ostrel::usb::emu;

// Zero pulses R, G, B, IR and negative-hdr's planes (LED, extended ×4).
constexpr uint32_t pulses[4] = {3460, 6340, 11900, 600};
constexpr struct {
  uint8_t led;
  bool extended;
} planes[7] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}, {3, false}};

double real_time_per_position_s() {
  double us = 150'000;  // the step
  for (const auto& p : planes) us += (p.extended ? pulses[p.led] * 4.0 : pulses[p.led]) + 16'500;
  return us / 1e6;
}

// The default roll under the gate at a 0.15° turn, drawn from its start a
// position at a time, 260 columns on each step and back to the start past
// its end.
struct RollWalk {
  FilmRenderer renderer;
  const FilmSpec film;
  std::vector<uint8_t> out = std::vector<uint8_t>(raw_frame_bytes);
  double position = film.start_pos;
  uint64_t counter = 0;

  FrameRender frame(uint8_t led, uint32_t exposure_us) {
    return FrameRender{&film, 1, position, 0.15, led, exposure_us, counter++};
  }
  void step() {
    position += 260;
    if (position > static_cast<double>(roll_columns(film))) position = film.start_pos;
  }
};

void BM_render_negative_hdr_positions(benchmark::State& state) {
  RollWalk walk;
  for (auto _ : state) {
    for (const auto& p : planes) {
      walk.renderer.render(walk.frame(p.led, p.extended ? pulses[p.led] * 4 : pulses[p.led]), walk.out);
      benchmark::DoNotOptimize(walk.out.data());
    }
    walk.step();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["positions_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * real_time_per_position_s(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_render_negative_hdr_positions)->Unit(benchmark::kMillisecond);

// What the stepping bw stream draws: one blue frame a position, 260 new
// columns each, rows drawn 64 at a time as the generator does; the counter
// is the packets a second this drawing alone would keep up with (121 a frame).
void BM_render_bw_stepped_frames(benchmark::State& state) {
  RollWalk walk;
  for (auto _ : state) {
    const FrameRender f = walk.frame(2, pulses[2]);
    for (uint32_t row = 0; row < sensor_rows; row += 64) walk.renderer.render_rows(f, row, row + 64, walk.out);
    benchmark::DoNotOptimize(walk.out.data());
    walk.step();
  }
  state.counters["packets_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 121, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_render_bw_stepped_frames)->Unit(benchmark::kMillisecond);

void BM_fill_frames_reference(benchmark::State& state) {
  std::vector<uint8_t> out(raw_frame_bytes);
  uint8_t v = 0;
  for (auto _ : state) {
    for (int i = 0; i < 7; ++i) {
      std::memset(out.data(), v++, out.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_fill_frames_reference)->Unit(benchmark::kMillisecond);

}  // namespace
