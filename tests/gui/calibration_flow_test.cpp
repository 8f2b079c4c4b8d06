// Calibration end to end from the window's update: the emulated scanner at
// fast pace, the real flat-field and rotation threads, the dialogs clicked
// by label; and the failures the scanner can give.
#include "gui/scan/calibration_dialogs.h"
#include "headless_ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/velket_fs.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "window_shown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;
using namespace std::chrono_literals;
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
    ui_->state().usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
  }
  ~CalibrationFlow() override {
    ui_.reset();
    library::reset_library_location_cache();
  }

  // Frames until `done` holds; the limit only keeps a broken build from
  // hanging, the wait itself is on the scanner's answer.
  bool frames_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 250s;
    while (std::chrono::steady_clock::now() < until) {
      ui_->frame();
      if (done()) {
        ui_->settle();
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool listed() {
    return frames_until([&] { return !ui_->state().scanner_list.empty(); });
  }
  bool tasks_ended() {
    return frames_until([&] { return ui_->state().calibration_jobs.empty(); });
  }
  std::optional<std::string> failure() {
    const ScannerNote* n = ui_->state().scanner_notes.find({});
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
  ASSERT_EQ(ui_->state().calibration_jobs.size(), 1u);
  EXPECT_TRUE(ui_->widgets().find("Cancel calibration"));

  ASSERT_TRUE(tasks_ended());
  ASSERT_FALSE(failure()) << *failure();
  EXPECT_TRUE(ui_->widgets().find("Flat field saved to the scanner."));
  ASSERT_TRUE(window_shown(rotation_title));
  EXPECT_TRUE(emu::fs_get("calibration.json"));

  ASSERT_TRUE(ui_->click("Film loaded, start"));
  ui_->frame();
  ASSERT_EQ(ui_->state().calibration_jobs.size(), 1u);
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
    ui_->state().flat_field_dialog = FlatFieldDialog{{}, false};
    ASSERT_TRUE(ui_->click("Gate is empty, start"));
    ASSERT_TRUE(tasks_ended());
    ASSERT_TRUE(failure());
    EXPECT_TRUE(failure()->starts_with(c.starts)) << *failure();
    EXPECT_TRUE(ui_->widgets().find(*failure())) << "drawn in the pane";
    EXPECT_TRUE(ui_->widgets().find("000000000000000000000000 · calibration failed"));
    EXPECT_FALSE(ui_->state().rotation_dialog);
    EXPECT_FALSE(emu::fs_get("calibration.json"));
  }
}

TEST_F(CalibrationFlow, CancellingTheFlatFieldSavesNothing) {
  ASSERT_TRUE(listed());
  ui_->state().flat_field_dialog = FlatFieldDialog{{}, false};
  ASSERT_TRUE(ui_->click("Gate is empty, start"));
  ui_->frame();
  ASSERT_TRUE(ui_->click("Cancel calibration"));
  ASSERT_TRUE(tasks_ended());
  EXPECT_FALSE(failure());
  EXPECT_TRUE(ui_->widgets().find("Flat field calibration cancelled."));
  EXPECT_FALSE(ui_->state().rotation_dialog);
  EXPECT_FALSE(emu::fs_get("calibration.json"));
}

}  // namespace
}  // namespace ostrel::gui
