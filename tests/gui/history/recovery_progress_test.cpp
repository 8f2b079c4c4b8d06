// A start that recovers a killed roll: the window draws while the recovery
// runs and says how far it has come, the roll asked for meanwhile opens
// once it is put right, the notice of what was recovered stays until it is
// dismissed, and the card gives the roll as its end cut left it.
#include "gui/widgets/format.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/killed_roll.h"
#include "library/roll_list.h"
#include "roll_window.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using gui::testing::HeadlessUi;

// Holds the recovery's thread at one strip until the test lets it go.
struct RecoveryHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

StartupInputs held_at_strip(const std::shared_ptr<RecoveryHold>& hold, uint32_t strip) {
  StartupInputs inputs = gui::testing::scannerless_inputs();
  inputs.recovery_watch = [hold, strip](pipeline::RecoveryStep step, uint32_t done, uint32_t) {
    if (step != pipeline::RecoveryStep::strips || done != strip) return;
    std::unique_lock lock(hold->mutex);
    hold->reached = true;
    hold->changed.notify_all();
    // Not for ever: a window that waited for its recovery before its first
    // frame would wait on the test that waits on it.
    hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
  };
  return inputs;
}

TEST(RecoveryProgress, TheWindowSaysHowFarTheRecoveryHasComeFromItsFirstFrames) {
  ostrel::testing::TempHome home("recovery_progress_lines");
  const fs::path folder = gui::testing::killed_library_roll(home);
  if (HasFatalFailure()) return;
  auto hold = std::make_shared<RecoveryHold>();
  HeadlessUi ui(held_at_strip(hold, 5));
  struct Release {
    std::shared_ptr<RecoveryHold> hold;
    ~Release() { hold->release(); }
  } release{hold};
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  ui.state().clock.monotonic = [now] { return *now; };
  {
    std::unique_lock lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(120), [&] { return hold->reached; }));
  }
  ui.settle();
  const std::string line = "Recovering 2026-12-10  09:00: 5 of 16 strips…";
  EXPECT_TRUE(ui.widgets().find(line)) << "the window does not say that it recovers the roll";
  EXPECT_FALSE(gui::testing::scan_file_final(folder)) << "the recovery ended before the window drew";
  // The cards' pictures wait for the recovery: the history is opened as
  // it stands.
  ui.state().history.open = true;
  ui.state().history.slide = 1.0f;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(line)) << "the history does not say it either";
  // Asked for while it is put right, the roll opens once it is.
  ASSERT_TRUE(ui.click("2026-12-10  09:00"));
  ui.frame();
  EXPECT_TRUE(ui.state().rolls.empty()) << "the roll opened while it was being recovered";

  hold->release();
  ASSERT_TRUE(ui.frames_until([&] { return !ui.state().listed_recovery && ui.state().rolls.size() == 1; }));
  EXPECT_TRUE(gui::testing::scan_file_final(folder));
  ui.state().history.open = false;
  ui.state().history.slide = 0.0f;
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(line));
  const std::string said = "Recovered 2026-12-10  09:00: its scan was cut short; 16 strips were kept.";
  // A minute later it is still there, until "OK" takes it away.
  *now += std::chrono::minutes(1);
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(said)) << "the notice of the recovery went by itself";
  ASSERT_TRUE(ui.click("OK"));
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(said));
}

// Killed while its end-of-film question was up, the roll is cut where the
// stop would have cut it: its card counts the strips and the bytes it keeps.
TEST(RecoveryProgress, TheCardOfARollCutAtItsEndGivesWhatTheCutKept) {
  ostrel::testing::TempHome home("recovery_progress_card");
  const fs::path folder = gui::testing::killed_library_roll(home);
  if (HasFatalFailure()) return;
  SessionJson record = *load_session_json(folder);
  record.scan.end_of_film_cut_px = 12 * 512;
  ASSERT_TRUE(write_session_json(folder, record).ok());

  HeadlessUi ui(gui::testing::scannerless_inputs());
  gui::testing::show_history(ui);
  EXPECT_TRUE(ui.widgets().find("Recovered after its scan was cut short: 12 strips, 6,144 columns kept"));
  const uint64_t kept = library::dir_size_bytes(folder);
  EXPECT_TRUE(ui.widgets().find(format_byte_size(kept)))
      << "the card does not give the roll's size after the cut, " << format_byte_size(kept);
}

}  // namespace
}  // namespace ostrel::gui
