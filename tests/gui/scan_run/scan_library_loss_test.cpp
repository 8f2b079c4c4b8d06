// The library folder renamed while a scan runs, in the headless window: the
// scan stops at once and its card says the library is not found; nothing
// more goes into the folder where the library went (its scan file is left
// unfinished, as a kill leaves it, for the next opening to recover); the
// "Library not found" window comes; and the scanner is not taken to have
// lost its calibration with the library. Once the library is back, the card
// no longer says that it is not found.
#include "gui/scan/run/scan_library_loss.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/run/scan_card.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::emulated_request;
using testing::HeadlessUi;

class ScanLibraryLoss : public testing::ScanRunFixture {};

TEST_F(ScanLibraryLoss, ARenamedLibraryStopsTheScanAndGetsNothingMore) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ui.widgets().find("Start Scanning"));
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(true)});
  ui.frame();
  ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  const uint64_t roll_id = s.running.scans[0].roll_id;
  ASSERT_TRUE(frames_until(ui, [&] {
    const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    return roll != nullptr && roll->roll_length->load() >= 2 * pipeline::TILE_SIZE;
  })) << "the scan writes its first strips";

  const fs::path moved = home_.path() / "ostrel-renamed";
  fs::rename(library_, moved);
  // The pane's poll of the calibration files may come before the window
  // notices the loss: it must not take the files out of reach for gone.
  ASSERT_TRUE(s.scan_pane.scan_pane_cache.valid);
  recheck_calibration_files(s.scan_pane);
  EXPECT_TRUE(s.scan_pane.scan_pane_cache.valid) << "the calibration read before is kept";
  ASSERT_TRUE(frames_until(ui, [&] { return !capture_running(s.running.scans[0]); }))
      << "the scan goes on into the renamed folder";
  EXPECT_FALSE(usb::emu::streaming()) << "the scanner's stream is stopped";
  const ScanSlot& slot = s.running.scans[0];
  ASSERT_TRUE(slot.notice);
  EXPECT_TRUE(slot.notice->starts_with("Library not found: " + library::unavailable_text(library_))) << *slot.notice;
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
      << what_the_scan_waits_for(s);

  // The library's poll finds it gone, as a drive unplugged.
  ASSERT_TRUE(frames_until(
      ui, [&] { return ui.widgets().find("Looking for it…").has_value(); }, std::chrono::seconds(30)))
      << "the Library not found window comes";
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(*s.running.scans[0].notice)) << "the card says why it stopped";
  EXPECT_FALSE(ui.widgets().find("Done"));
  EXPECT_TRUE(ui.widgets().find("Stopped"));
  EXPECT_FALSE(ui.widgets().find("Calibrate")) << "the scanner keeps its calibration";
  EXPECT_TRUE(ui.widgets().find("Start Scanning"));

  // Nothing more went into the renamed folder, and nothing made a new
  // library in the old place.
  EXPECT_FALSE(fs::exists(library_));
  const fs::path image = moved / "scans" / slot.roll_folder.filename() / "image.tiff";
  auto opened = pipeline::open_scan_file(image);
  EXPECT_TRUE(!opened.ok() || opened->loaded_levels == 0) << "the scan file was not finished where it went";
  const std::optional<SessionJson> record = load_session_json(image.parent_path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->scan.frontier_px, 0u) << "no record was written into it after the start";
  auto recovered = pipeline::recover_unfinalised_scan(image);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  EXPECT_GE(recovered->width_px, 2 * pipeline::TILE_SIZE) << "the strips scanned before are kept";

  // The library is renamed back: what the card said of it is no longer
  // true, what it says of the scan still is.
  const std::string lost = *slot.notice;
  fs::rename(moved, library_);
  ASSERT_TRUE(frames_until(
      ui, [&] { return !ui.widgets().find("Looking for it…").has_value(); }, std::chrono::seconds(30)))
      << "the Library not found window stays";
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(lost)) << "the card still says the library is not found";
  for (const ui::RecordedWidget& w : ui.widgets().widgets())
    EXPECT_EQ(w.label.find("is not available"), std::string::npos) << w.label;
  EXPECT_TRUE(ui.widgets().find(std::string(folder_back_stop_text))) << "the card no longer says why it stopped";
  EXPECT_TRUE(ui.widgets().find("Stopped"));
}

}  // namespace
}  // namespace ostrel::gui
