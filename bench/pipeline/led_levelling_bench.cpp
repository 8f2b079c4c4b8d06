// The Zero's field statistics on a 512 × 512 region (target ≤ 2 ms) beside a
// bare sum of the same samples, and a whole Zero on the emulated scanner at
// fast pace (target ≤ 2 s of wall time) beside one bare capture request of
// the same kind.
#include "pipeline/control/led_levelling.h"
#include "scanners/capture_requests.h"
#include "scanners/usb/emu/emu_control.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <numeric>

namespace {

using namespace ostrel;
using namespace ostrel::pipeline;

std::vector<uint16_t> region() {
  std::vector<uint16_t> out(512 * 512);
  // The unsigned subtraction cannot wrap: at x = y = 511 it takes away 522242 / 200 = 2611 and
  // adds 10220 % 17 = 3, which leaves 392. The field is brightest near x = y = 0.
  for (size_t y = 0; y < 512; ++y)
    for (size_t x = 0; x < 512; ++x) out[y * 512 + x] = uint16_t(3000 - (x * x + y * y) / 200 + (x * 7 + y * 13) % 17);
  return out;
}

void BM_FieldStatistics512(benchmark::State& state) {
  const auto samples = region();
  for (auto _ : state) benchmark::DoNotOptimize(field_statistics(samples, 512));
}
BENCHMARK(BM_FieldStatistics512)->Unit(benchmark::kMicrosecond);

void BM_Reference_SumOf512(benchmark::State& state) {
  const auto samples = region();
  // std::accumulate adds in the type of its initial value, so uint64_t{0} makes this a 64-bit sum.
  for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(samples.begin(), samples.end(), uint64_t{0}));
}
BENCHMARK(BM_Reference_SumOf512)->Unit(benchmark::kMicrosecond);

// Null when the session does not open, which both callers test. The film is loaded before the
// session opens, and the caller owns the result.
std::unique_ptr<scanners::SharedVelketSession> emulated_on_base() {
  setenv("OSTREL_EMULATE_SCANNER", "1", 1);
  usb::emu::reset();
  usb::emu::set_pace(usb::emu::Pace::Fast);
  usb::emu::FilmSpec film;
  film.start_pos = 200;  // the clear leader
  usb::emu::load_film(film);
  auto opened = scanners::open_velket_session({}, true);
  if (!opened.ok()) return nullptr;
  return std::make_unique<scanners::SharedVelketSession>(std::move(opened).value());
}

void BM_EmulatedZero(benchmark::State& state) {
  auto shared = emulated_on_base();
  if (!shared) return state.SkipWithError("no emulated scanner");
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    // Each iteration passes the same zeros and std::nullopt, so the benchmark hands no earlier
    // result on. Nothing here sets cancel, so an outcome without a value counts as a failure too.
    auto outcome = level_leds(*shared, {0, 0, 0, 0}, ZeroSettings{}, std::nullopt, cancel, nullptr);
    if (!outcome.ok() || !*outcome) return state.SkipWithError("the Zero failed");
  }
}
BENCHMARK(BM_EmulatedZero)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Reference_OneColourCapture(benchmark::State& state) {
  auto shared = emulated_on_base();
  if (!shared) return state.SkipWithError("no emulated scanner");
  for (auto _ : state) {
    // The whole exchange is timed, not the capture alone: pulses set, stream started, one capture
    // awaited for up to five seconds, stream stopped. Each iteration therefore starts a stream of
    // its own.
    shared->with([](scanners::VelketSession& s) {
      (void)scanners::velket_set_led_pulses(s, {3460, 6340, 11900, 600});
      auto request = scanners::velket_start_stream(s, 1, false);
      if (request.ok()) benchmark::DoNotOptimize(scanners::velket_wait_capture(s, *request, std::chrono::seconds(5)));
      (void)scanners::velket_stop_stream(s);
    });
  }
}
BENCHMARK(BM_Reference_OneColourCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
