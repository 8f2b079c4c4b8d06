// The re-detection question over an open roll whose aspect is a custom
// 4:3, in the real window under a virtual X server, saved as a picture for
// a person to look at; the headless tests check its words and buttons.
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/frame_view/redetect_question.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ostrel::gui {
namespace {

TEST(RedetectQuestionShot, Custom) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("redetect_question_shot");
  library::reset_library_location_cache();
  ui::WidgetRecorder recorder;
  RgbaImage last;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        RollSession roll;
        roll.id = 1;
        roll.folder = home.path() / "roll";
        std::filesystem::create_directories(roll.folder);
        roll.aspect_w = 4;
        roll.aspect_h = 3;
        roll.scan = testing::write_uniform_tiles(roll.folder / "image.tiff", 512,
                                                 {testing::UniformTile{0, 0, 0, {9000, 7000, 5000}}});
        roll.roll_length->store(512);
        state->rolls.push_back(std::move(roll));
        state->current_roll = 1;
        state->processing.redetect_dialog_open = true;
        // The question names the Aspect the pane shows.
        state->scan_pane.new_roll_aspect_auto = false;
        state->scan_pane.new_roll_aspect = {4, 3};
        return WindowCallbacks{[state, &recorder](bool) {
                                 recorder.clear();
                                 update(*state);
                               },
                               [] { return false; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 40, .on_last_frame = [&](const RgbaImage& img) { last = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.RedetectQuestion.Custom.png", last);
  EXPECT_TRUE(written.ok());
  const auto question = recorder.find(redetect_question_text({false, 4, 3}));
  ASSERT_TRUE(question) << "the question shows in the real window";
  EXPECT_TRUE(recorder.find("Re-run detection"));
  EXPECT_TRUE(recorder.find("Cancel"));
  EXPECT_LE(question->max.x - question->min.x, 361.0f) << "the body is 360 points wide";
  EXPECT_GT(question->max.y - question->min.y, 20.0f) << "the sentence wraps";
}

}  // namespace
}  // namespace ostrel::gui
