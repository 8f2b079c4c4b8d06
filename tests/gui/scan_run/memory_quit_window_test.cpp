// The memory-pause window and the "Quit Ostrel?" question over an emulated
// scan in the real window under a virtual X server. Saved as
// "gui.ScanNotices.{MemoryPause,QuitQuestion,QuitOverMemoryPause}.png".
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/quit_question.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {
namespace {

// Filled through a reference by shoot_notice and read by the tests once the window has closed, so
// everything a test needs from the app's state is copied in here.
struct Shot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
  // Set only when a requested start leaves no scan running. It then carries the status message, so
  // the failure says why.
  std::optional<std::string> refused;
  bool paused = false;
  std::string heading;  // the memory-pause window's
  bool quit_now = false;
};

// Chooses which triggers shoot_notice pulls: the low memory sample for all but quit_question, the
// close request for all but memory_pause, hence both for quit_over_memory_pause.
enum class Notice { memory_pause, quit_question, quit_over_memory_pause };

// Scans until the roll is 3 strips long, then brings up the notice and
// shoots a few frames later, with the scan still held by the window.
void shoot_notice(const std::string& name, Notice notice, Shot& shot) {
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        // The same monitor goes into the app's inputs and into the frame callback, which later
        // publishes the low sample through it.
        auto monitor = testing::plenty_of_memory();
        StartupInputs inputs;
        inputs.memory_monitor = monitor;
        auto state = std::make_shared<AppState>(context, std::move(inputs));
        state->film_db.entries = {testing::film_for_emulated_scanner()};
        state->scan_pane.film_choice = FilmChoice::film(0);
        state->scan_pane.roll_name = "Harbour walk";
        // Phase and counter are shared pointers because the callbacks outlive this lambda, and the
        // frame callback and the end condition must see the same phase.
        auto phase = std::make_shared<int>(0);  // 0 waiting for the list, 1 scanning, 2 notice up, 3 shot
        auto frames_after = std::make_shared<int>(0);
        return WindowCallbacks{[state, monitor, phase, frames_after, notice, &shot](bool) {
                                 // Cleared before each update, so the recorder ends up with the
                                 // widgets of the last frame alone and not with those of earlier
                                 // phases.
                                 shot.recorder->clear();
                                 // The start is queued ahead of update() in the same frame,
                                 // because the check after it takes an empty scan list in phase 1
                                 // for a refusal.
                                 if (*phase == 0 && !state->scan_pane.scanner_list.empty()) {
                                   state->queued_actions.push_back(
                                       {RollActionKind::start_scan, testing::emulated_request()});
                                   *phase = 1;
                                 }
                                 update(*state);
                                 // In phase 0 an empty list only means that the scanner is not
                                 // listed yet. The return also keeps the code below from indexing
                                 // scans[0] without a scan.
                                 if (state->running.scans.empty()) {
                                   if (*phase == 1) {
                                     shot.refused = state->messages.status.value_or("no scan and no message");
                                     *phase = 3;
                                   }
                                   return;
                                 }
                                 if (*phase == 1 && state->running.scans[0].frontier->load() >= 3 * 512) {
                                   if (notice != Notice::quit_question) {
                                     // 700 MiB of 16 GiB is about 4 % available. The ull suffix
                                     // matters: 16 << 30 does not fit a 32-bit int.
                                     MemorySample low;
                                     low.host.total = 16ull << 30;
                                     low.host.available = 700ull << 20;
                                     monitor->publish(low);
                                   }
                                   // Set after this frame's update, like the sample, so for
                                   // quit_over_memory_pause the next update meets both together.
                                   if (notice != Notice::memory_pause) state->quit.close_requested = true;
                                   *phase = 2;
                                 }
                                 // The frame that enters phase 2 already counts as 1, though its
                                 // update ran before the notice was raised. The count reaches 7
                                 // six frames later, after six updates that could show it.
                                 if (*phase == 2 && ++*frames_after > 6) {
                                   const ScanSlot& slot = state->running.scans[0];
                                   shot.paused =
                                       slot.active_scan && slot.active_scan->run_state == ScanRunState::PausedForMemory;
                                   shot.quit_now = state->quit.now;
                                   shot.heading = slot.name + " paused";
                                   *phase = 3;
                                 }
                               },
                               [phase] { return *phase == 3; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 200000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  // A fatal assertion leaves only this function, so each caller checks HasFatalFailure() before it
  // reads the shot.
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_FALSE(shot.refused) << *shot.refused;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.ScanNotices." + name + ".png", shot.image);
  EXPECT_TRUE(written.ok());
  // 1500 by 1000 pixels of 4 bytes are 6,000,000 bytes, the layout inked() indexes by. Checked
  // after the write, so a picture of another size is still saved to look at.
  ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
}

// The share of pixels in the widget's box that differ from the window's
// background, so that a widget that is recorded but not drawn fails.
double inked(const RgbaImage& img, const ui::RecordedWidget& w) {
  size_t ink = 0, all = 0;
  for (int y = static_cast<int>(w.min.y); y < static_cast<int>(w.max.y); ++y) {
    for (int x = static_cast<int>(w.min.x); x < static_cast<int>(w.max.x); ++x) {
      // Pixels outside the picture are left out of both counts, and skipped before the index is
      // formed. Pixel (10, 2) starts at byte (2 * 1500 + 10) * 4 = 12040.
      if (x < 0 || y < 0 || x >= 1500 || y >= 1000) continue;
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
      ++all;
      // One colour channel above 120 is enough for ink; alpha is not looked at.
      ink += (p[0] > 120 || p[1] > 120 || p[2] > 120) ? 1 : 0;
    }
  }
  // A box that is empty or wholly off the picture gives 0, which fails the callers' threshold
  // instead of dividing by zero.
  return all ? static_cast<double>(ink) / static_cast<double>(all) : 0.0;
}

class ScanNotices : public testing::ScanRunFixture {};

TEST_F(ScanNotices, TheMemoryPauseWindowStandsOverThePausedScan) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_notice("MemoryPause", Notice::memory_pause, shot);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shot.paused);
  const auto heading = shot.recorder->find(shot.heading);
  ASSERT_TRUE(heading);
  // In a box of 100 by 20 pixels, more than 40 of the 2000 must be ink.
  EXPECT_GT(inked(shot.image, *heading), 0.02) << "the heading is drawn";
  for (const char* b : {"Resume", "Stop scanning", "Keep paused"}) EXPECT_TRUE(shot.recorder->find(b)) << b;
}

// A close asked as the scan pauses for memory: the question stands alone
// over the paused scan, the pause's window waiting behind it.
TEST_F(ScanNotices, TheQuitQuestionStandsAloneOverAScanPausedForMemory) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_notice("QuitOverMemoryPause", Notice::quit_over_memory_pause, shot);
  if (HasFatalFailure()) return;
  // Shows that the low sample took effect; without it, the missing "Keep paused" below would prove
  // nothing.
  EXPECT_TRUE(shot.paused);
  EXPECT_FALSE(shot.quit_now) << "the close waits for an answer";
  const auto quit = shot.recorder->find("Quit anyway");
  ASSERT_TRUE(quit);
  EXPECT_GT(inked(shot.image, *quit), 0.02) << "the question's button is drawn";
  EXPECT_FALSE(shot.recorder->find("Keep paused")) << "the pause's window stands over the question";
}

TEST_F(ScanNotices, TheQuitQuestionStandsOverTheRunningScan) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_notice("QuitQuestion", Notice::quit_question, shot);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(shot.quit_now) << "the close waits for an answer";
  // This is the wording for a running scan; a scan paused for memory is asked about with
  // quit_paused_scan_text.
  const auto text = shot.recorder->find(quit_scan_text);
  ASSERT_TRUE(text);
  EXPECT_GT(inked(shot.image, *text), 0.02) << "the question is drawn";
  EXPECT_TRUE(shot.recorder->find("Quit anyway"));
  EXPECT_TRUE(shot.recorder->find("Cancel"));
}

}  // namespace
}  // namespace ostrel::gui
