// The update's thread bodies: one FirmwareEvent per run, progress in the
// status slot, and the log line of a recovery that succeeded.
#include "gui/scan/software/software_update.h"

#include "scanners/usb/emu/emu_control.h"
#include "support/fx3_test_images.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;
using scanners::FirmwareEvent;

// Runs the two thread bodies straight on the test's own thread against the emulated scanner, so
// each call has finished by the time its results are read. The fixture sets up the emulator and
// registers both programs with it, then bundles them with the software image and the scaled wait
// times into one setup. A run reports through three shared objects: the event channel, the
// progress slot and the repaint state. The tests read those afterwards, and for a recovery they
// read the captured log too.
constexpr double update_speedup = 10;

class SoftwareUpdateThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("OSTREL_EMULATE_SCANNER", "1");
    emu::reset({.identity = {0x0123ABCD, 0x4567EF01, 0x7A309BAE}, .software_version = 0xA});
    emu::set_pace(emu::Pace::Scaled(update_speedup));
    emu::register_image(programmer_, emu::ImageRole::flash_programmer);
    emu::register_image(generic_, emu::ImageRole::generic_software);
    // The waits are divided by the same factor that paces the emulator, so the two keep their
    // proportion. Change one without the other and a wait may run out too early.
    setup_ = {programmer_, generic_, software_, scanners::UpdateTimes{}.scaled(update_speedup)};
  }

  // The one event a run sent; none when it sent nothing or more than one.
  std::optional<FirmwareEvent> only_event() {
    // The receive does not wait, so this must be called only after the thread body has returned.
    auto first = rx_.try_recv();
    auto* event = std::get_if<FirmwareEvent>(&first);
    // The second receive proves the run sent one event only; a repeated event gives an empty
    // result, just as a missing one does.
    if (event == nullptr || std::holds_alternative<FirmwareEvent>(rx_.try_recv())) return std::nullopt;
    return std::move(*event);
  }

  ostrel::testing::ScopedEnv env_;
  ostrel::testing::TempHome home_{"gui-software-update"};
  std::vector<uint8_t> programmer_ = ostrel::testing::test_flash_programmer();
  std::vector<uint8_t> generic_ = ostrel::testing::test_generic_software();
  std::vector<uint8_t> software_ = ostrel::testing::test_scanner_software(20'000, 0xB, 4);
  scanners::UpdateSetup setup_;
  std::shared_ptr<StatusSlot> slot_ = software_update_progress_slot();
  std::shared_ptr<RepaintState> repaint_ = std::make_shared<RepaintState>();
  chan::Sender<FirmwareEvent> tx_;
  // This initialiser also fills tx_, so tx_ must stay declared above rx_: members are built in
  // declaration order, and the assignment needs a tx_ that already exists.
  chan::Receiver<FirmwareEvent> rx_ = [this] {
    auto [tx, rx] = chan::unbounded<FirmwareEvent>();
    tx_ = std::move(tx);
    return std::move(rx);
  }();
};

TEST_F(SoftwareUpdateThreads, AnUpdateSendsSuccessOnceAndEndsAtComplete) {
  // The identity words are the ones given to the emulator in SetUp, so the update looks for the
  // scanner that is there.
  scanner_update_thread(tx_, slot_, RepaintHandle(repaint_), {0x0123ABCD, 0x4567EF01, 0x7A309BAE}, setup_);
  auto event = only_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(event->succeeded()) << fmt::format("{:#}", *event->failure);
  EXPECT_EQ(slot_->read(), (StatusValue{"Update complete.", 1.0f}));
  EXPECT_GT(repaint_->requests(), 10u);
}

TEST_F(SoftwareUpdateThreads, ARecoveryLogsItsSuccessAndNothingWhenItFails) {
  // The flash is emptied first and the device plugged in again afterwards, so that it comes back
  // without software and the recovery finds it in the boot-loader.
  emu::set_flash({});
  emu::unplug();
  emu::replug();
  {
    ostrel::testing::LogCapture log;
    bootloader_recovery_thread(tx_, slot_, RepaintHandle(repaint_), setup_);
    auto event = only_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->succeeded()) << fmt::format("{:#}", *event->failure);
    std::vector<std::string> ours;
    for (const auto& line : log.lines()) {
      // Only lines with this target count; what other parts log during the run does not matter.
      if (line.target == "ostrel") ours.push_back(fmt::format("{} {}", log::level_name(line.level), line.message));
    }
    EXPECT_EQ(ours, std::vector<std::string>{"INFO Velket 135 EMU-VQ135V1-00001 found in the boot-loader and given "
                                             "software b"});
  }
  {
    // Nothing in the boot-loader now: the run fails at its first wait.
    ostrel::testing::LogCapture log;
    // The failing run has to sit out this wait in full, so it is cut to 100 ms.
    setup_.times.device_wait = std::chrono::milliseconds(100);
    bootloader_recovery_thread(tx_, slot_, RepaintHandle(repaint_), setup_);
    auto event = only_event();
    ASSERT_TRUE(event.has_value());
    ASSERT_FALSE(event->succeeded());
    EXPECT_EQ(fmt::format("{}", *event->failure), "no device in the FX3 boot-loader was found");
    for (const auto& line : log.lines()) EXPECT_NE(line.target, "ostrel") << line.message;
  }
}

}  // namespace
}  // namespace ostrel::gui
