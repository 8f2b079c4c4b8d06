// The work that keeps the library where it is, and which reason wins.
#include "gui/app/state_parts.h"
#include "gui/library/library_busy.h"
#include "headless_ui.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

// Each kind of work alone gives its reason; together, the earliest wins.
TEST(LibraryBusy, EachWorkGivesItsReasonAndTheFirstWins) {
  // Made before the UI, so it is also destroyed after it and the state never outlives its home
  // folder.
  ostrel::testing::TempHome home("library_busy");
  HeadlessUi ui(StartupInputs{}, [](AppState&) {});
  AppState& s = ui.state();
  EXPECT_EQ(library_busy_reason(library_work(s)), std::nullopt);

  // A scan holds the library while it has a finish thread and its `finished` flag is down. The
  // thread here does nothing and may be over at once, so it is the flag that decides, not whether
  // the thread still runs.
  ScanSlot saving;
  Thread finishing = spawn_named({"test-finish"}, [] {}).value();
  saving.finish_thread = std::move(finishing);
  s.running.scans.push_back(std::move(saving));
  EXPECT_EQ(library_busy_reason(library_work(s)), "Wait for the scan to finish saving first.");
  s.running.scans.back().finished->store(true);
  EXPECT_EQ(library_busy_reason(library_work(s)), std::nullopt) << "a finished scan no longer counts";
  s.running.scans.back().finished->store(false);

  // From here each step adds a reason and leaves the earlier ones standing, so every new sentence
  // shows that its work outranks all those before it. From first to last the order is: profile
  // window, export, trim, scanner, Import / Export, scan being saved.
  s.library_windows.transfer_open = true;
  EXPECT_EQ(library_busy_reason(library_work(s)), "Close the Import / Export dialog first.");
  s.scanner_tasks.eject_jobs.emplace_back();
  EXPECT_EQ(library_busy_reason(library_work(s)), "Wait for the scanner to finish first.");
  s.history.trim_running = true;
  EXPECT_EQ(library_busy_reason(library_work(s)), "Wait for the trim to finish first.");
  s.rolls.push_back({3, "/rolls/a"});
  s.rolls.back().export_running->store(true);
  EXPECT_EQ(library_busy_reason(library_work(s)), "Wait for the export to finish first.");
  s.processing.profiles_open = true;
  EXPECT_EQ(library_busy_reason(library_work(s)), "Close the film or profile window first.");

  // A film-base search and a dust detection do not hold the library.
  s.processing.profiles_open = false;
  // Every reason raised above has to be taken back, or it would hide whether the two jobs added
  // below count.
  s.rolls.back().export_running->store(false);
  s.history.trim_running = false;
  s.scanner_tasks.eject_jobs.clear();
  s.library_windows.transfer_open = false;
  s.running.scans.back().finished->store(true);
  s.scanner_tasks.autobase_jobs.emplace_back();
  s.running.scans.back().dust_state->store(1);
  EXPECT_EQ(library_busy_reason(library_work(s)), std::nullopt);
  // Joins the thread started at the top before the state that holds it is destroyed.
  s.running.scans.back().finish_thread.join();
}

TEST(LibraryBusy, OtherScannerWorkCountsToo) {
  ostrel::testing::TempHome home("library_busy_scanner");
  HeadlessUi ui(StartupInputs{}, [](AppState&) {});
  AppState& s = ui.state();
  s.scanner_tasks.calibration_jobs.emplace_back();
  EXPECT_EQ(library_busy_reason(library_work(s)), "Wait for the scanner to finish first.");
  // Cleared so that the firmware update has to give the reason by itself; both share the sentence
  // that an eject job gives.
  s.scanner_tasks.calibration_jobs.clear();
  s.scanner_tasks.firmware_update_job.emplace();
  EXPECT_EQ(library_busy_reason(library_work(s)), "Wait for the scanner to finish first.");
}

}  // namespace
}  // namespace ostrel::gui
