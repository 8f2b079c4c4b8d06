// Capture requests on the emulated scanner at fast pace, through a session:
// - the first capture after a start (negative-hdr with stepping): start,
//   drain and the wait for the request's first capture; target within the
//   kind's expected time + 100 ms (the counter expected_ms gives the former);
// - stop plus drain of a running stream; target ≤ 500 ms;
// - the reference: a memcpy of the capture's bytes (7 planes of 512 × 3840
//   16-bit samples).
#include "base/log.h"
#include "scanners/capture_requests.h"
#include "scanners/stream_state.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/velket_session.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace ostrel;
using namespace ostrel::scanners;
namespace emu = usb::emu;

constexpr LedPulses zero_pulses{3460, 6340, 11900, 600};  // C-41 base at its Zero levels
const auto kind = static_cast<uint8_t>(CaptureKind::negative_hdr);

std::unique_ptr<VelketSession> open_fast_session() {
  ::setenv("OSTREL_EMULATE_SCANNER", "1", 1);
  emu::reset();
  emu::set_pace(emu::Pace::Fast);
  auto session = open_velket_session({}, true);
  if (!session.ok()) return nullptr;
  if (!velket_set_led_pulses(**session, zero_pulses).ok()) return nullptr;
  return std::move(session).value();
}

void BM_first_capture_after_start(benchmark::State& state) {
  log::set_stderr_enabled(false);
  auto session = open_fast_session();
  if (!session) {
    state.SkipWithError("the emulated scanner did not open");
    return;
  }
  for (auto _ : state) {
    auto request = velket_start_stream(*session, kind, true);
    if (!request.ok() || !velket_wait_capture(*session, *request, std::chrono::seconds(5))) {
      state.SkipWithError("no capture within 5 s");
      break;
    }
  }
  state.counters["expected_ms"] = static_cast<double>(session->stream->request_expected_ms.load());
  (void)velket_stop_stream(*session);
  log::set_stderr_enabled(true);
}
BENCHMARK(BM_first_capture_after_start)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_stop_and_drain(benchmark::State& state) {
  log::set_stderr_enabled(false);
  auto session = open_fast_session();
  if (!session) {
    state.SkipWithError("the emulated scanner did not open");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto request = velket_start_stream(*session, kind, true);
    if (!request.ok() || !velket_wait_capture(*session, *request, std::chrono::seconds(5))) {
      state.SkipWithError("no capture within 5 s");
      break;
    }
    state.ResumeTiming();
    (void)velket_stop_stream(*session);
    drain_stream(*session->stream);
  }
  log::set_stderr_enabled(true);
}
// A fixed count: each round first starts a stream and waits for a capture, untimed.
BENCHMARK(BM_stop_and_drain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void BM_memcpy_capture_reference(benchmark::State& state) {
  const size_t bytes = size_t{7} * 512 * 3840 * sizeof(uint16_t);
  const std::vector<uint8_t> in(bytes, 0x5A);
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_memcpy_capture_reference)->Unit(benchmark::kMillisecond);

}  // namespace
