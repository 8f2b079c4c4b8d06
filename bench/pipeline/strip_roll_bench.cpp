// A whole roll through the strip pipeline on the emulated scanner: 400
// negative-hdr captures offered at 5.46 captures a second (the fastest scan
// kind's ceiling, the emulated scanner's pace scaled up to it), each stitched,
// sharpened and written into "image.tiff" with its infrared dust map.
// Reported: the rate the pipeline kept, the largest writer backlog seen (at
// most 2 strips), the captures left waiting at most, how often the stream was
// paused to catch up, and the peak resident memory after every 100 captures
// (flat, not growing with the roll). The reference in the same run is a
// memcpy of one capture's planes (BM_memcpy_colour_capture_reference).
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/roll/scan_strip_sink.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scanners/firmware_log.h"
#include "scanners/usb/emu/emu_control.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::pipeline;
using namespace std::chrono_literals;

constexpr uint64_t CAPTURES = 400;
constexpr uint32_t HEIGHT = 3840;
// Negative-hdr at the default roll's levelled pulses takes 375 ms a capture
// at real pace; scaled by 2.05 it comes at 5.46 a second.
constexpr double SPEEDUP = 2.05;
constexpr scanners::LedPulses PULSES{3460, 6340, 11900, 600};

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_emulated_roll_400_captures(benchmark::State& state) {
  setenv("OSTREL_EMULATE_SCANNER", "1", 1);
  const auto root = std::filesystem::temp_directory_path() / "ostrel-bench-strip-roll";
  for (auto _ : state) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "roll");
    scanners::set_library_folder_source([root]() -> Result<std::filesystem::path> { return root / "library"; });
    usb::emu::reset();
    usb::emu::FilmSpec film;
    film.frames = 18;  // about 108,000 columns: more than 400 steps of 260
    usb::emu::load_film(film);
    usb::emu::set_pace(usb::emu::Pace::Scaled(SPEEDUP));

    const auto image = root / "roll" / "image.tiff";
    auto layout = create_scan_file(image, HEIGHT);
    auto counts = std::make_shared<StripCounts>();
    auto writer = start_scan_writer(image, *layout, count_stored_strips(counts, (*layout)->levels[0].tile_rows));
    InfraredSinkInputs ir;
    ir.folder = root / "roll";
    ir.height = HEIGHT;
    ir.pulse_us = PULSES[3];
    ir.files = std::move(create_infrared_files(ir.folder, HEIGHT)).value();
    auto infrared = start_infrared_sink(std::move(ir));
    if (!layout.ok() || !writer.ok() || !infrared.ok()) {
      state.SkipWithError("the roll's files could not be started");
      return;
    }
    auto sink = scan_strip_sink(std::make_shared<ScanWriter>(std::move(writer).value()),
                                std::make_shared<InfraredSink>(std::move(infrared).value()), counts);
    auto handle = start_scan_pipeline({}, true, 0, FlatFieldUse::when_held, std::move(sink));
    if (!handle.ok() || !start_scan_stream(*handle->session, 0, PULSES).ok()) {
      state.SkipWithError("the scan could not be started");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t max_backlog = 0, max_queued = 0, pauses = 0, next_mark = 100;
    bool was_paused = false;
    const auto deadline = t0 + 600s;
    while (handle->flags->captures_taken.load() < CAPTURES && std::chrono::steady_clock::now() < deadline) {
      const uint64_t sent = counts->sent.load(), stored = counts->stored.load();
      max_backlog = std::max(max_backlog, sent > stored ? sent - stored : 0);
      max_queued = std::max(max_queued, handle->stream->queued_captures.load());
      const bool paused = handle->flags->paused.load();
      pauses += paused && !was_paused;
      was_paused = paused;
      if (handle->flags->captures_taken.load() >= next_mark) {
        state.counters["rss_mb_at_" + std::to_string(next_mark)] = peak_rss_mb();
        next_mark += 100;
      }
      std::this_thread::sleep_for(2ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t taken = handle->flags->captures_taken.load();
    handle->end(true);
    state.counters["rss_mb_at_" + std::to_string(next_mark)] = peak_rss_mb();
    state.counters["captures"] = static_cast<double>(taken);
    state.counters["captures_per_s"] = static_cast<double>(taken) / seconds;
    state.counters["ms_per_capture"] = 1000.0 * seconds / static_cast<double>(taken);
    state.counters["max_writer_backlog_strips"] = static_cast<double>(max_backlog);
    state.counters["max_captures_waiting"] = static_cast<double>(max_queued);
    state.counters["stream_pauses"] = static_cast<double>(pauses);
    state.counters["strips"] = static_cast<double>(counts->sent.load());
    if (taken < CAPTURES) state.SkipWithError("the roll did not reach 400 captures in 10 minutes");
  }
  scanners::set_library_folder_source(nullptr);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_emulated_roll_400_captures)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
