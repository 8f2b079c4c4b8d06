// A scan whose stream the pipeline paused and resumed holds the same film,
// pixel for pixel, as a scan that ran straight through: what a scan holds
// must not depend on how busy the machine was while it ran.
#include "emulated_roll_scan.h"
#include "pipeline/scan_file/scan_readers.h"
#include "support/log_capture.h"
#include "support/passed_test_cleanup.h"

#include <gtest/gtest.h>

namespace ostrel::pipeline {
namespace {

using testing::RollScan;
using testing::scan_emulated_roll;

// Far enough into the film for some frames and the gaps between them.
constexpr double SCANNED_TO = 9'000;

struct PausedScan {
  RollScan scan;
  size_t pauses = 0;
  size_t resumes = 0;
};

// The roll from the start, with the queue's own pauses turned off, and one
// pause forced once the scanner has sent `pause_after` captures (0: none).
PausedScan scan_with_pause(const std::string& name, uint64_t pause_after) {
  ostrel::testing::ScopedEnv env;
  env.set("OSTREL_EMULATE_SCANNER", "1");
  usb::emu::reset();
  usb::emu::set_pace(usb::emu::Pace::Fast);
  ostrel::testing::LogCapture log;
  PausedScan out;
  const auto folder = std::filesystem::path(OSTREL_TEST_OUT) / "pipeline" / name;
  ostrel::testing::remove_after_passing(folder);  // 400 MB a scan
  out.scan = scan_emulated_roll(folder, SCANNED_TO, false, [&](PipelineFlags& f) {
    f.backlog_pause_bytes = UINT64_MAX;
    f.pause_after_captures = pause_after;
  });
  out.pauses = log.matching("the scanner's stream is paused until they are processed").size();
  out.resumes = log.matching("the scanner's stream is running again").size();
  return out;
}

TEST(EmulatedRollPause, AScanThatPausedStitchesAsOneThatDidNot) {
  const PausedScan straight = scan_with_pause("pause_reference", 0);
  ASSERT_EQ(straight.scan.failure, "");
  ASSERT_EQ(straight.pauses, 0u);
  auto reference = open_scan_file(straight.scan.folder / "image.tiff");
  ASSERT_TRUE(reference.ok()) << reference.error().message;
  // The empty gate before the film, and the film itself.
  for (uint64_t pause_after : {3u, 14u}) {
    SCOPED_TRACE(fmt::format("paused after {} captures", pause_after));
    const PausedScan paused = scan_with_pause(fmt::format("pause_after_{}", pause_after), pause_after);
    ASSERT_EQ(paused.scan.failure, "");
    ASSERT_EQ(paused.pauses, 1u);
    ASSERT_EQ(paused.resumes, 1u);
    auto file = open_scan_file(paused.scan.folder / "image.tiff");
    ASSERT_TRUE(file.ok()) << file.error().message;
    // The last strips depend on where the scan was ended, not on the pause.
    const uint64_t compared = std::min(paused.scan.strips, straight.scan.strips) - 2;
    ASSERT_GE(compared, 10u);
    for (uint64_t x = 0; x < compared; ++x) {
      auto a = read_scan_rect_rgb16(*reference, 0, x * TILE_SIZE, 0, TILE_SIZE, testing::ROLL_HEIGHT);
      auto b = read_scan_rect_rgb16(*file, 0, x * TILE_SIZE, 0, TILE_SIZE, testing::ROLL_HEIGHT);
      ASSERT_TRUE(a.ok() && b.ok());
      ASSERT_TRUE(*a == *b) << "strip " << x << " differs from the scan that was not paused";
    }
  }
}

}  // namespace
}  // namespace ostrel::pipeline
