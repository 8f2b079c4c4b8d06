// The scan history column and the trim confirmation in the real window,
// saved as screenshots and probed: the cards with their previews, and the
// question with its numbers over the column.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/history/trim_prepare.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "history/history_library.h"
#include "roll_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace ostrel::gui {
namespace {

bool previews_loaded(const AppState& s) {
  if (s.roll_previews.by_folder.size() < 3) return false;
  for (const auto& [folder, p] : s.roll_previews.by_folder)
    if (p.state != RollPreview::State::loaded) return false;
  return true;
}

// Runs the window until the previews have come and six frames more are
// drawn; `prepare` runs once the previews are in.
RgbaImage shoot(ui::WidgetRecorder& recorder, const std::function<void(AppState&)>& prepare) {
  std::shared_ptr<AppState> app;
  int ready_frames = 0;
  bool prepared = false;
  RgbaImage shot;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, gui::testing::scannerless_inputs());
        app->history.open = true;
        app->history.slide = 1.0f;
        return WindowCallbacks{[&](bool) {
                                 recorder.clear();
                                 if (!prepared && previews_loaded(*app) && prepare) {
                                   prepare(*app);
                                   prepared = true;
                                   ready_frames = 0;  // six frames more with what it opened
                                 }
                                 update(*app);
                                 if (previews_loaded(*app)) ++ready_frames;
                                 else app->repaint.after(std::chrono::milliseconds(20));
                               },
                               [&] { return ready_frames >= 6; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 20000, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  EXPECT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_GE(ready_frames, 6) << "the previews never came";
  app.reset();
  return shot;
}

// Pixels of the rectangle with any tint: the card, its placeholder and its
// texts are neutral greys, so these belong to a preview picture drawn there.
// The tint is small on purpose: a converted roll's graded strip can be a dark,
// nearly neutral positive.
int coloured_pixels(const RgbaImage& shot, ImVec2 min, ImVec2 max) {
  int n = 0;
  for (int y = std::max(0, int(min.y)); y < std::min(shot.height, int(max.y)); ++y)
    for (int x = std::max(0, int(min.x)); x < std::min(shot.width, int(max.x)); ++x) {
      const uint8_t* p = &shot.pixels[(size_t(y) * size_t(shot.width) + size_t(x)) * 4];
      const int hi = std::max({int(p[0]), int(p[1]), int(p[2])});
      const int lo = std::min({int(p[0]), int(p[1]), int(p[2])});
      if (hi - lo > 10) ++n;
    }
  return n;
}

TEST(HistoryShot, TheColumnShowsTheRollsAsCards) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::HistoryLibrary lib("history_shot_cards");
  ui::WidgetRecorder recorder;
  const RgbaImage shot = shoot(recorder, {});
  ASSERT_GT(shot.width, 0);
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.HistoryShot.Cards.png", shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
  const auto header = recorder.find("Scan History");
  const auto first = recorder.find("2026-12-01  10:15 - Harbour");
  const auto last = recorder.find("host:studio  •  2 frames  •  trimmed");
  ASSERT_TRUE(header && first && last);
  EXPECT_LT(header->max.y, first->min.y);
  EXPECT_LT(first->max.y, last->min.y);
  EXPECT_LT(last->max.y, float(shot.height)) << "the third card is on screen";
  // The first card's preview: the strip's frames drawn in colour.
  EXPECT_GT(coloured_pixels(shot, first->min, first->max), 500) << "a preview was drawn, not its placeholder";
}

TEST(HistoryShot, TheTrimConfirmationSaysWhatItFrees) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::HistoryLibrary lib("history_shot_trim");
  ui::WidgetRecorder recorder;
  bool asked = false;
  const RgbaImage shot = shoot(recorder, [&](AppState& s) {
    prepare_scan_trim(s.history, s.library_rolls.front());
    asked = s.history.pending_trim.has_value();
  });
  EXPECT_TRUE(asked) << "the trim was planned";
  ASSERT_GT(shot.width, 0);
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.HistoryShot.TrimConfirmation.png", shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
  const auto title = recorder.find("Trim scan to its frames");
  const auto warning = recorder.find("This deletes scan data permanently.");
  const auto trim = recorder.find("Trim");
  const auto cancel = recorder.find("Cancel");
  ASSERT_TRUE(title && warning && trim && cancel);
  EXPECT_LT(title->max.y, warning->min.y);
  EXPECT_LT(warning->max.y, trim->min.y);
  EXPECT_LT(trim->max.x, cancel->min.x);
  // The warning is red: its pixels lean to red.
  int red = 0;
  for (int y = int(warning->min.y); y < int(warning->max.y); ++y)
    for (int x = int(warning->min.x); x < int(warning->max.x); ++x) {
      const uint8_t* p = &shot.pixels[(size_t(y) * size_t(shot.width) + size_t(x)) * 4];
      if (p[0] > 150 && p[1] < 120 && p[2] < 120) ++red;
    }
  EXPECT_GT(red, 50);
  // The Trim button's dark red fill.
  const int cx = int((trim->min.x + trim->max.x) / 2), cy = int(trim->min.y) + 2;
  const uint8_t* p = &shot.pixels[(size_t(cy) * size_t(shot.width) + size_t(cx)) * 4];
  EXPECT_GT(int(p[0]), int(p[1]) + 60);
}


// A trim that would free nothing is not offered: the window says so, in
// whole sentences, opaque over the column, with OK alone.
TEST(HistoryShot, ATrimThatFreesNothingSaysSo) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::HistoryLibrary lib("history_shot_trim_nothing");
  SessionJson record = lib.full_record;
  record.frames = {ostrel::testing::frame_at(100, 8100)};
  ASSERT_TRUE(write_session_json(lib.full, record).ok());
  ui::WidgetRecorder recorder;
  const RgbaImage shot = shoot(recorder, [&](AppState& s) { prepare_scan_trim(s.history, s.library_rolls.front()); });
  ASSERT_GT(shot.width, 0);
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.HistoryShot.TrimFreesNothing.png", shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
  const auto ok = recorder.find("OK");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(recorder.find("Cancel"));
  EXPECT_FALSE(recorder.find("Trim scan to its frames"));
}

}  // namespace
}  // namespace ostrel::gui
