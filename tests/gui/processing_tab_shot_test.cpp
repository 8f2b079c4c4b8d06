// The Processing tab and the profile windows in the real window: a C-41
// roll with three frames selected, an E-6 roll, the Profiles window and the
// profile editor, over a library of the test's own with two film types and
// three profiles. Saved as screenshots and probed.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/platform/window.h"
#include "gui/processing/inspector_view.h"
#include "gui/processing/own_calibration.h"
#include "gui/processing/profile_windows.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "library/settings_files.h"
#include "roll_window.h"
#include "support/temp_home.h"
#include "widget_overlaps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

// The red ramp starts 29 steps further on for each frame and the blue is flat within a frame, so
// neighbouring pictures differ. Frame 3 starts its red at 80 + 87 = 167 and has blue 50 + 111 %
// 110 = 51. The remainders keep the bytes from wrapping: red ends at 219, green at 139 and blue at
// 159.
RgbaImage tab_synthetic_preview(uint32_t frame) {
  RgbaImage image{240, 160, std::vector<uint8_t>(240 * 160 * 4)};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Rows follow each other without padding, four bytes to a pixel: x = 2, y = 1 starts at byte
      // (240 + 2) * 4 = 968.
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 240 + static_cast<size_t>(x)) * 4];
      p[0] = static_cast<uint8_t>(80 + (x + static_cast<int>(frame) * 29) % 140);
      p[1] = static_cast<uint8_t>(60 + y / 2);
      p[2] = static_cast<uint8_t>(50 + (frame * 37) % 110);
      p[3] = 255;
    }
  }
  return image;
}

class ProcessingTabShot : public ::testing::Test {
 protected:
  ProcessingTabShot() : home_("processing_tab_shot_" + ostrel::testing::current_test_name()) {
    // A location remembered from an earlier test in this process would send the saves below to
    // that test's library, so it is dropped before the first save.
    library::reset_library_location_cache();
    FilmEntry portra;
    portra.id = "f1";
    portra.manufacturer = "Kodak";
    portra.series = "Portra";
    portra.speed_design = "400";
    portra.speed_shot = "400";
    // Copied from the first film, so the manufacturer stays Kodak. The tests look for the label
    // made of manufacturer, series, design speed and shot speed, here "Kodak Ektar 100 @ 100".
    FilmEntry ektar = portra;
    ektar.id = "f2";
    ektar.series = "Ektar";
    ektar.speed_design = "100";
    ektar.speed_shot = "100";
    // EXPECT and not ASSERT, because a constructor cannot hold the return statement that ASSERT
    // expands to.
    EXPECT_TRUE(library::save_film_db({portra, ektar}).ok());
    std::vector<ProcessingProfile> profiles(3);
    const char* names[] = {"Portra warm", "Cool evening", "Neutral"};
    for (size_t i = 0; i < profiles.size(); ++i) {
      // Ids end in i + 1, so "Portra warm" has the one ending in 1, which the ProfilesWindow test
      // selects by its full text.
      profiles[i].id = fmt::format("00000000-0000-4000-8000-00000000000{}", i + 1);
      profiles[i].created_at = "2026-05-03T10:00:00+00:00";
      profiles[i].name = names[i];
    }
    profiles[0].film_ids = {"f1"};
    profiles[0].correction.y = 1.5f;
    EXPECT_TRUE(library::save_processing_profiles(profiles).ok());
  }
  ~ProcessingTabShot() override { library::reset_library_location_cache(); }

  // Runs the window over an eight-frame roll prepared by `prepare`, keeps
  // the last frame's picture in build/test-out/{name}.png and the widgets
  // drawn in it.
  RgbaImage shoot(const std::string& name, const std::function<void(AppState&, RollSession&)>& prepare) {
    gui::testing::EditRoll edit(8);
    const StartupInputs inputs = gui::testing::scannerless_inputs();
    // Declared outside run_window because the state can only be built once the window hands over
    // its creation context, while the update callback needs it on each later frame.
    std::shared_ptr<AppState> app;
    int frames = 0;
    RgbaImage shot;
    ui::WidgetRecorder recorder;
    auto outcome = run_window(
        main_window_description(),
        [&](const CreationContext& context) {
          app = std::make_shared<AppState>(context, inputs);
          // The roll is moved out here and then into the app, so edit.roll must not be read after
          // this line.
          RollSession roll = std::move(edit.roll);
          roll.invert = true;
          roll.grid_cell_size = 150.0f;
          for (uint32_t n = 1; n <= 8; ++n) {
            TextureHandle handle = app->textures->queue_upload(fmt::format("shot_frame_{}", n), tab_synthetic_preview(n));
            frame_work(roll).frame_pictures[{n, false}] = FramePicture{handle, 240, 160};
          }
          // Runs after the pictures and the invert default are set, so a test can override them,
          // and before the roll moves into the app, so changes to it still arrive there.
          prepare(*app, roll);
          app->rolls.push_back(std::move(roll));
          app->current_roll = 1;
          app->main_tab = MainTab::Processing;
          return WindowCallbacks{[&](bool) {
                                   // Without this the recorder would pile up widgets from all six
                                   // updates, and drawn() could find a label that the last frame
                                   // no longer shows.
                                   recorder.clear();
                                   update(*app);
                                   ++frames;
                                 },
                                 [&] { return frames >= 6; },
                                 {}};
        },
        WindowRunOptions{.visible = false, .max_frames = 12, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
    // The picture is filled in only by on_last_frame, so the width is checked before the picture
    // is written out.
    EXPECT_GT(shot.width, 0);
    EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + name + ".png", shot).ok());
    widgets_ = recorder.widgets();
    app.reset();
    return shot;
  }

  // Compares the whole label and ignores whether the widget is enabled, so a greyed button counts
  // as drawn. Tests that care about the enabled state search widgets_ themselves.
  bool drawn(std::string_view label) const {
    return std::any_of(widgets_.begin(), widgets_.end(), [&](const ui::RecordedWidget& w) { return w.label == label; });
  }

  // Each channel may be off by 12 either way, and alpha is ignored. For 220, 80, 80 that takes red
  // from 208 to 232 and green and blue from 68 to 92.
  static int count_near(const RgbaImage& img, int r, int g, int b) {
    int n = 0;
    for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
      const uint8_t* p = &img.pixels[i];
      if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12) ++n;
    }
    return n;
  }

  ostrel::testing::TempHome home_;
  std::vector<ui::RecordedWidget> widgets_;
};

TEST_F(ProcessingTabShot, C41Selection) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  shoot("gui.ProcessingTab.C41Selection", [](AppState&, RollSession& roll) {
    roll.selected = {2, 3, 5};
    roll.roll_base = std::array<float, 3>{210, 140, 90};
    // Only frame 2 of the three selected has a detection, and its suggestion is still expected on
    // screen. Class 1 on a frame that has not been turned asks for one clockwise quarter turn, and
    // 0.91 is printed as 91%.
    roll.orientation_results[2] = OrientationDetection{{}, 0.91f, 1};
  });
  EXPECT_TRUE(drawn("Apply to 3 frames\u2026"));
  EXPECT_TRUE(drawn("Conversion Type"));
  EXPECT_TRUE(drawn("Suggested: rotate 90\u00b0 clockwise (91%)"));
  EXPECT_TRUE(drawn(own_calibration_label));
}

// The card of a scan that has ended stays under the side panel until it is
// dismissed; the History line and its Undo stay in view above it.
TEST_F(ProcessingTabShot, FinishedScanCard) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = shoot("gui.ProcessingTab.FinishedScanCard", [](AppState& app, RollSession& roll) {
    roll.selected = {3};
    // The rotation puts one step in the history; without it there would be nothing to undo and the
    // button would not be enabled.
    EXPECT_TRUE(rotate_selected_frames(roll, 1).ok());
    ScanSlot slot;
    slot.roll_id = roll.id;
    slot.roll_folder = roll.folder;
    slot.finalised = true;
    slot.finished_at = std::chrono::steady_clock::now();
    app.running.scans.push_back(std::move(slot));
  });
  EXPECT_TRUE(drawn("\u00d7")) << "the card's Dismiss";
  const auto undo = std::find_if(widgets_.begin(), widgets_.end(),
                                 [](const ui::RecordedWidget& w) { return w.label == history_undo_tooltip; });
  ASSERT_NE(undo, widgets_.end());
  EXPECT_TRUE(undo->enabled);
  const auto shown = gui::testing::shown_rect(*undo);
  ASSERT_TRUE(shown.has_value());
  // shown_rect gives the part left visible after clipping, so equal heights mean that the card
  // below cuts nothing off the button.
  EXPECT_FLOAT_EQ(shown->max.y - shown->min.y, undo->max.y - undo->min.y) << "Undo shows whole";
  const float side_x = static_cast<float>(shot.width) - side_panel_width;
  const std::vector<std::string> over = gui::testing::overlapping_widgets(widgets_, side_x);
  EXPECT_TRUE(over.empty()) << ::testing::PrintToString(over);
}

TEST_F(ProcessingTabShot, E6) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  shoot("gui.ProcessingTab.E6", [](AppState&, RollSession& roll) {
    roll.session.film.emplace();
    roll.session.film->process = FilmProcess::e6;
    roll.selected = {4};
    // The base is set so that the process alone disables the button: a roll without a base would
    // have it disabled as well.
    roll.roll_base = std::array<float, 3>{30, 30, 30};
  });
  EXPECT_FALSE(drawn("Conversion Type"));
  const auto button = std::find_if(widgets_.begin(), widgets_.end(),
                                   [](const ui::RecordedWidget& w) { return w.label == own_calibration_label; });
  ASSERT_NE(button, widgets_.end());
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->tooltip, own_calibration_needs);
}

TEST_F(ProcessingTabShot, ProfilesWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = shoot("gui.ProfilesWindow", [](AppState& app, RollSession&) {
    app.processing.profiles_open = true;
    // The selection has to be set here, since the label "Delete profile" reads the same with
    // nothing selected and could not tell the two apart.
    app.profile_screens.selection = {"00000000-0000-4000-8000-000000000001"};
  });
  EXPECT_TRUE(drawn("Delete profile"));
  EXPECT_TRUE(drawn("Kodak Portra 400 @ 400"));
  EXPECT_TRUE(drawn("Kodak Ektar 100 @ 100"));
  EXPECT_GT(count_near(shot, 220, 80, 80), 20) << "the delete button's red text";
}

TEST_F(ProcessingTabShot, ProfileEditor) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  shoot("gui.ProfileEditor", [](AppState& app, RollSession& roll) {
    roll.selected = {2};
    app.profile_screens.editor = new_profile_editor({}, Correction{0, 0, 0.8f, -1, 1.2f});
    // A name that is not blank is what enables Save, which the last check relies on.
    app.profile_screens.editor->name = "Portra warm";
    app.profile_screens.editor->film_ids = {"f2"};
  });
  EXPECT_TRUE(drawn("Save"));
  EXPECT_TRUE(drawn("Kodak Ektar 100 @ 100"));
  const auto save =
      std::find_if(widgets_.begin(), widgets_.end(), [](const ui::RecordedWidget& w) { return w.label == "Save"; });
  ASSERT_NE(save, widgets_.end());
  EXPECT_TRUE(save->enabled);
}

}  // namespace
}  // namespace ostrel::gui
