// The central view without a roll in the real window: the start line and
// the two key tables side by side, saved as a screenshot and probed.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/welcome_view.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "roll_window.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace ostrel::gui {
namespace {

// Drives the real main window, hidden, through a few frames with no roll, then checks the last one
// in two ways: by the rectangles the widget recorder holds and by the pixels of the captured
// image. The recorder, the application and the image are declared outside the window run because
// the checks read them after it has ended. Without a DISPLAY variable the test is skipped.
TEST(WelcomeShot, TheViewWithoutARollGreetsTheUserAndListsTheKeys) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("welcome_shot");
  // A location cached by an earlier test in this process would otherwise outlast the change of
  // home.
  library::reset_library_location_cache();
  const StartupInputs inputs = gui::testing::scannerless_inputs();
  ui::WidgetRecorder recorder;
  std::shared_ptr<AppState> app;
  int frames = 0;
  RgbaImage shot;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, inputs);
        return WindowCallbacks{[&](bool) {
                                 // Emptied before each update, so the searches after the run see
                                 // only the last frame's rectangles, which belong to the captured
                                 // image.
                                 recorder.clear();
                                 update(*app);
                                 ++frames;
                               },
                               [&] { return frames >= 6; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 12, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GT(shot.width, 0);
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.WelcomeShot.NoRoll.png", shot);
  EXPECT_TRUE(written.ok()) << written.error().message;

  const auto start = recorder.find(welcome_start_text);
  const auto shortcuts = recorder.find(shortcuts_title);
  const auto corrections = recorder.find(correction_keys_title);
  const auto first = recorder.find("Ctrl + B");
  const auto last = recorder.find("About Ostrel and this list");
  ASSERT_TRUE(start && shortcuts && corrections && first && last);
  EXPECT_LT(start->max.y, shortcuts->min.y);
  EXPECT_GT(corrections->min.x, last->max.x) << "the wide window sets the tables side by side";
  EXPECT_GT(start->max.y - start->min.y, first->max.y - first->min.y) << "the start line is larger than the rows";

  // Light text pixels fill the block's rectangle: it was drawn, not only laid out.
  int light = 0;
  const int x0 = static_cast<int>(first->min.x);
  const int x1 = static_cast<int>(corrections->max.x);
  const int y0 = static_cast<int>(start->min.y);
  const int y1 = static_cast<int>(last->max.y);
  // Both loops include their end, hence the strict bounds: x1 equal to the width would read the
  // next row's first pixel.
  ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 < shot.width && y1 < shot.height);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // Four bytes a pixel, row by row: in an image 1000 wide, x 3 and y 2 start at byte 8012.
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x) * 4];
      // All three channels must be bright, so a saturated colour such as 255, 200, 100 does not
      // count.
      if (p[0] > 160 && p[1] > 160 && p[2] > 160) ++light;
    }
  }
  EXPECT_GT(light, 2000) << "the text of the start line and the tables";
  // The application goes first, while the temporary home still stands and before the cache is
  // emptied.
  app.reset();
  library::reset_library_location_cache();
}

}  // namespace
}  // namespace ostrel::gui
