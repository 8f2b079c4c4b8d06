// The question before a roll's frames are found again: the aspect it names,
// and what its two buttons and its close button do.
#include "gui/frame_view/redetect_question.h"

#include "headless_ui.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

TEST(RedetectQuestion, TheAspectIsNamed) {
  struct Case {
    RedetectAspect aspect;
    const char* name;
  };
  const Case cases[] = {
      {{true, 3, 2}, "Auto: measured from the film"},
      {{true, 4, 3}, "Auto: measured from the film"},  // whatever ratio is stored
      {{false, 3, 2}, "Full frame 3:2"},
      {{false, 3, 4}, "Half frame 18×24"},
      {{false, 2, 1}, "Panoramic 2:1"},
      {{false, 65, 24}, "XPan 65:24"},
      {{false, 4, 3}, "Custom 4:3"},
  };
  for (const Case& c : cases) EXPECT_EQ(redetect_aspect_name(c.aspect), c.name);
  EXPECT_EQ(redetect_question_text({false, 4, 3}),
            "Re-detect every frame's position on this scan, at the Aspect chosen above (Custom 4:3)? This replaces "
            "the current frame layout.");
}

// A roll with a scan file and a written width, current in the window.
void open_roll(AppState& s, const std::filesystem::path& folder, bool aspect_auto) {
  RollSession roll;
  roll.id = 1;
  roll.folder = folder;
  roll.aspect_auto = aspect_auto;
  roll.aspect_w = 4;
  roll.aspect_h = 3;
  roll.frame_length_px = 4096;
  roll.scan =
      testing::write_uniform_tiles(folder / "image.tiff", 512, {testing::UniformTile{0, 0, 0, {100, 100, 100}}});
  roll.roll_length->store(512);
  s.rolls.push_back(std::move(roll));
  s.current_roll = 1;
}

TEST(RedetectQuestion, RerunStartsOneDetectionAndCancelNone) {
  struct Case {
    const char* button;
    bool auto_aspect;
    const char* shown;
    bool started;
  };
  const Case cases[] = {
      {"Re-run detection", false, "Custom 4:3", true},
      {"Cancel", false, "Custom 4:3", false},
      {"Re-run detection", true, "Auto: measured from the film", true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ostrel::testing::TempHome home("redetect_question_" + std::to_string(run++));
    HeadlessUi ui;
    AppState& s = ui.state();
    s.redetect_dialog_open = true;
    open_roll(s, home.path(), c.auto_aspect);
    // The update moves the current roll within the list: it is looked up
    // again after every frame.
    const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
    ui.settle();
    const std::string question = redetect_question_text({c.auto_aspect, 4, 3});
    EXPECT_NE(question.find(c.shown), std::string::npos);
    EXPECT_TRUE(ui.widgets().find(question)) << "the question names the roll's aspect";
    EXPECT_EQ(roll().last_detection_frontier, 0) << "nothing starts before the answer";
    ASSERT_TRUE(ui.click(c.button));
    EXPECT_FALSE(s.redetect_dialog_open);
    // A detection that started covered the 512 written columns.
    EXPECT_EQ(roll().last_detection_frontier, c.started ? 512 : 0);
    if (!c.started) {
      EXPECT_FALSE(roll().detection_job);
      EXPECT_FALSE(roll().redetect_replace);
    }
    // The started thread is waited for through its busy flag.
    while (roll().frame_detection_running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(RedetectQuestion, ConfirmingWithoutARollOnlyCloses) {
  HeadlessUi ui;
  AppState& s = ui.state();
  s.redetect_dialog_open = true;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(redetect_question_text({false, 3, 2})));
  ASSERT_TRUE(ui.click("Re-run detection"));
  EXPECT_FALSE(s.redetect_dialog_open);
  EXPECT_TRUE(s.rolls.empty());
}

}  // namespace
}  // namespace ostrel::gui
