// The calibration's rotation dialog and the film type question over the
// Scan pane, in the real window under a virtual X server with the emulated
// scanner listed. Each is saved as "gui.CalibrationWindow.{name}.png".
#include "frame_check.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace ostrel::gui {
namespace {

// Opens a calibration dialog in the running main window by setting its state directly, then judges
// the last frame drawn. A Shot pairs that frame's pixels with the widgets recorded for it, so a
// label's rectangle can be looked up and its light pixels counted. Both tests go through shoot and
// then check labels and positions; the fixture comes first, since it sets up the home folder and
// the emulated scanner.
struct Shot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
};

// Runs the window until the emulated scanner is listed, then `open` once,
// then a few frames so that the window is placed, and saves the last one.
void shoot(const std::string& name, Shot& shot, const std::function<void(AppState&)>& open) {
  // Counts frames that end with the scanner listed. If the first is frame N, the count is 2 when
  // frame N + 2 begins, so `open` runs there, and it reaches 8 at the end of frame N + 7.
  int frames_with_list = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        return WindowCallbacks{[state, &shot, &frames_with_list, &open](bool) {
                                 // Emptied every frame, so the rectangles left at the end belong
                                 // to the saved image.
                                 shot.recorder->clear();
                                 if (frames_with_list == 2) open(*state);
                                 update(*state);
                                 if (!state->scan_pane.scanner_list.empty()) ++frames_with_list;
                               },
                               [&frames_with_list] { return frames_with_list >= 8; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 5000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GE(frames_with_list, 8) << "the emulated scanner never came";
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.CalibrationWindow." + name + ".png", shot.image);
  EXPECT_TRUE(written.ok());
  // Checked after the file is written, so a picture of the wrong size can still be looked at. The
  // positions in the tests assume 1500 by 1000.
  ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
}

// Pixels of the rectangle whose red, green and blue are all above 200.
int light_pixels(const RgbaImage& img, const ui::RecordedWidget& w) {
  int light = 0;
  for (int y = static_cast<int>(w.min.y); y < static_cast<int>(w.max.y); ++y) {
    for (int x = static_cast<int>(w.min.x); x < static_cast<int>(w.max.x); ++x) {
      // Rows are 1500 pixels of four bytes: pixel (2, 3) starts at (3 * 1500 + 2) * 4 = 18,008.
      // Nothing clips the rectangle, so it must lie inside the image.
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
      light += (p[0] > 200 && p[1] > 200 && p[2] > 200) ? 1 : 0;
    }
  }
  return light;
}

class CalibrationWindow : public ::testing::Test {
 protected:
  CalibrationWindow()
      : home_("calibration_window_" + ostrel::testing::current_test_name()),
        emulate_("OSTREL_EMULATE_SCANNER", "1"),
        source_(home_.path() / ".ostrel") {
    // Both caches outlive a single test, so what an earlier one left is dropped before the window
    // starts.
    library::reset_library_location_cache();
    pipeline::forget_cached_calibration({});
  }
  ~CalibrationWindow() override { library::reset_library_location_cache(); }
  // Must stay declared before source_, whose constructor argument reads its path.
  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv emulate_;
  testing::LibraryFolderSource source_;
};

TEST_F(CalibrationWindow, TheRotationDialogOverTheScanPane) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot("TheRotationDialogOverTheScanPane", shot,
        [](AppState& s) { s.scanner_tasks.rotation_dialog = scanners::ScannerUuid{}; });
  // A failed ASSERT inside shoot returns from shoot alone, so the test has to stop here itself.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shot.recorder->find("Calibrate"));
  for (const char* label :
       {"Film loaded, start", "Skip", "This calibration measures the sensor's rotation relative to the film."}) {
    auto w = shot.recorder->find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_GT(light_pixels(shot.image, *w), 10) << label << " is drawn";
  }
  // The dialog stands in the middle of the window, the pane at its right.
  auto start = shot.recorder->find("Film loaded, start");
  // The loop has already asserted that this label was found. The bounds lie 350 pixels either side
  // of the window's middle, 750.
  EXPECT_GT(start->min.x, 400.0f);
  EXPECT_LT(start->max.x, 1100.0f);
  EXPECT_GE(shot.recorder->find("Calibrate")->min.x, 1120.0f);
}

TEST_F(CalibrationWindow, TheFilmTypeQuestion) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // Written before shoot, so the calibration is in place when the application state is created.
  testing::write_cached_calibration(home_.path() / ".ostrel", scanners::ScannerUuid{});
  Shot shot;
  shoot("TheFilmTypeQuestion", shot, [](AppState& s) {
    pipeline::AutoBaseFound found;
    found.read_as = pipeline::BaseKind::uncertain;
    found.density = {0.31f, 0.40f, 0.51f};
    found.exposure.pulses = {410, 520, 980, 1500};
    s.scanner_tasks.ambiguous_base = AmbiguousBase{AutoBaseStart{scanners::ScannerUuid{}, "00000000-00000000-00000000",
                                                                 "000000000000000000000000", true, true, true},
                                                   found};
  });
  if (HasFatalFailure()) return;
  for (const char* label : {"Colour negative", "Black and white", "Cancel"}) {
    auto w = shot.recorder->find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_GT(light_pixels(shot.image, *w), 10) << label << " is drawn";
    EXPECT_GT(w->min.x, 500.0f) << label << " in the centred window";
  }
}

}  // namespace
}  // namespace ostrel::gui
