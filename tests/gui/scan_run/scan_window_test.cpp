// A scan of the emulated scanner in the real window under a virtual X
// server: the strip growing in the frame view with its "Scanning" card, and
// the card once the stopped scan is done. Saved as
// "gui.ScanWindow.{Scanning,Done}.png".
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/ui.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrel::gui {
namespace {

struct Shot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
  uint32_t roll_length = 0;
  bool done = false;
  std::optional<std::string> refused;  // the message of a start that failed
};

// Runs the window from the scanner's listing through a scan: started once
// the scanner is listed; with `stop`, stopped once the roll is 6 strips
// long and shot when its card says Done, else shot while it scans.
void shoot_scan(const std::string& name, bool stop, Shot& shot) {
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        state->film_db.entries = {testing::film_for_emulated_scanner()};
        state->film_choice = FilmChoice::film(0);
        state->roll_name = "Harbour walk";
        auto phase = std::make_shared<int>(0);  // 0 waiting for the list, 1 scanning, 2 stopping, 3 shot
        auto frames_after = std::make_shared<int>(0);
        return WindowCallbacks{[state, phase, frames_after, stop, &shot](bool) {
                                 shot.recorder->clear();
                                 if (*phase == 0 && !state->scanner_list.empty()) {
                                   state->queued_actions.push_back(
                                       {RollActionKind::start_scan, testing::emulated_request()});
                                   *phase = 1;
                                 }
                                 update(*state);
                                 if (state->scans.empty()) {
                                   if (*phase == 1) {
                                     shot.refused = state->status_message.value_or("no scan and no message");
                                     *phase = 3;
                                   }
                                   return;
                                 }
                                 const ScanSlot& slot = state->scans[0];
                                 shot.roll_length = slot.frontier->load();
                                 if (*phase == 1 && shot.roll_length >= 6 * 512) {
                                   if (stop) {
                                     state->queued_actions.push_back({RollActionKind::stop_scan, slot.key});
                                     *phase = 2;
                                   } else {
                                     // Shot once the strip's tiles in view have come in:
                                     // they load on their own threads.
                                     const RollSession* roll = open_roll_by_id(*state, slot.roll_id);
                                     const TileViewer* v = roll != nullptr ? roll->viewer.get() : nullptr;
                                     const bool loaded = v != nullptr && v->texture_cache.size() > 0 && v->requested.empty();
                                     if (loaded && ++*frames_after > 3) *phase = 3;
                                   }
                                 }
                                 if (*phase == 2 && slot.finished_at && ++*frames_after > 3) {
                                   shot.done = true;
                                   *phase = 3;
                                 }
                               },
                               [phase] { return *phase == 3; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 200000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_FALSE(shot.refused) << *shot.refused;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.ScanWindow." + name + ".png", shot.image);
  EXPECT_TRUE(written.ok());
  ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
}

// Distinct colours in the frame view's top band, where the strip is drawn.
size_t strip_colours(const RgbaImage& img) {
  std::set<uint32_t> seen;
  for (int y = 0; y < 300; y += 2) {
    for (int x = 0; x < 1100; x += 2) {
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
      seen.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return seen.size();
}

class ScanWindow : public testing::ScanRunFixture {};

TEST_F(ScanWindow, TheStripGrowsBesideAScanningCard) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_scan("Scanning", false, shot);
  if (HasFatalFailure()) return;
  EXPECT_GE(shot.roll_length, 6u * 512u);
  const auto word = shot.recorder->find("Scanning");
  ASSERT_TRUE(word) << "the card's word";
  EXPECT_GE(word->min.x, 1120.0f) << "the card stands in the side panel";
  ASSERT_TRUE(shot.recorder->find("Pause"));
  ASSERT_TRUE(shot.recorder->find("Stop"));
  EXPECT_GT(strip_colours(shot.image), 64u) << "the scanned strip is drawn";
  // The card's border is the scanning green (120, 200, 120).
  int green = 0;
  for (int x = 1120; x < 1500; ++x) {
    for (int y = static_cast<int>(word->min.y) - 40; y < static_cast<int>(word->max.y) + 40; ++y) {
      if (y < 0 || y >= 1000) continue;
      const uint8_t* p = &shot.image.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
      green += (p[0] > 100 && p[0] < 140 && p[1] > 185 && p[2] > 100 && p[2] < 140) ? 1 : 0;
    }
  }
  EXPECT_GT(green, 100) << "a green card border";
}

TEST_F(ScanWindow, AStoppedScansCardTurnsDone) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_scan("Done", true, shot);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shot.done);
  ASSERT_TRUE(shot.recorder->find("Done"));
  EXPECT_TRUE(shot.recorder->find("×"));
  EXPECT_FALSE(shot.recorder->find("Stop"));
  EXPECT_GT(strip_colours(shot.image), 64u) << "the finished strip is drawn";
}

}  // namespace
}  // namespace ostrel::gui
