// "Quit Ostrel?" in the real window under a virtual X server, with a scan
// and the linter both at work, saved as "gui.QuitQuestion.png".
#include "gui/app/main_window.h"
#include "gui/app/quit_question.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ostrel::gui {
namespace {

TEST(QuitQuestionShot, BothSentencesInOrder) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("quit_question_shot");
  RgbaImage image;
  ui::WidgetRecorder recorder;
  int frames = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        // A scan slot whose capture counts as running and whose linter is
        // busy; only the question is drawn, so nothing else reads them.
        ScanSlot slot;
        slot.active_scan.emplace();
        slot.dust_state->store(1);
        state->running.scans.push_back(std::move(slot));
        state->quit.close_requested = true;
        return WindowCallbacks{[state, &frames, &recorder](bool) {
                                 recorder.clear();
                                 handle_quit_question(state->quit, state->running.scans, state->rolls);
                                 ++frames;
                               },
                               [&frames] { return frames >= 10; }, [state] { state->running.scans.clear(); }};
      },
      WindowRunOptions{.visible = false, .max_frames = 100, .on_last_frame = [&](const RgbaImage& i) { image = i; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_EQ(image.pixels.size(), 1500u * 1000u * 4u);
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.QuitQuestion.png", image);
  EXPECT_TRUE(written.ok());
  const auto scan = recorder.find(quit_scan_text);
  const auto linter = recorder.find(quit_detection_text);
  ASSERT_TRUE(scan);
  ASSERT_TRUE(linter);
  EXPECT_LT(scan->max.y, linter->min.y) << "the scan's sentence comes first";
  EXPECT_TRUE(recorder.find("Quit anyway"));
  EXPECT_TRUE(recorder.find("Cancel"));
}

}  // namespace
}  // namespace ostrel::gui
