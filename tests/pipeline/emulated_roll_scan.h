// Scans the emulated Velket 135's roll through the strip pipeline into a
// roll folder, as the scan start does: "image.tiff" and the infrared files
// are created, the writer and the infrared sink started, the pipeline
// started on the emulated scanner and its stream started in the colour
// negative scan kind; once the transport has run past `until_column` the
// scan is ended with the captures on their way taken.
//
// The whole default roll takes a while, so the tests that look at it share
// one scan per build of the scanning code: the first one makes it, the
// others read what it left (`shared_default_roll_scan`).
#pragma once

#include "calibration_test_support.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/roll/scan_strip_sink.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scanners/usb/emu/emu_control.h"
#include "shared_scan_folder.h"
#include "support/scoped_env.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ostrel::pipeline::testing {

inline constexpr uint32_t ROLL_HEIGHT = 3840;
// The default roll's levelled exposure on C-41 base (design of the emulated scanner).
inline constexpr scanners::LedPulses NEGATIVE_PULSES{3460, 6340, 11900, 600};
// The default roll ends at column 37,710; frame detection reads whole tiles
// of its working level (4,096 scan columns), so the scan runs on over the
// empty gate until the last frame and its gap lie inside one.
inline constexpr double DEFAULT_ROLL_SCANNED_TO = 41'300;

// How a roll is scanned: the capture corrections' index, the stream's scan
// kind and the LED pulses, as the scan start chooses them for the film.
struct ScanKind {
  uint8_t capture_index = 0;  // 0 colour negative, 1 slide, 2 black and white
  uint8_t scan_kind = 0;
  scanners::LedPulses pulses = NEGATIVE_PULSES;
};

struct RollScan {
  std::filesystem::path folder;
  std::string failure;                     // empty when the scan and its files finished
  double start_position = 0;               // roll column under the gate's first column when the stream started
  uint64_t captures = 0;                   // captures the pipeline took
  uint64_t strips = 0;                     // strips handed to the writer
  uint64_t paused = 0;                     // times the pipeline paused the stream to catch up
  std::shared_ptr<const UniqueFd> in_use;  // a shared scan's hold on its folder (shared_scan_folder.h)
};

// Call with the emulated scanner switched on and reset.
//
// With `hold_until_paused` the writer reads as fallen behind (its backlog
// full) until the pipeline has paused the scanner's stream once, or until
// the transport is halfway there (a pipeline that pauses does so within
// its first few captures): at fast pace a pipeline that keeps up would
// never pause, so the pause and the resume after it could not be seen
// otherwise. `adjust` may change the pipeline's flags before the stream
// starts.
//
// The wait is for the transport, however long the machine takes to get it
// there; a scan that stops on the way is ended by the test's time limit.
inline RollScan scan_emulated_roll(const std::filesystem::path& folder, double until_column,
                                   bool hold_until_paused = false,
                                   const std::function<void(PipelineFlags&)>& adjust = {}, const ScanKind& kind = {}) {
  RollScan scan;
  scan.folder = folder;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ostrel::testing::TestLibrary library(folder.filename().string() + "-library");

  const auto image = folder / "image.tiff";
  auto layout = create_scan_file(image, ROLL_HEIGHT);
  if (!layout.ok()) return scan.failure = layout.error().message, scan;
  auto counts = std::make_shared<StripCounts>();
  auto writer = start_scan_writer(image, *layout, count_stored_strips(counts, (*layout)->levels[0].tile_rows));
  if (!writer.ok()) return scan.failure = writer.error().message, scan;
  auto files = create_infrared_files(folder, ROLL_HEIGHT);
  if (!files.ok()) return scan.failure = files.error().message, scan;
  InfraredSinkInputs ir;
  ir.folder = folder;
  ir.height = ROLL_HEIGHT;
  ir.pulse_us = kind.pulses[3];
  ir.files = std::move(files).value();
  auto infrared = start_infrared_sink(std::move(ir));
  if (!infrared.ok()) return scan.failure = infrared.error().message, scan;
  auto writer_handle = std::make_shared<ScanWriter>(std::move(writer).value());
  auto infrared_handle = std::make_shared<InfraredSink>(std::move(infrared).value());

  StripSink sink = scan_strip_sink(writer_handle, infrared_handle, counts);
  auto hold = std::make_shared<std::atomic<bool>>(hold_until_paused);
  sink.backlog = [inner = sink.backlog, hold]() -> uint64_t {
    if (hold->load()) return WRITER_BACKLOG_LIMIT + 1;
    return inner ? inner() : 0;
  };
  auto handle = start_scan_pipeline({}, true, kind.capture_index, FlatFieldUse::when_held, std::move(sink));
  if (!handle.ok()) return scan.failure = handle.error().message, scan;
  if (adjust) adjust(*handle->flags);
  scan.start_position = usb::emu::position_cols();
  if (auto started = start_scan_stream(*handle->session, kind.scan_kind, kind.pulses); !started.ok())
    return scan.failure = started.error().text(), scan;

  const double hold_until_column = scan.start_position + (until_column - scan.start_position) / 2;
  bool was_paused = false;
  while (usb::emu::position_cols() < until_column && !handle->flags->consumer_lost.load()) {
    const bool paused = handle->flags->paused.load();
    if (paused || usb::emu::position_cols() >= hold_until_column) hold->store(false);
    if (paused && !was_paused) ++scan.paused;
    was_paused = paused;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (handle->flags->consumer_lost.load()) scan.failure = "the scan stopped: a strip could not be handed on";
  handle->end(true);
  scan.captures = handle->flags->captures_taken.load();
  scan.strips = counts->sent.load();
  *handle = PipelineHandle();  // the session closes; the sink went with the pipeline's thread
  if (auto finished = writer_handle->finish(); !finished.ok() && scan.failure.empty())
    scan.failure = finished.error().message;
  if (auto summary = infrared_handle->finish(); !summary.ok() && scan.failure.empty())
    scan.failure = summary.error().message;
  return scan;
}

// The default roll from its start to past its trailer, scanned once per
// build of the scanning code and shared by the tests that look at it (of
// every test program): its folder is never changed once made
// (shared_scan_folder.h), and the scan's figures lie in it as "roll.txt".
inline RollScan shared_default_roll_scan() {
  const auto base = std::filesystem::path(OSTREL_TEST_OUT) / "pipeline" / "emulated_default_roll";
  // The scan is made again whenever the code that makes it was rebuilt.
  std::string build_stamp;
  for (const char* lib :
       {"src/base/libostrel_base.a", "src/scanners/libostrel_scanners.a", "src/pipeline/libostrel_pipeline.a"}) {
    struct stat built {};
    if (::stat((std::filesystem::path(OSTREL_TEST_OUT).parent_path() / lib).c_str(), &built) != 0) continue;
    build_stamp += std::to_string(built.st_mtim.tv_sec) + "." + std::to_string(built.st_mtim.tv_nsec) + "/";
  }
  if (build_stamp.empty()) build_stamp = "unknown";

  const SharedFolder shared = shared_folder(base, build_stamp, [](const std::filesystem::path& folder) {
    ostrel::testing::ScopedEnv env;
    env.set("OSTREL_EMULATE_SCANNER", "1");
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    const RollScan made = scan_emulated_roll(folder, DEFAULT_ROLL_SCANNED_TO, true);
    if (!made.failure.empty()) return made.failure;
    std::ofstream out(folder / "roll.txt");
    out << fmt::format("{} {} {} {}\n", made.start_position, made.captures, made.strips, made.paused);
    out.close();
    return out ? std::string() : std::string("the scan's figures could not be written");
  });
  RollScan scan;
  scan.failure = shared.failure;
  scan.folder = shared.folder;
  scan.in_use = shared.in_use;
  if (!scan.failure.empty()) return scan;
  std::ifstream figures(scan.folder / "roll.txt");
  if (!(figures >> scan.start_position >> scan.captures >> scan.strips >> scan.paused))
    scan.failure = "the shared roll's figures cannot be read";
  return scan;
}

}  // namespace ostrel::pipeline::testing
