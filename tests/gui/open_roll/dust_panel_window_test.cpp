// Roll A in the real window on the Processing tab with frame 2 selected:
// the dust panel with OSTREL_LINTER off (the infrared kind alone, two plain
// switches) and on (three kinds, the "Linter" and "Infrared" groups and
// "Re-run detection"). Saved as screenshots; the widgets drawn are checked.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/library_recovery_step.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/main_window.h"
#include "gui/dust/dust_panel_model.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/platform/window.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/ui.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

struct Shot {
  RgbaImage image;
  std::vector<ui::RecordedWidget> widgets;
  bool drawn(std::string_view label) const {
    return std::any_of(widgets.begin(), widgets.end(), [&](const ui::RecordedWidget& w) { return w.label == label; });
  }
  std::optional<ui::RecordedWidget> find(std::string_view label) const {
    for (const auto& w : widgets)
      if (w.label == label) return w;
    return std::nullopt;
  }
  // The panel's "Re-run detection", drawn before its kinds (the orientation
  // section further down has a button of the same text).
  std::optional<ui::RecordedWidget> rerun() const {
    for (const auto& w : widgets) {
      if (w.label == "Infrared dust") return std::nullopt;
      if (w.label == rerun_detection_label) return w;
    }
    return std::nullopt;
  }
};

Shot shoot(const std::string& name, bool linter) {
  const fs::path home = ostrel::testing::use_fixture_copy(name);
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  std::shared_ptr<AppState> app;
  auto recorder = std::make_unique<ui::WidgetRecorder>();
  int settled = 0;
  Shot shot;
  const auto roll_of = [&]() -> RollSession* { return app->rolls.empty() ? nullptr : &app->rolls.front(); };
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, ostrel::testing::no_scanners());
        // The start's recovery of the listed rolls is over before the click, as
        // a photographer's first click comes after it.
        finish_library_recovery(*app);
        app->dust_detection.switch_on = linter;
        app->dust_detection.preflight = {DustPreflight::Kind::supported, std::nullopt};
        open_library_roll(*app, a);
        if (RollSession* roll = roll_of()) {
          // The worker's maps are opened as with OSTREL_LINTER=1.
          if (linter) open_heat_maps(*roll, true);
          roll->selected = {2};
        }
        app->main_tab = MainTab::Processing;
        return WindowCallbacks{[&](bool) {
                                 recorder->clear();
                                 update(*app);
                                 const RollSession* r = roll_of();
                                 const bool ready = r != nullptr &&
                                                    frame_work(*r).frame_pictures.contains({1, false}) &&
                                                    frame_work(*r).frame_pictures.contains({2, false}) &&
                                                    frame_work(*r).frame_pictures.contains({3, false});
                                 settled = ready ? settled + 1 : 0;
                               },
                               [&] { return settled >= 4; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 6000, .on_last_frame = [&](const RgbaImage& i) { shot.image = i; }});
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
  EXPECT_GT(shot.image.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui." + name + ".png", shot.image).ok());
  EXPECT_GE(settled, 4) << "the frames' pictures never arrived";
  shot.widgets = recorder->widgets();
  app.reset();
  return shot;
}

TEST(DustPanel, LinterOff) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const Shot shot = shoot("DustPanel.LinterOff", false);
  for (const char* label : {"Dust", "Infrared dust", "Remove/Remove", "Show mask/Show mask", remove_heals_label})
    EXPECT_TRUE(shot.drawn(label)) << label;
  for (const char* label : {"Linter", "Scratches", "Remove/Linter"}) EXPECT_FALSE(shot.drawn(label)) << label;
  EXPECT_FALSE(shot.rerun());
  const auto remove = shot.find("Remove/Remove");
  ASSERT_TRUE(remove);
  EXPECT_TRUE(remove->enabled) << "roll A has its infrared map";
}

TEST(DustPanel, LinterOn) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const Shot shot = shoot("DustPanel.LinterOn", true);
  for (const char* label : {"Linter", "Dust", "Scratches", "Infrared dust", rerun_detection_label, "Remove/Linter",
                            "Remove/Infrared", "Show mask/Linter", "Show mask/Infrared"})
    EXPECT_TRUE(shot.drawn(label)) << label;
  const auto rerun = shot.rerun();
  ASSERT_TRUE(rerun);
  EXPECT_TRUE(rerun->enabled);
  EXPECT_FALSE(shot.drawn("Remove/Remove"));
}

}  // namespace
}  // namespace ostrel::gui
