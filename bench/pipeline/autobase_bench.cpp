// The automatic film base: one look processed from its three frames to its
// statistics (target ≤ 20 ms) beside a bare copy of the same frames, and a
// whole search of the emulated scanner's default roll at fast pace
// (reported in seconds) beside one bare look on the same scanner.
#include "emulated_flat_field.h"
#include "pipeline/control/autobase_drive.h"
#include "pipeline/control/autobase_search.h"
#include "pipeline/control/autobase_thread.h"
#include "pipeline/control/flat_field.h"
#include "scanners/usb/emu/emu_control.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace ostrel;
using namespace ostrel::pipeline;

// A colour capture of 3840 × 512 samples per plane with some texture.
scanners::CaptureFrame made_up_capture() {
  scanners::CaptureFrame capture;
  capture.kind = scanners::CaptureKind::colour;
  capture.width = 512;
  capture.height = 3840;
  for (uint16_t base : {1900, 1200, 700}) {
    std::vector<uint16_t> plane(512 * 3840);
    // i / 512 is the row, which adds 11 per row, and the remainder keeps each sample between base
    // and base + 96. At i = 512 the sum is 18944 + 11 = 18955, whose remainder by 97 is 40, so the
    // first plane holds 1940 there. With no random source, each run processes the same samples.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint16_t(base + (i * 37 + i / 512 * 11) % 97);
    capture.planes.push_back(std::move(plane));
  }
  return capture;
}

// An empty Mat stands for a failed derivation; BM_ProcessOneLook tests for it before its timed
// loop.
cv::Mat emulated_gains() {
  auto gains = derive_flat_gains(testing::emulated_flat_field_image());
  return gains.ok() ? gains->colour_gain : cv::Mat();
}

void BM_ProcessOneLook(benchmark::State& state) {
  const auto capture = made_up_capture();
  const cv::Mat gains = emulated_gains();
  if (gains.empty()) return state.SkipWithError("no flat field");
  const Rgb bare{0.8f, 0.8f, 0.8f};
  for (auto _ : state) {
    // The timed stages feed one another: capture and gains give an image, the image a look, the
    // look its statistics. A failed stage returns from inside the loop, since the benchmark
    // library wants no further iteration after SkipWithError.
    auto image = corrected_look_image(capture, gains);
    if (!image.ok()) return state.SkipWithError("the look failed");
    auto look = look_from_image(*image);
    if (!look.ok()) return state.SkipWithError("the look failed");
    benchmark::DoNotOptimize(measure_look(*look, bare));
  }
}
BENCHMARK(BM_ProcessOneLook)->Unit(benchmark::kMillisecond);

void BM_Reference_CopyThreeFrames(benchmark::State& state) {
  const auto capture = made_up_capture();
  std::vector<uint16_t> out(512 * 3840);
  for (auto _ : state) {
    for (const auto& plane : capture.planes) {
      std::memcpy(out.data(), plane.data(), plane.size() * sizeof(uint16_t));
      // One buffer takes all three planes, so without this after each copy the compiler could drop
      // the first two as overwritten. An iteration moves 3 × 3,932,160 bytes.
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_Reference_CopyThreeFrames)->Unit(benchmark::kMillisecond);

// A drive on the emulated scanner at fast pace, the default roll loaded.
struct EmulatedDrive {
  EmulatedDrive() {
    setenv("OSTREL_EMULATE_SCANNER", "1", 1);
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    auto opened = scanners::open_velket_session({}, true);
    // After this early return the session is still empty, which both benchmarks test before they
    // use the drive.
    if (!opened.ok()) return;
    drive.session = std::make_shared<scanners::SharedVelketSession>(std::move(opened).value());
    drive.cancel = std::make_shared<std::atomic<bool>>(false);
    drive.flat_field = emulated_gains();
    const uint32_t p = testing::emulated_flat_field_pulse;
    drive.pulses = {p, p, p, 0};
  }
  BaseDrive drive;
};

void BM_EmulatedFilmBaseSearch(benchmark::State& state) {
  EmulatedDrive emulated;
  if (!emulated.drive.session) return state.SkipWithError("no emulated scanner");
  auto reference = empty_gate_reference(emulated.drive.flat_field);
  if (!reference.ok()) return state.SkipWithError("no empty-gate reference");
  for (auto _ : state) {
    // Loaded anew inside the loop, so that the second search does not start from the film as the
    // first one left it.
    usb::emu::load_film({});
    auto outcome = find_film_base(emulated.drive, AutoBaseSettings{}, *reference, nullptr);
    // The call can succeed and still end in something other than a base, so the alternative held
    // is checked as well.
    if (!outcome.ok() || !std::holds_alternative<AutoBaseFound>(*outcome)) {
      return state.SkipWithError("the search found no base");
    }
  }
}
BENCHMARK(BM_EmulatedFilmBaseSearch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_Reference_OneEmulatedLook(benchmark::State& state) {
  EmulatedDrive emulated;
  // The stream starts once, outside the timing, and only when there is a session, as || stops at
  // the first true operand.
  if (!emulated.drive.session || !start_drive_stream(emulated.drive).ok()) {
    return state.SkipWithError("no emulated scanner");
  }
  for (auto _ : state) {
    auto look = take_look(emulated.drive, {});
    if (!look.ok() || !*look) return state.SkipWithError("no look");
  }
  stop_drive_stream(emulated.drive);
}
BENCHMARK(BM_Reference_OneEmulatedLook)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
