// The Processing tab in the real window on a roll shown in the Legacy look:
// the grid of a synthetic 3840-row roll whose analysis was run, two frames
// selected, and the tab's controls (Invert and Reset, the conversion
// chooser, Transform, the histogram, the Finetune block and the profile
// chooser). Saved as a screenshot and probed.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/platform/gl_legacy_look.h"
#include "gui/platform/window.h"
#include "gui/roll/preview_params.h"
#include "legacy_roll.h"
#include "roll_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace ostrel::gui {
namespace {

// Every frame of the roll has Legacy decisions: the preview program takes
// their linear textures.
bool uses_legacy_look_for(const AppState& app) {
  const RollSession& roll = app.rolls.back();
  GlLegacyLook look;
  look.program = 1;  // a built program; only whether there is one counts
  return std::all_of(roll.frames.begin(), roll.frames.end(), [&](const pipeline::FrameSpan& f) {
    return uses_legacy_look(look, false, frame_preview_params(roll, f.number));
  });
}

TEST(ProcessingShot, TheTabsControlsOverARollInTheLegacyLook) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  RollSession opened = gui::testing::open_legacy_roll_copy(3840);
  ASSERT_EQ(opened.frames.size(), 4u);
  const RollDecisions decisions = gui::testing::analyse_roll(opened);
  const StartupInputs inputs = gui::testing::scannerless_inputs();
  std::shared_ptr<AppState> app;
  int frames = 0;
  bool pictures = false;
  int drawn_since = 0;  // frames drawn after every picture had come
  RgbaImage shot;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, inputs);
        RollSession roll = std::move(opened);
        roll.roll_method = ColourMethod::legacy;
        roll.session.legacy = decisions;
        roll.selected = {2, 3};
        roll.grid_cell_size = 220.0f;
        app->rolls.push_back(std::move(roll));
        app->current_roll = 1;
        app->main_tab = MainTab::Processing;
        return WindowCallbacks{
            [&](bool) {
              update(*app);
              ++frames;
              const RollSession& r = app->rolls.back();
              pictures = std::all_of(r.frames.begin(), r.frames.end(), [&](const auto& f) {
                return frame_work(r).frame_pictures.contains({f.number, false}) && r.frame_analysis.contains(f.number);
              });
              if (pictures) ++drawn_since;
            },
            [&] { return drawn_since >= 4; },
            {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 3000, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.ProcessingShot.LegacyLook.png", shot).ok());
  ASSERT_TRUE(app);
  EXPECT_TRUE(pictures) << "every frame's Legacy picture and analysis arrived";
  EXPECT_TRUE(uses_legacy_look_for(*app));

  // The Finetune block's key caps in their colours, and the histogram's
  // red fill over its dark plot.
  const auto count = [&](int r, int g, int b, int tolerance) {
    int n = 0;
    for (size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
      const uint8_t* p = &shot.pixels[i];
      if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance) ++n;
    }
    return n;
  };
  EXPECT_GT(count(90, 200, 210, 2), 100) << "the C key cap";
  EXPECT_GT(count(215, 105, 190, 2), 100) << "the M key cap";
  EXPECT_GT(count(18, 18, 18, 0), 1000) << "the histogram's plot";
  app.reset();
}

}  // namespace
}  // namespace ostrel::gui
