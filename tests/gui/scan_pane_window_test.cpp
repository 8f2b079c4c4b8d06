// The Scan pane in the real window under a virtual X server, with the
// emulated scanner listed and not yet calibrated.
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

// The window's last frame once the emulated scanner has been listed for a
// few frames, saved as "gui.ScanPaneWindow.{name}.png".
struct PaneShot {
  RgbaImage image;
  // Answers from whichever frame was recorded last, so after the window has closed it describes
  // the widgets of the same final frame that the image is meant to show.
  std::optional<ui::RecordedWidget> find(std::string_view label) const { return recorder->find(label); }
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
};

// Runs the real window until the scanner list has been filled for four frames, then leaves the
// final frame's pixels and widgets in the caller's shot. The fatal assertions here return from
// this function alone, so each test checks HasFatalFailure before it reads the shot.
void shoot_emulated_pane(const std::string& name, PaneShot& shot, const std::function<void(AppState&)>& prepare) {
  int frames_with_list = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        // The update callback holds its own share of the state, which keeps it alive after this
        // factory lambda has returned.
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        // Runs before the first update, so what a test sets up is in place from the first frame
        // on.
        prepare(*state);
        return WindowCallbacks{[state, &shot, &frames_with_list](bool) {
                                 // Without the clear, widgets of earlier frames could still be
                                 // found, and a check that a button is absent would mean nothing.
                                 shot.recorder->clear();
                                 update(*state);
                                 if (!state->scan_pane.scanner_list.empty()) ++frames_with_list;
                               },
                               // A few frames once the list is in, so that the layout settles.
                               [&frames_with_list] { return frames_with_list >= 4; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 5000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  // Tells a run that used up its 5000 frames without a list from one that ended because the list
  // came.
  ASSERT_GE(frames_with_list, 4) << "the emulated scanner never came";
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.ScanPaneWindow." + name + ".png", shot.image);
  EXPECT_TRUE(written.ok());
  // pixel_at has the width of 1500 built in and checks no bounds, so any other image size must
  // stop the test here. The PNG is written first and so is still there to look at.
  ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
}

std::array<int, 3> pixel_at(const RgbaImage& img, int x, int y) {
  // Rows are stored top to bottom with four bytes a pixel: x = 12, y = 3 gives (3 * 1500 + 12) * 4
  // = byte 18048.
  const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
  return {p[0], p[1], p[2]};
}

class ScanPaneWindow : public ::testing::Test {
 protected:
  ScanPaneWindow()
      : home_("scan_pane_window_" + ostrel::testing::current_test_name()),
        emulate_("OSTREL_EMULATE_SCANNER", "1"),
        source_(home_.path() / ".ostrel") {
    library::reset_library_location_cache();
  }
  // The body runs before the members are destroyed, so the cache is reset while the temporary home
  // and the environment variable are still in place.
  ~ScanPaneWindow() override { library::reset_library_location_cache(); }
  // Must stay declared before source_, whose initialiser calls home_.path(); members are built in
  // declaration order.
  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv emulate_;
  testing::LibraryFolderSource source_;
};

TEST_F(ScanPaneWindow, TheEmulatedScannerIsListedWithCalibrate) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  PaneShot shot;
  shoot_emulated_pane("TheEmulatedScannerIsListedWithCalibrate", shot, [](AppState&) {});
  if (HasFatalFailure()) return;
  const RgbaImage& last = shot.image;
  auto& recorder = shot;
  auto pixel = [&](int x, int y) { return pixel_at(last, x, y); };
  // The Calibrate button is filled amber (255, 200, 0), with black text.
  auto calibrate = recorder.find("Calibrate");
  ASSERT_TRUE(calibrate);
  int amber = 0, dark = 0;
  // Skips one pixel at top and bottom and eight at each side, which keeps the button's edges out
  // of the count.
  for (int y = static_cast<int>(calibrate->min.y) + 1; y < static_cast<int>(calibrate->max.y) - 1; ++y) {
    for (int x = static_cast<int>(calibrate->min.x) + 8; x < static_cast<int>(calibrate->max.x) - 8; ++x) {
      const auto c = pixel(x, y);
      // The bounds leave some room around the nominal amber, so slight differences in blending or
      // rounding still count.
      amber += (c[0] > 240 && c[1] > 185 && c[1] < 215 && c[2] < 20) ? 1 : 0;
      dark += (c[0] < 80 && c[1] < 80 && c[2] < 80) ? 1 : 0;
    }
  }
  // The same inset as in the loops: a button of 100 by 30 gives 84 * 28 = 2352 pixels, of which
  // more than 1176 must be amber.
  const int area =
      static_cast<int>((calibrate->max.x - calibrate->min.x - 16) * (calibrate->max.y - calibrate->min.y - 2));
  EXPECT_GT(amber, area / 2) << "the button is amber";
  EXPECT_GT(dark, 20) << "its caption is dark";
  // The scanner's name and identity are drawn as text inside the side panel.
  for (const char* label : {"000000000000000000000000", "00000000-00000000-00000000", "No factory record"}) {
    auto w = recorder.find(label);
    ASSERT_TRUE(w) << label;
    // In a window 1500 pixels wide this leaves the rightmost 380 for the panel.
    EXPECT_GE(w->min.x, 1120.0f) << label;
    int light = 0;
    for (int y = static_cast<int>(w->min.y); y < static_cast<int>(w->max.y); ++y) {
      // Red alone serves as the brightness test; each comparison adds 0 or 1.
      for (int x = static_cast<int>(w->min.x); x < static_cast<int>(w->max.x); ++x) light += pixel(x, y)[0] > 100;
    }
    EXPECT_GT(light, 10) << label << " is drawn";
  }
}

TEST_F(ScanPaneWindow, ACalibratedScannerOffersStartScanning) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // Written before the window opens, into the same folder that source_ was given, so the
  // calibration is on disk when the state is created.
  testing::write_cached_calibration(home_.path() / ".ostrel", scanners::ScannerUuid{});
  FilmEntry film;
  film.manufacturer = "Kodak";
  film.series = "Portra";
  film.pulse_us = {1200, 1500, 1900, 2400};
  film.scanner_uuid = "00000000-00000000-00000000";  // listed for the emulated scanner
  PaneShot shot;
  shoot_emulated_pane("ACalibratedScannerOffersStartScanning", shot, [&](AppState& s) {
    // The entry and the choice go together: index 0 refers to the single film placed in the list
    // here.
    s.film_db.entries = {film};
    s.scan_pane.film_choice = FilmChoice::film(0);
  });
  if (HasFatalFailure()) return;
  auto start = shot.find("Start Scanning");
  // Stops the test before the empty optional would be dereferenced below.
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->enabled);
  // The plain caption has to give way to the "Re-calibrate" one, so finding both would be a
  // failure.
  EXPECT_FALSE(shot.find("Calibrate"));
  ASSERT_TRUE(shot.find("Re-calibrate"));
  ASSERT_TRUE(shot.find("2026-03-01"));
  // The enabled button is drawn in the style's button colour, not amber.
  const auto c = pixel_at(shot.image, static_cast<int>(start->min.x) + 12, static_cast<int>(start->min.y) + 3);
  // Amber would fail this, as its blue of 0 is below its red of 255.
  EXPECT_GT(c[2], c[0]) << "a blue button";
}

}  // namespace
}  // namespace ostrel::gui
