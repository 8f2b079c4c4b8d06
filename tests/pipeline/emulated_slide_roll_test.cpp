// The emulated scanner's slide roll scanned through the strip pipeline as a
// slide scan runs (the flat field calibrated, the slide exposure from it,
// the colour slide scan kind), then looked at by frame detection: every
// frame of the roll must be found, the dark lamp-lit room among them, at
// the frame length the roll is scanned at and when the length is guessed.
#include "emulated_calibration.h"
#include "emulated_roll_scan.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/roll/frame_detection.h"
#include "scan_test_support.h"
#include "scanners/emulated_roll_scenes.h"
#include "scanners/usb/emu/film_render.h"
#include "support/passed_test_cleanup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace ostrel::pipeline {
namespace {

namespace roll = scanners::emulated_roll;

// Scans one emulated slide roll once for the whole suite and checks the frames that detection
// finds in the image it left on disk. The suite set-up calibrates, loads film, scans and leaves
// the result in the shared static pointer; the per-test set-up stops if that result is missing or
// carries a failure, then opens the image afresh for the test body.
class EmulatedSlideRoll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ostrel::testing::ScopedEnv env;
    env.set("OSTREL_EMULATE_SCANNER", "1");
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    ostrel::testing::TestLibrary library("slide-roll-library");
    // This must come before the film is loaded: the flat field is measured on an empty gate, and
    // the exposure below is taken from it.
    ostrel::testing::calibrate_emulated_flat_field();
    const auto pulses = slide_film_exposure({}, false);
    // A failed assertion here only returns from this function, so scan_ stays null and SetUp
    // reports it for each test.
    ASSERT_TRUE(pulses.has_value()) << "no slide exposure without a flat field";
    usb::emu::FilmSpec film;
    film.process = usb::emu::FilmProcess::slide;
    usb::emu::load_film(film);
    const auto folder = std::filesystem::path(OSTREL_TEST_OUT) / "pipeline" / "emulated_slide_roll";
    scan_ = new testing::RollScan(testing::scan_emulated_roll(folder, testing::DEFAULT_ROLL_SCANNED_TO, false, {},
                                                              testing::ScanKind{1, 1, *pulses}));
  }
  static void TearDownTestSuite() {
    // The pointer is null when the suite set-up stopped before the scan, and then there is no
    // folder to remove.
    if (scan_ != nullptr && !::testing::Test::HasFailure()) std::filesystem::remove_all(scan_->folder);
    delete scan_;
    scan_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(scan_, nullptr);
    ASSERT_EQ(scan_->failure, "") << "the slide roll was not scanned";
    auto opened = open_scan_file(scan_->folder / "image.tiff");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    scan = std::move(opened).value();
  }

  static testing::RollScan* scan_;
  ScanFile scan;
};
testing::RollScan* EmulatedSlideRoll::scan_ = nullptr;

TEST_F(EmulatedSlideRoll, FrameDetectionFindsEveryFrameTheLowKeyOneIncluded) {
  struct Case {
    const char* name;
    bool auto_aspect;
  } cases[] = {{"the roll's frame length", false}, {"the length guessed", true}};
  for (const Case& c : cases) {
    FrameDetectJob job;
    job.scan = scan;
    // Detection works in columns, so the strip count is turned into the column where the scanned
    // part ends.
    job.frontier = static_cast<uint32_t>(scan_->strips * TILE_SIZE);
    // Both cases pass the same length; only auto_aspect differs between them.
    job.frame_length = static_cast<float>(usb::emu::film_frame_columns);
    job.auto_aspect = c.auto_aspect;
    job.gaps = GapKind::black;
    auto found = detect_frames(job);
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message;
    std::string table;
    for (const FrameSpan& f : found->frames)
      table += fmt::format("  {:.1f} ({}..{})\n", f.center_x, f.x_start, f.x_end);
    // This has to stop the test, as the loop below indexes up to frame_count - 1 and would read
    // past the end of a shorter list.
    ASSERT_EQ(found->frames.size(), roll::frame_count) << c.name << ", found:\n" << table;
    for (uint32_t i = 1; i < roll::frame_count; ++i) {
      // Each centre is compared with its neighbour, not with the roll's start, so a constant
      // offset passes while a split or misplaced frame does not.
      EXPECT_NEAR(found->frames[i].center_x - found->frames[i - 1].center_x, roll::frame_pitch, 16.0)
          << c.name << ": frames " << i - 1 << " and " << i << "\n"
          << table;
    }
    for (const FrameSpan& f : found->frames)
      EXPECT_NEAR(static_cast<double>(f.x_end - f.x_start), roll::frame_columns, 1.0) << c.name;
    if (c.auto_aspect) {
      EXPECT_TRUE(found->auto_aspect_found) << "six frames of one length are a clear majority";
      // The guessed length must match exactly, though the single spans above may be one column
      // off.
      EXPECT_EQ(found->auto_frame_length, static_cast<float>(roll::frame_columns));
    }
  }
}

}  // namespace
}  // namespace ostrel::pipeline
