// Calibration end to end from the window's update: the emulated scanner at
// fast pace, the real flat-field and rotation threads, the dialogs clicked
// by label; and the failures the scanner can give.
#include "gui/app/welcome_view.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/widgets/correction_keys.h"
#include "headless_ui.h"
#include "library/location.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/rotation_measure.h"
#include "scan_pane_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/velket_fs.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "window_shown.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;
using testing::window_shown;

class CalibrationFlow : public ::testing::Test {
 protected:
  CalibrationFlow()
      : home_("calibration_flow_" + ostrel::testing::current_test_name()),
        emulate_("OSTREL_EMULATE_SCANNER", "1"),
        source_(home_.path() / ".ostrel") {
    library::reset_library_location_cache();
    pipeline::forget_cached_calibration({});
    emu::reset();
    emu::set_pace(emu::Pace::Fast);
    ui_ = std::make_unique<testing::HeadlessUi>();
    ui_->state().scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
    measure_rotation_by_readings();
  }
  ~CalibrationFlow() override {
    ui_.reset();
    library::reset_library_location_cache();
  }

  // Frames until `done` holds; the limit only keeps a broken build from
  // hanging, the wait itself is on the scanner's answer.
  bool frames_until(const std::function<bool()>& done) {
    return ui_->frames_until_settled(done, std::chrono::seconds(250));
  }
  bool listed() {
    return frames_until([&] { return !ui_->state().scan_pane.scanner_list.empty(); });
  }
  bool tasks_ended() {
    return frames_until([&] { return ui_->state().scanner_tasks.calibration_jobs.empty(); });
  }
  // The window closed and opened again on an emulated scanner that has
  // been powered off and on: its file system from `fs_folder`, or fresh.
  void restart(const std::optional<std::filesystem::path>& fs_folder) {
    ui_.reset();
    pipeline::forget_cached_calibration({});
    emu::reset({.fs_folder = fs_folder});
    emu::set_pace(emu::Pace::Fast);
    ui_ = std::make_unique<testing::HeadlessUi>();
    ui_->state().scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
    measure_rotation_by_readings();
  }
  // The real rotation thread, but its 90 s limit read from a clock that
  // moves a millisecond a reading: the measurement then ends by what the
  // scanner sends (its samples, or its 200 captures), never because a
  // loaded machine worked through the captures slowly.
  // `captures` bounds the captures taken, as the program's limit does.
  void measure_rotation_by_readings(uint32_t captures = pipeline::rotation_capture_limit) {
    ui_->state().scanner_tasks.task_bodies.rotation = [captures](auto uuid, auto cancel, auto status, auto events) {
      auto ahead = std::make_shared<std::chrono::milliseconds>(0);
      const auto start = std::chrono::steady_clock::now();
      pipeline::RotationLimits limits;
      limits.clock = [ahead, start] { return start + (*ahead += std::chrono::milliseconds(1)); };
      limits.captures = captures;
      return pipeline::spawn_rotation_measure_thread(uuid, std::move(cancel), std::move(status), std::move(events),
                                                     std::move(limits));
    };
  }
  // Calibrate, both dialogs followed as they ask, up to Start Scanning.
  void calibrate_through_the_dialogs() {
    ASSERT_TRUE(listed());
    ASSERT_TRUE(ui_->click("Calibrate"));
    ASSERT_TRUE(ui_->click("Gate is empty, start"));
    ASSERT_TRUE(tasks_ended());
    ASSERT_FALSE(failure()) << *failure();
    ASSERT_TRUE(ui_->click("Film loaded, start"));
    ASSERT_TRUE(tasks_ended());
    ASSERT_FALSE(failure()) << *failure();
    ASSERT_TRUE(ui_->click("Film removed"));
    ui_->settle();
    ASSERT_TRUE(ui_->widgets().find("Start Scanning"));
  }
  std::filesystem::path scanner_folder() const {
    return pipeline::scanner_folder_path_in(home_.path() / ".ostrel", scanners::ScannerUuid{});
  }
  static std::optional<std::string> file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::optional<std::string> scanner_text(const std::string& name) {
    auto bytes = emu::fs_get(name);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  // The flat-field image the scanner holds, by name.
  static std::optional<std::string> scanner_flat_field_name() {
    for (const std::string& name : emu::fs_list()) {
      if (name.starts_with("uniformity-")) return name;
    }
    return std::nullopt;
  }

  std::optional<std::string> failure() {
    const ScannerNote* n = ui_->state().scan_pane.scanner_notes.find({});
    return n != nullptr ? n->failure_message : std::nullopt;
  }

  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv emulate_;
  testing::LibraryFolderSource source_;
  std::unique_ptr<testing::HeadlessUi> ui_;
};

TEST_F(CalibrationFlow, CalibrateMeasuresTheFlatFieldAndTheRotationThenOffersStartScanning) {
  ASSERT_TRUE(listed());
  ASSERT_TRUE(ui_->click("Calibrate"));
  ui_->frame();
  ASSERT_TRUE(window_shown(flat_field_title));
  ASSERT_TRUE(ui_->click("Gate is empty, start"));
  ui_->frame();
  ASSERT_EQ(ui_->state().scanner_tasks.calibration_jobs.size(), 1u);
  EXPECT_TRUE(ui_->widgets().find("Cancel calibration"));

  ASSERT_TRUE(tasks_ended());
  ASSERT_FALSE(failure()) << *failure();
  EXPECT_TRUE(ui_->widgets().find("Flat field saved to the scanner."));
  ASSERT_TRUE(window_shown(rotation_title));
  EXPECT_TRUE(emu::fs_get("calibration.json"));

  ASSERT_TRUE(ui_->click("Film loaded, start"));
  ui_->frame();
  ASSERT_EQ(ui_->state().scanner_tasks.calibration_jobs.size(), 1u);
  ASSERT_TRUE(tasks_ended());
  ASSERT_FALSE(failure()) << *failure();
  EXPECT_TRUE(window_shown("Calibration Complete"));
  EXPECT_TRUE(ui_->widgets().find("Rotation calibration is complete and the film has been ejected."));
  EXPECT_TRUE(ui_->widgets().find("Please remove the film from 000000000000000000000000."));
  ASSERT_TRUE(ui_->click("Film removed"));
  ui_->settle();
  EXPECT_FALSE(window_shown("Calibration Complete"));
  EXPECT_TRUE(ui_->widgets().find("Start Scanning"));
  EXPECT_FALSE(ui_->widgets().find("Calibrate"));
  EXPECT_TRUE(ui_->widgets().find("Re-calibrate"));
}

// On a first start in a small window the calibration's dialogs stand alone
// in the view: no welcome text around or under them reads as theirs, and
// the welcome comes back once they are answered.
TEST_F(CalibrationFlow, TheDialogsStandAloneInTheViewOfASmallWindow) {
  for (const ImVec2 screen : {ImVec2(1318, 720), ImVec2(1366, 768)}) {
    SCOPED_TRACE(screen.x);
    ImGui::GetIO().DisplaySize = screen;
    ASSERT_TRUE(listed());
    ui_->frame();
    const std::string welcome_texts[] = {std::string(shortcuts_title), std::string(correction_keys_title),
                                         std::string(correction_keys_note)};
    for (const std::string& text : welcome_texts) ASSERT_TRUE(ui_->widgets().find(text)) << text << " before";
    ASSERT_TRUE(ui_->click("Calibrate"));
    ui_->frame();
    ASSERT_TRUE(window_shown(flat_field_title));
    const ImGuiWindow* dialog = ImGui::FindWindowByName(std::string(flat_field_title).c_str());
    ASSERT_NE(dialog, nullptr);
    for (const std::string& text : welcome_texts) EXPECT_FALSE(ui_->widgets().find(text)) << text << " with the dialog";
    ASSERT_TRUE(ui_->click("Cancel"));
    for (int i = 0; i < 3; ++i) ui_->frame();
    for (const std::string& text : welcome_texts) EXPECT_TRUE(ui_->widgets().find(text)) << text << " after";
  }
}

TEST_F(CalibrationFlow, AScannerThatCannotMeasureEndsInCalibrationFailed) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* starts;  // the message's start
  };
  const Case cases[] = {
      {"LEDs blocked", [] { emu::set_sensing({.leds_blocked = true}); },
       "Calibration failed: the scanner is not firing its LEDs: "},
      {"file system refuses the write", [] { emu::fs_fail_next(static_cast<uint16_t>(scanners::FsOp::Write), -5); },
       "Calibration failed: the flat field could not be written to the scanner: "},
  };
  ASSERT_TRUE(listed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::set_sensing({});
    c.fault();
    ui_->state().scanner_tasks.flat_field_dialog = FlatFieldDialog{{}, false};
    ASSERT_TRUE(ui_->click("Gate is empty, start"));
    ASSERT_TRUE(tasks_ended());
    ASSERT_TRUE(failure());
    EXPECT_TRUE(failure()->starts_with(c.starts)) << *failure();
    EXPECT_TRUE(ui_->widgets().find(*failure())) << "drawn in the pane";
    EXPECT_TRUE(ui_->widgets().find("000000000000000000000000 · calibration failed"));
    EXPECT_FALSE(ui_->state().scanner_tasks.rotation_dialog);
    EXPECT_FALSE(emu::fs_get("calibration.json"));
  }
}

// A home whose disk is full once the scanner took the new calibration: the
// pane says the scanner holds it and the home's disk is full, not that the
// scanner failed; once there is room, a calibration as it says keeps the
// copy.
TEST_F(CalibrationFlow, AFullHomeIsNamedAndTheScannerKeepsTheCalibration) {
  ASSERT_TRUE(listed());
  {
    // Room for the record's copy, none for the flat field's image.
    ostrel::testing::FileSizeLimit full(64 * 1024);
    ui_->state().scanner_tasks.flat_field_dialog = FlatFieldDialog{{}, false};
    ASSERT_TRUE(ui_->click("Gate is empty, start"));
    ASSERT_TRUE(tasks_ended());
  }
  ASSERT_TRUE(failure());
  EXPECT_EQ(*failure(),
            "The calibration is saved in the scanner, but the disk that holds your home folder is full, so Ostrel "
            "could not keep its copy of it: free some space, then calibrate again.");
  EXPECT_TRUE(ui_->widgets().find(*failure())) << "drawn in the pane";
  EXPECT_TRUE(ui_->widgets().find("000000000000000000000000 · copy not kept"));
  const std::optional<std::string> record = scanner_text("calibration.json");
  ASSERT_TRUE(record) << "the scanner holds the new calibration";
  EXPECT_TRUE(scanner_flat_field_name());

  EXPECT_NE(file_text(scanner_folder() / "calibration.json"), record);

  ASSERT_TRUE(ui_->click("Calibrate"));
  ASSERT_TRUE(ui_->click("Gate is empty, start"));
  ASSERT_TRUE(tasks_ended());
  EXPECT_FALSE(failure()) << *failure();
  EXPECT_FALSE(ui_->widgets().find("000000000000000000000000 · copy not kept"));
  ASSERT_TRUE(scanner_text("calibration.json"));
  EXPECT_EQ(file_text(scanner_folder() / "calibration.json"), scanner_text("calibration.json"));
  EXPECT_TRUE(pipeline::cached_flat_field_file({}));
}

TEST_F(CalibrationFlow, CancellingTheFlatFieldSavesNothing) {
  ASSERT_TRUE(listed());
  ui_->state().scanner_tasks.flat_field_dialog = FlatFieldDialog{{}, false};
  ASSERT_TRUE(ui_->click("Gate is empty, start"));
  ui_->frame();
  ASSERT_TRUE(ui_->click("Cancel calibration"));
  ASSERT_TRUE(tasks_ended());
  EXPECT_FALSE(failure());
  EXPECT_TRUE(ui_->widgets().find("Flat field calibration cancelled."));
  EXPECT_FALSE(ui_->state().scanner_tasks.rotation_dialog);
  EXPECT_FALSE(emu::fs_get("calibration.json"));
}

TEST_F(CalibrationFlow, ACalibratedEmulatedScannerIsStillCalibratedAfterARestart) {
  const std::filesystem::path kept = home_.path() / "state" / "emulated-velket-135";
  restart(kept);
  calibrate_through_the_dialogs();
  const std::optional<std::string> record = scanner_text("calibration.json");
  const std::optional<std::string> image = scanner_flat_field_name();
  ASSERT_TRUE(record);
  ASSERT_TRUE(image);
  // What the scanner holds is what its folder holds, byte for byte; the
  // record's temporary name is gone from both.
  EXPECT_EQ(file_text(kept / "calibration.json"), record);
  EXPECT_EQ(file_text(kept / *image), scanner_text(*image));
  EXPECT_FALSE(std::filesystem::exists(kept / "calibration.json.new"));
  EXPECT_FALSE(emu::fs_get("calibration.json.new"));

  restart(kept);
  ASSERT_TRUE(listed());
  EXPECT_EQ(scanner_text("calibration.json"), record);
  EXPECT_EQ(scanner_flat_field_name(), image);
  EXPECT_TRUE(ui_->widgets().find("Start Scanning"));
  EXPECT_FALSE(ui_->widgets().find("Calibrate"));
}

TEST_F(CalibrationFlow, AScannerThatLostItsFlatFieldIsNotScannedAsCalibrated) {
  calibrate_through_the_dialogs();
  const std::optional<std::string> copy = file_text(scanner_folder() / "calibration.json");
  ASSERT_TRUE(copy);
  // Powered on again without what it held: the library's copy alone says
  // it is calibrated.
  restart(std::nullopt);
  ASSERT_FALSE(emu::fs_get("calibration.json"));
  ASSERT_TRUE(listed());
  AppState& s = ui_->state();
  FilmEntry film;
  film.id = "6f1c9a52-3b1e-4c57-9d55-0d3c2b7d8e11";
  film.manufacturer = "Kodak";
  film.pulse_us = {3460, 6340, 11900, 600};
  film.process = FilmProcess::c41;
  film.scanner_uuid = "00000000-00000000-00000000";
  s.film_db.entries = {film};
  s.scan_pane.film_choice = FilmChoice::film(0);
  ui_->settle();
  ASSERT_TRUE(ui_->widgets().find("Start Scanning"));
  ASSERT_TRUE(ui_->click("Start Scanning"));
  ui_->settle();

  EXPECT_EQ(s.messages.status, std::string(pipeline::no_flat_field_text));
  EXPECT_TRUE(ui_->widgets().find(std::string(pipeline::no_flat_field_text)));
  EXPECT_TRUE(s.running.scans.empty()) << "no scan started";
  const std::filesystem::path scans = home_.path() / ".ostrel" / "scans";
  EXPECT_TRUE(!std::filesystem::exists(scans) || std::filesystem::is_empty(scans)) << "no roll folder is left";
  // The pane now says what the scanner holds.
  const auto calibrate = ui_->widgets().find("Calibrate");
  ASSERT_TRUE(calibrate);
  EXPECT_TRUE(calibrate->enabled);
  EXPECT_FALSE(ui_->widgets().find("Start Scanning"));
  EXPECT_FALSE(ui_->widgets().find("Calibrated"));
  EXPECT_FALSE(ui_->widgets().find("Re-calibrate"));
  // The library's copy is kept as it was.
  EXPECT_EQ(file_text(scanner_folder() / "calibration.json"), copy);
  EXPECT_TRUE(pipeline::cached_flat_field_file({}));

  // Calibrate starts at the flat field, which the scanner lacks, and once
  // it is saved the mark is gone.
  ASSERT_TRUE(ui_->click("Calibrate"));
  ASSERT_TRUE(s.scanner_tasks.flat_field_dialog);
  EXPECT_FALSE(s.scanner_tasks.rotation_dialog);
  ASSERT_TRUE(ui_->click("Gate is empty, start"));
  ASSERT_TRUE(tasks_ended());
  ASSERT_FALSE(failure()) << *failure();
  EXPECT_TRUE(s.scan_pane.scanners_without_flat_field.empty());
}

TEST_F(CalibrationFlow, AFailedRotationIsLoggedAndItsMessageIsASentence) {
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(listed());
  ASSERT_TRUE(ui_->click("Calibrate"));
  ASSERT_TRUE(ui_->click("Gate is empty, start"));
  ASSERT_TRUE(tasks_ended());
  ASSERT_FALSE(failure()) << *failure();
  // Nothing on the transport: nothing to measure. The measurement then
  // runs to its capture limit, which is 20 here: the same failure as after
  // the program's 200, without the work of 200 full captures, which took
  // minutes under the sanitizers on a loaded machine.
  emu::remove_film();
  measure_rotation_by_readings(20);
  ASSERT_TRUE(ui_->click("Film loaded, start"));
  ASSERT_TRUE(tasks_ended());
  const std::string reason =
      "not enough detail to measure rotation (0 good samples); use film with more texture or contrast. The film has "
      "been ejected, please remove it";
  ASSERT_TRUE(failure());
  EXPECT_EQ(*failure(), "Calibration failed: " + reason + ".");
  EXPECT_TRUE(ui_->widgets().find(*failure()));
  bool logged = false;
  for (const auto& line : log.lines()) {
    if (line.level == log::Level::warn &&
        line.message == "calibration of scanner 000000000000000000000000 failed: " + reason)
      logged = true;
  }
  EXPECT_TRUE(logged) << "the failure and its reason are in the log";
}

}  // namespace
}  // namespace ostrel::gui
