// Rules of the scan screens checked on their own state alone: no window,
// no AppState, only the part each rule reads.
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/pane/start_scanning.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "gui/scan/tasks/scanner_tasks_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {
namespace {

// These tests call the pane and busy rules directly on hand-built structs, so a failure points at
// one rule. The note tests pair an identity whose key is in the pane with one whose key is not,
// since being listed decides where a failure goes. The start test breaks a ready set-up one
// condition at a time, and the busy test walks one scan slot through its life while a calibration
// job stays queued behind it.
const scanners::ScannerUuid listed{0x42, 0x11111111, 0x22222222};
const scanners::ScannerUuid unlisted{0xABCDEF01, 2, 3};

// Fills just the key and name lists, which is enough for the note and selection rules to find the
// scanner. The default selection is index 0, so this scanner also counts as the selected one.
ScanPaneState pane_listing_one_scanner() {
  ScanPaneState pane;
  pane.scanner_keys = {scanners::uuid_key(listed)};
  pane.scanner_names = {"Velket 135 V1 (00042)"};
  return pane;
}

TEST(ScanPaneRules, FailureNotesAndFlatFieldMarksKeepToThePane) {
  ScanPaneState pane = pane_listing_one_scanner();
  std::optional<std::string> status;

  // The status line is passed separately because the function chooses between two places: the note
  // of a listed scanner, or this line when the pane has no entry to hold a note.
  post_scanner_note(pane, status, listed, "calibration failed", "Calibration failed: the gate is not empty");
  EXPECT_FALSE(status) << "a listed scanner's failure stays on its own line";
  const ScannerNote* note = pane.scanner_notes.find(listed);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->failure_label, "calibration failed");
  EXPECT_EQ(note->failure_message, "Calibration failed: the gate is not empty");

  // With no name to look up, the prefix is the first identity word in hexadecimal, 0xABCDEF01
  // giving "ABCDEF01". No note is stored, as no entry would show it.
  post_scanner_note(pane, status, unlisted, "eject failed", "Eject failed: no reply");
  EXPECT_EQ(status, "ABCDEF01: Eject failed: no reply") << "an unlisted scanner's failure goes to the pane's line";
  EXPECT_EQ(pane.scanner_notes.find(unlisted), nullptr);

  forget_scanner_note(pane, listed);
  ASSERT_NE(pane.scanner_notes.find(listed), nullptr);
  EXPECT_FALSE(pane.scanner_notes.find(listed)->failure_message) << "the message goes before the next task";
  EXPECT_EQ(pane.scanner_notes.find(listed)->failure_label, "calibration failed") << "the label stays";

  EXPECT_FALSE(without_flat_field(pane, listed));
  // Marked twice on purpose: a rule that appended a duplicate and later removed a single one would
  // leave the scanner marked after the one unmark below.
  mark_without_flat_field(pane, listed, true);
  mark_without_flat_field(pane, listed, true);
  EXPECT_TRUE(without_flat_field(pane, listed));
  EXPECT_FALSE(without_flat_field(pane, unlisted));
  mark_without_flat_field(pane, listed, false);
  EXPECT_FALSE(without_flat_field(pane, listed)) << "one unmark clears however many marks";
  EXPECT_EQ(selected_scanner_uuid(pane), listed);
  // One key is listed, so index 1 is the first position past the end. The result must be empty
  // instead of reading beyond the list.
  pane.selected_scanner = 1;
  EXPECT_EQ(selected_scanner_uuid(pane), std::nullopt) << "a selection past the list is none";
}

// Start Scanning read from the pane's state, the film database and the
// facts alone, without a window: each row breaks one condition of an
// otherwise ready start.
TEST(ScanPaneRules, EachConditionAloneWithholdsStartScanning) {
  // A film counts as zeroed when its pulses are set. Entry 0 has all four; entry 1 differs in one
  // channel, which shows that a single 0 withholds the start. Film index 2 in the table is then
  // the first one outside this database of two.
  FilmEntry zeroed;
  zeroed.process = FilmProcess::c41;
  zeroed.pulse_us = {1200, 1500, 1900, 2400};
  FilmDb films;
  films.entries = {zeroed, zeroed};
  films.entries[1].pulse_us[1] = 0;  // green not zeroed
  // The facts point at these optionals, so both must outlive the loop. A pointer to an empty
  // optional means that the scanner has an entry without a reason, and this must not withhold the
  // start.
  const std::optional<std::string> cannot_use = std::string("it reports a fault");
  const std::optional<std::string> no_reason;
  CalibrationView flat_field;
  flat_field.record =
      std::make_shared<Calibration>(Calibration{.uniformity = Uniformity{.pulse_us = {400, 400, 400, 400}}});
  flat_field.flat_field_loads = true;
  // Each change is applied to a start that is otherwise ready, so the expected value depends on
  // that change alone. The scan limit is tried on both sides: one below it still starts, the limit
  // itself does not.
  const struct {
    const char* name;
    std::function<void(ScanPaneState&, SelectedScannerFacts&)> change;
    bool enabled;
  } cases[] = {
      {"nothing withholds it", [](ScanPaneState&, SelectedScannerFacts&) {}, true},
      {"the scanner is busy", [](ScanPaneState&, SelectedScannerFacts& f) { f.busy = ScannerBusy::Ejecting; }, false},
      {"one scan runs beside", [](ScanPaneState&, SelectedScannerFacts& f) { f.running_scans = scan_limit - 1; }, true},
      {"the scan limit is reached", [](ScanPaneState&, SelectedScannerFacts& f) { f.running_scans = scan_limit; },
       false},
      {"the USB buffers are too small",
       [](ScanPaneState&, SelectedScannerFacts& f) { f.usb_buffer_warning = "too small"; }, false},
      {"no scanner is listed", [](ScanPaneState& p, SelectedScannerFacts&) { p.scanner_list.clear(); }, false},
      {"the scanner cannot be used", [&](ScanPaneState&, SelectedScannerFacts& f) { f.unusable_reason = &cannot_use; },
       false},
      {"the scanner's entry has no reason",
       [&](ScanPaneState&, SelectedScannerFacts& f) { f.unusable_reason = &no_reason; }, true},
      {"the link is slower than USB 3", [](ScanPaneState&, SelectedScannerFacts& f) { f.usb_fast_enough = false; },
       false},
      {"the film is not zeroed", [](ScanPaneState& p, SelectedScannerFacts&) { p.film_choice = FilmChoice::film(1); },
       false},
      {"the film has left the database",
       [](ScanPaneState& p, SelectedScannerFacts&) { p.film_choice = FilmChoice::film(2); }, false},
      {"Auto needs no Zero",
       [](ScanPaneState& p, SelectedScannerFacts&) { p.film_choice = FilmChoice{FilmChoice::auto_code}; }, true},
      {"a slide without the scanner's flat field",
       [](ScanPaneState& p, SelectedScannerFacts&) { p.film_choice = FilmChoice{FilmChoice::colour_slide_code}; },
       false},
      {"a slide with the scanner's flat field",
       [&](ScanPaneState& p, SelectedScannerFacts& f) {
         p.film_choice = FilmChoice{FilmChoice::bw_slide_code};
         f.calibration = &flat_field;
       },
       true},
  };
  for (const auto& c : cases) {
    // Pane and facts are built anew for each row, otherwise a busy mark or film choice from one
    // row would decide the next.
    ScanPaneState pane;
    // A default entry will do, because the rule needs the list not to be empty. Film 0 is the
    // zeroed one, so the unchanged row is enabled.
    pane.scanner_list = {ScannerListEntry{}};
    pane.film_choice = FilmChoice::film(0);
    SelectedScannerFacts facts;
    facts.identity = listed;
    c.change(pane, facts);
    EXPECT_EQ(start_scanning_enabled(pane, films, facts), c.enabled) << c.name;
  }
}

TEST(ScannerTasksRules, BusyReasonReadsTheScansAndTheTasksAlone) {
  RunningScans running;
  ScannerTasksState tasks;
  EXPECT_EQ(scanner_busy_reason(running, tasks, listed), std::nullopt);
  // This job stays queued to the end of the test. It is hidden while the scan holds the scanner
  // and must show again once the scan lets go.
  tasks.calibration_jobs.emplace_back().scanner = listed;
  EXPECT_EQ(scanner_busy_reason(running, tasks, listed), ScannerBusy::Calibrating);
  ScanSlot& scan = running.scans.emplace_back();
  scan.scanner = listed;
  scan.active_scan.emplace();
  EXPECT_EQ(scanner_busy_reason(running, tasks, listed), ScannerBusy::Scanning) << "a scan comes first";
  EXPECT_EQ(running_scan_count(running), 1u);
  // A slot with no active scan that is not yet finalised still holds its scanner, but no longer
  // counts as running. The count therefore cannot stand in for the busy check.
  scan.active_scan.reset();
  EXPECT_EQ(scanner_busy_reason(running, tasks, listed), ScannerBusy::FinishingLastScan);
  EXPECT_EQ(running_scan_count(running), 0u);
  scan.finalised = true;
  EXPECT_EQ(scanner_busy_reason(running, tasks, listed), ScannerBusy::Calibrating);
  EXPECT_EQ(scanner_busy_reason(running, tasks, unlisted), std::nullopt);
}

}  // namespace
}  // namespace ostrel::gui
