// The Scan pane in the real window under a virtual X server, with the
// emulated scanner listed and not yet calibrated.
#include "frame_check.h"
#include "gui/frame_loop.h"
#include "gui/main_window.h"
#include "gui/platform/window.h"
#include "gui/ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::gui {
namespace {

TEST(ScanPaneWindow, TheEmulatedScannerIsListedWithCalibrate) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("scan_pane_window");
  ostrel::testing::ScopedEnv emulate("OSTREL_EMULATE_SCANNER", "1");
  library::reset_library_location_cache();
  testing::LibraryFolderSource source(home.path() / ".ostrel");
  ui::WidgetRecorder recorder;
  RgbaImage last;
  int frames_with_list = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        return WindowCallbacks{[state, &recorder, &frames_with_list](bool) {
                                 recorder.clear();
                                 update(*state);
                                 if (!state->scanner_list.empty()) ++frames_with_list;
                               },
                               // A few frames once the list is in, so that hover and layout settle.
                               [&frames_with_list] { return frames_with_list >= 4; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 5000, .on_last_frame = [&](const RgbaImage& img) { last = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GE(frames_with_list, 4) << "the emulated scanner never came";
  const auto written =
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.ScanPaneWindow.TheEmulatedScannerIsListedWithCalibrate.png", last);
  EXPECT_TRUE(written.ok());
  ASSERT_EQ(last.pixels.size(), 1500u * 1000u * 4u);

  auto pixel = [&](int x, int y) {
    const uint8_t* p = &last.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The Calibrate button is filled amber (255, 200, 0), with black text.
  auto calibrate = recorder.find("Calibrate");
  ASSERT_TRUE(calibrate);
  int amber = 0, dark = 0;
  for (int y = static_cast<int>(calibrate->min.y) + 1; y < static_cast<int>(calibrate->max.y) - 1; ++y) {
    for (int x = static_cast<int>(calibrate->min.x) + 8; x < static_cast<int>(calibrate->max.x) - 8; ++x) {
      const auto c = pixel(x, y);
      amber += (c[0] > 240 && c[1] > 185 && c[1] < 215 && c[2] < 20) ? 1 : 0;
      dark += (c[0] < 80 && c[1] < 80 && c[2] < 80) ? 1 : 0;
    }
  }
  const int area =
      static_cast<int>((calibrate->max.x - calibrate->min.x - 16) * (calibrate->max.y - calibrate->min.y - 2));
  EXPECT_GT(amber, area / 2) << "the button is amber";
  EXPECT_GT(dark, 20) << "its caption is dark";
  // The scanner's name and identity are drawn as text inside the side panel.
  for (const char* label : {"000000000000000000000000", "00000000-00000000-00000000", "No factory record"}) {
    auto w = recorder.find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_GE(w->min.x, 1120.0f) << label;
    int light = 0;
    for (int y = static_cast<int>(w->min.y); y < static_cast<int>(w->max.y); ++y) {
      for (int x = static_cast<int>(w->min.x); x < static_cast<int>(w->max.x); ++x) light += pixel(x, y)[0] > 100;
    }
    EXPECT_GT(light, 10) << label << " is drawn";
  }
}

}  // namespace
}  // namespace ostrel::gui
