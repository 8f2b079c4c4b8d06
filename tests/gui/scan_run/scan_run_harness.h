// A window driven headless with the emulated scanner at fast pace,
// calibrated, in a library of its own, and a film zeroed for it: what a
// scan from the Scan pane needs.
#pragma once

#include "gui/app/app_state.h"
#include "headless_ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace ostrel::gui::testing {

inline const scanners::ScannerUuid emulated_uuid{};
// The emulated default roll's levelled exposure on colour negative base.
inline constexpr LedPulses negative_pulses{3460, 6340, 11900, 600};

inline FilmEntry film_for_emulated_scanner() {
  FilmEntry f;
  f.id = "0d9b2f4e-7c61-4f0a-9a43-5be2c1d7e6a8";
  f.manufacturer = "Kodak";
  f.series = "Portra";
  f.speed_design = "400";
  f.developer = "C-41";
  f.pulse_us = negative_pulses;
  f.process = FilmProcess::c41;
  f.scanner_uuid = "00000000-00000000-00000000";
  return f;
}

// A scan request as the Scan pane makes it for that film.
inline ScanRequest emulated_request(bool infrared = true) {
  ScanRequest r;
  r.scanner_text = "00000000-00000000-00000000";
  r.scanner_name = "000000000000000000000000";
  r.pulses = negative_pulses;
  r.scanner = emulated_uuid;
  r.infrared = infrared;
  r.capture_kind = scanners::CaptureKind::negative_hdr;
  return r;
}

class ScanRunFixture : public ::testing::Test {
 protected:
  ScanRunFixture()
      : home_("scan_run_" + ostrel::testing::current_test_name()),
        emulate_("OSTREL_EMULATE_SCANNER", "1"),
        library_(home_.path() / ".ostrel"),
        source_(library_) {
    library::reset_library_location_cache();
    fresh_scanner();
  }
  ~ScanRunFixture() override { library::reset_library_location_cache(); }

  // The scanner as the fixture makes it, for each case of a test.
  void fresh_scanner() {
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    write_cached_calibration(library_, emulated_uuid);
  }

  static bool frames_until(HeadlessUi& ui, const std::function<bool()>& done,
                           std::chrono::seconds limit = std::chrono::seconds(200)) {
    return ui.frames_until(done, limit);
  }

  // What a scan slot still waits for before it calls itself done, for the
  // message of a wait that ran out.
  static std::string what_the_scan_waits_for(const AppState& state, size_t slot_index = 0) {
    if (slot_index >= state.running.scans.size()) return "no scan slot";
    const ScanSlot& slot = state.running.scans[slot_index];
    const RollSession* roll = nullptr;
    for (const RollSession& r : state.rolls)
      if (r.id == slot.roll_id) roll = &r;
    std::string out = slot.active_scan ? "the scan is still active; " : "";
    if (!slot.finalised) out += "its file is not finalised; ";
    if (slot.dust_jobs) out += "the dust feed is open; ";
    if (slot.dust() == defects::DustWorkerState::running) out += "dust detection runs; ";
    if (slot.infrared_map() == InfraredMapState::writing) out += "the infrared map is being finished; ";
    if (roll != nullptr && roll->final_detection_due) out += "the last frame detection is due; ";
    if (roll != nullptr && roll->frame_detection_running->load()) out += "a frame detection runs; ";
    return out.empty() ? "nothing" : out;
  }

  // The emulated scanner listed and selected, with its film chosen.
  void list_scanner(HeadlessUi& ui) {
    ui.state().film_db.entries = {film_};
    ui.state().scan_pane.film_choice = film_choice_;
    ASSERT_TRUE(frames_until(
        ui, [&] { return !ui.state().scan_pane.scanner_list.empty(); }, std::chrono::seconds(30)));
    ui.settle();
  }

  // The emulated scanner listed and one scan of its film started.
  void start_scan(HeadlessUi& ui) {
    list_scanner(ui);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(ui.click("Start Scanning"));
    ASSERT_EQ(ui.state().running.scans.size(), 1u);
  }

  std::filesystem::path scans() const { return library_ / "scans"; }

  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv emulate_;
  std::filesystem::path library_;
  LibraryFolderSource source_;
  // The film database's one entry and the Film list's choice a scan starts with.
  FilmEntry film_ = film_for_emulated_scanner();
  FilmChoice film_choice_ = FilmChoice::film(0);
};

}  // namespace ostrel::gui::testing
