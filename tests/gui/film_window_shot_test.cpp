// The film window and the Film combo in the real windows under a virtual X
// server, with the emulated scanner at fast pace: the second native window
// with the live gate and focus assist on, and the Scan pane with the Film
// combo open.
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/state_parts.h"
#include "gui/platform/film_surface.h"
#include "gui/platform/window.h"
#include "gui/scan/pane/film_rows.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/widgets/dialog_rows.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/velket_commands.h"
#include "support/private_display.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;

class FilmWindowShot : public ::testing::Test {
 protected:
  FilmWindowShot()
      : home_("film_window_shot_" + ostrel::testing::current_test_name()),
        emulate_("OSTREL_EMULATE_SCANNER", "1"),
        source_(home_.path() / ".ostrel") {
    library::reset_library_location_cache();
    testing::reset_emulator_on_clear_leader();
  }
  ~FilmWindowShot() override {
    FilmSurface::set_frame_observer(nullptr);
    library::reset_library_location_cache();
  }
  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv emulate_;
  testing::LibraryFolderSource source_;
};

size_t count_pixels(const RgbaImage& img, bool (*match)(const uint8_t*)) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4) n += match(&img.pixels[i]) ? 1 : 0;
  return n;
}

// Pixels inside the widget's box whose red is above 150: drawn text.
int light_pixels_inside(const RgbaImage& shot, const ui::RecordedWidget& item) {
  int light = 0;
  for (int y = static_cast<int>(item.min.y); y < static_cast<int>(item.max.y); ++y) {
    for (int x = static_cast<int>(item.min.x); x < static_cast<int>(item.max.x); ++x) {
      light += shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4] > 150 ? 1 : 0;
    }
  }
  return light;
}

// The preview column, left of the form, shows the gate's picture: most of
// it is neither the window's fill nor the red square, and it varies.
bool shows_picture(const RgbaImage& img) {
  if (img.width != film_window_width) return false;
  const int padding = 8;
  const int column_right = film_window_width - static_cast<int>(film_form_width) - 2 * padding;
  size_t picture = 0;
  size_t column = 0;
  std::set<uint32_t> colours;
  for (int y = padding; y < img.height - padding; ++y) {
    for (int x = padding; x < column_right; ++x) {
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
      const bool fill = std::abs(p[0] - 27) <= 2 && std::abs(p[1] - 27) <= 2 && std::abs(p[2] - 27) <= 2;
      const bool red = p[0] > 240 && p[1] < 30 && p[2] < 30;
      ++column;
      if (fill || red) continue;
      ++picture;
      colours.insert(static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]);
    }
  }
  return picture > column / 2 && colours.size() > 100;
}

// The reading of a gate with detail in it. The clear leader the film is
// zeroed on carries only the sensor's read noise, which reads about 1 and
// rightly shows as an even field; a dark frame from the scanner (its lights
// being set again after the move) reads 0 and shows black. The frame the
// film is moved to reads 5 and more.
constexpr double detail_reading = 3.0;

TEST_F(FilmWindowShot, TheFilmWindowShowsTheGateWithFocusAssist) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::write_cached_calibration(home_.path() / ".ostrel", scanners::ScannerUuid{});
  // The live view as it is before the scanner holds a flat field of its own:
  // the library keeps the copy, the scanner starts again on the clear leader.
  testing::reset_emulator_on_clear_leader();
  RgbaImage film_frame;  // the last frame that drew detail
  int frames_after = 0;
  bool sharp = false;
  // Once the gate has shown detail, every frame that draws a reading of
  // detail shows a picture beside it, whether or not a newer picture came
  // in that frame.
  int frames_checked = 0;
  int frames_without_picture = 0;
  double first_missing_reading = 0.0;
  // Each frame is judged by the reading it drew: the observer runs inside
  // the film window's frame, right after its body drew the picture and the
  // reading that goes with it, before any later update can take a newer one.
  std::shared_ptr<AppState> app;
  // What ends the run early, with its reason: the move refused, or no
  // detail within the allowance (a window that never gets there; a healthy
  // one is done in well under a minute even on a loaded machine). Without
  // it such a run drew frames up to the frame limit, for many minutes.
  std::optional<std::string> stopped;
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  FilmSurface::set_frame_observer([&](const RgbaImage& img) {
    const double drawn = app && app->scanner_tasks.film_window ? app->scanner_tasks.film_window->sharpness : 0.0;
    if (drawn < detail_reading) return;
    film_frame = img;
    if (!sharp) return;
    ++frames_checked;
    if (shows_picture(img)) return;
    // The first such frame is kept, to see what the window drew.
    if (frames_without_picture++ == 0) {
      first_missing_reading = drawn;
      (void)write_png(
          std::string(OSTREL_TEST_OUT) + "/gui.FilmWindowShot.TheFilmWindowShowsTheGateWithFocusAssist.NoPicture.png",
          img);
    }
  });
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        app = state;
        return WindowCallbacks{
            [state, &frames_after, &sharp, &stopped, give_up_at](bool) {
              update(*state);
              AppState& s = *state;
              if (!s.scanner_tasks.film_window && !s.scan_pane.scanner_list.empty() && !sharp) {
                const SelectedScannerFacts facts = selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks);
                open_film_window_from_pane(scan_pane_parts(s), facts, std::nullopt, false);
                // Zeroed on the clear leader first, as a photographer would.
                if (s.scanner_tasks.film_window) start_zero(*s.scanner_tasks.film_window, s.repaint);
              }
              FilmWindow* w = s.scanner_tasks.film_window ? &*s.scanner_tasks.film_window : nullptr;
              if (w && !w->levelling_running->load() && zeroed_pulses(*w) && !w->preview.focus_assist->load()) {
                w->manufacturer = "Kodak";
                w->series = "Portra";
                w->speed_design = "400";
                w->preview.focus_assist->store(true);
                // Then the film is moved on to a frame to focus on.
                const auto moved =
                    w->session->with([](scanners::VelketSession& v) { return scanners::velket_move_film(v, 40.0f); });
                if (!moved.ok()) stopped = "the move to a frame failed: " + moved.error().text();
              }
              if (w && w->preview.focus_assist->load() && w->sharpness >= detail_reading && w->preview_texture &&
                  emu::position_cols() > 2000) {
                sharp = true;
                ++frames_after;
              }
              if (!stopped && std::chrono::steady_clock::now() > give_up_at) {
                stopped = fmt::format("no detail within the allowance (film window {}, zeroed {}, status \"{}\", "
                                      "sharpness {:.1f}, film at column {})",
                                      w ? "open" : "closed", w && zeroed_pulses(*w) ? "yes" : "no",
                                      w ? w->status->read().text : "", w ? w->sharpness : 0.0, emu::position_cols());
              }
              s.repaint();  // keep drawing: the live view comes from another thread
            },
            [&frames_after, &stopped] { return frames_after >= 30 || stopped.has_value(); },
            {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 20000, .on_last_frame = {}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_FALSE(stopped) << *stopped;
  ASSERT_TRUE(sharp) << "no detail read from the live gate";
  ASSERT_EQ(film_frame.width, 452);
  ASSERT_EQ(film_frame.height, 984);
  EXPECT_TRUE(
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.FilmWindowShot.TheFilmWindowShowsTheGateWithFocusAssist.png",
                film_frame)
          .ok());
  // The focus square is pure red; the form's text is light on the dark fill.
  EXPECT_GT(count_pixels(film_frame, [](const uint8_t* p) { return p[0] > 240 && p[1] < 30 && p[2] < 30; }), 100u);
  EXPECT_GT(count_pixels(film_frame, [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }), 500u);
  EXPECT_TRUE(shows_picture(film_frame)) << "the last frame's preview column shows no picture";
  EXPECT_EQ(frames_without_picture, 0) << "of " << frames_checked << " frames with the live gate; the first drew "
                                       << "sharpness " << first_missing_reading;
}

// On a 1366 × 768 screen the film window is no taller than the screen
// leaves room for; its form scrolls and its picture shrinks to fit.
TEST_F(FilmWindowShot, TheFilmWindowFitsASmallScreen) {
  const ostrel::testing::PrivateDisplay small("1366x768x24");
  if (!small.ok()) GTEST_SKIP() << "no Xvfb for a screen of its own";
  testing::write_cached_calibration(home_.path() / ".ostrel", scanners::ScannerUuid{});
  RgbaImage shot;
  int pictures = 0;
  std::shared_ptr<AppState> app;
  FilmSurface::set_frame_observer([&](const RgbaImage& img) {
    if (app && app->scanner_tasks.film_window && app->scanner_tasks.film_window->preview_texture) {
      shot = img;
      ++pictures;
    }
  });
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        app = state;
        return WindowCallbacks{[state](bool) {
                                 update(*state);
                                 AppState& s = *state;
                                 if (!s.scanner_tasks.film_window && !s.scan_pane.scanner_list.empty()) {
                                   open_film_window_from_pane(
                                       scan_pane_parts(s),
                                       selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks), std::nullopt,
                                       false);
                                 }
                                 s.repaint();
                               },
                               [&pictures] { return pictures >= 10; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 20000, .on_last_frame = {}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GE(pictures, 10) << "the live gate never showed";
  EXPECT_TRUE(
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.FilmWindowShot.TheFilmWindowFitsASmallScreen.png", shot).ok());
  EXPECT_EQ(shot.width, film_window_width);
  EXPECT_LE(shot.height, 768 - film_surface_frame_allowance) << "taller than the screen";
  EXPECT_GT(shot.height, 600) << "shrunk more than the screen asks";
  EXPECT_TRUE(shows_picture(shot)) << "the gate's picture, shrunk to the window";
}

TEST_F(FilmWindowShot, TheScanPaneWithTheFilmComboOpen) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  FilmEntry film;
  film.id = "6f1c9a52-3b1e-4c57-9d55-0d3c2b7d8e11";
  film.created_at = "2026-04-02T09:30:00+00:00";
  film.scanner_uuid = "00000000-00000000-00000000";
  film.manufacturer = "Kodak";
  film.series = "Portra";
  film.speed_design = "400";
  film.speed_shot = "800";
  film.developer = "C-41";
  FilmEntry hp5 = film;
  hp5.id = "7f1c9a52-3b1e-4c57-9d55-0d3c2b7d8e12";
  hp5.manufacturer = "Ilford";
  hp5.series = "HP5 Plus";
  hp5.speed_shot = "1600";
  hp5.pulse_us = {900, 900, 900, 0};
  hp5.process = FilmProcess::bw;
  RgbaImage shot;
  auto recorder = std::make_unique<ui::WidgetRecorder>();
  int frames = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        state->film_db.entries = {film, hp5};
        return WindowCallbacks{[state, &frames, &recorder](bool) {
                                 recorder->clear();
                                 update(*state);
                                 if (state->scan_pane.scanner_list.empty()) return;
                                 // The combo's popup opened as a click on it would.
                                 ImGui::Begin("##side");
                                 ImGui::BeginChild("##side_tab");  // the tab's scroll area
                                 const ImGuiID combo = ImGui::GetID("##film2");
                                 ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, combo));
                                 ImGui::EndChild();
                                 ImGui::End();
                                 ++frames;
                               },
                               [&frames] { return frames >= 6; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 5000, .on_last_frame = [&](const RgbaImage& img) { shot = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GE(frames, 6) << "the emulated scanner never came";
  EXPECT_TRUE(
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.FilmWindowShot.TheScanPaneWithTheFilmComboOpen.png", shot).ok());
  for (const char* label :
       {"New…", "Colour Slide", "BW Slide", "Kodak Portra 400 @ 800", "Ilford HP5 Plus 400 @ 1600"}) {
    auto item = recorder->find(label);
    ASSERT_TRUE(item) << label;
    EXPECT_GT(light_pixels_inside(shot, *item), 10) << label << " is drawn";
  }
}

// A film made through "New…", zeroed, named without a shot speed and saved:
// once its window is closed the Scan pane shows it chosen for the scan.
TEST_F(FilmWindowShot, TheScanPaneWithTheNewFilmChosen) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::write_cached_calibration(home_.path() / ".ostrel", scanners::ScannerUuid{});
  RgbaImage shot;
  auto recorder = std::make_unique<ui::WidgetRecorder>();
  enum class Step { open, zeroing, saved, closed } step = Step::open;
  int frames_closed = 0;
  std::shared_ptr<AppState> app;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        app = state;
        return WindowCallbacks{
            [state, &step, &frames_closed, &recorder](bool) {
              recorder->clear();
              update(*state);
              AppState& s = *state;
              FilmWindow* w = s.scanner_tasks.film_window ? &*s.scanner_tasks.film_window : nullptr;
              if (step == Step::open && !s.scan_pane.scanner_list.empty()) {
                s.scan_pane.film_choice.code = FilmChoice::new_code;  // "New…" chosen
                open_film_window_from_pane(scan_pane_parts(s),
                                           selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks),
                                           std::nullopt, false);
                if (s.scanner_tasks.film_window) start_zero(*s.scanner_tasks.film_window, s.repaint);
                step = Step::zeroing;
              } else if (step == Step::zeroing && w && !w->levelling_running->load() && zeroed_pulses(*w)) {
                w->manufacturer = "Kodak";
                w->series = "Portra";
                w->speed_design = "400";
                w->developer = "C-41";
                save_film_entry(*w);  // as Save does; taken by the next update
                step = Step::saved;
              } else if (step == Step::saved && w && !s.film_db.entries.empty()) {
                w->open = false;  // the window closed by its owner
              } else if (step == Step::saved && !w && !s.film_db.entries.empty()) {
                step = Step::closed;
              } else if (step == Step::closed) {
                ++frames_closed;
              }
              s.repaint();
            },
            [&frames_closed] { return frames_closed >= 10; },
            {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 20000, .on_last_frame = [&](const RgbaImage& img) { shot = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_EQ(step, Step::closed) << "the film was never zeroed, saved and its window closed";
  EXPECT_TRUE(
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.FilmWindowShot.TheScanPaneWithTheNewFilmChosen.png", shot).ok());
  ASSERT_EQ(app->film_db.entries.size(), 1u);
  EXPECT_EQ(app->scan_pane.film_choice, FilmChoice::film(0));
  // The combo names the film, and its details and Start Scanning are drawn.
  for (const char* label : {"Kodak Portra 400", "Kodak", "Portra", "400", "C-41", "Start Scanning"}) {
    auto item = recorder->find(label);
    ASSERT_TRUE(item) << label;
    EXPECT_GT(light_pixels_inside(shot, *item), 10) << label << " is drawn";
  }
  EXPECT_FALSE(recorder->find(auto_film_label)) << "no longer on Auto";
}

}  // namespace
}  // namespace ostrel::gui
