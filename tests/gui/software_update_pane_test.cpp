// The Scan pane's scanner software update: the offer for an outdated
// scanner, the confirmation window, the one-at-a-time rule, the progress
// row and the run's outcome, and the search for a device left in the FX3
// boot-loader with its window. The runs go against the emulated scanner
// with synthetic images.
#include "gui/scan/software/software_notices.h"
#include "gui/scan/software/software_update_flow.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "scan_pane_harness.h"
#include "scanners/carried_images.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/velket_discovery.h"
#include "support/fx3_test_images.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;
using testing::listed_scanner;
using testing::PaneHarness;

// Whether the last frame drew a window with this title.
bool window_shown(const char* title) {
  const ImGuiWindow* w = ImGui::FindWindowByName(title);
  return w != nullptr && w->Active;
}

const scanners::ScannerUuid scanner_a{0x0123ABCD, 0x4567EF01, 0x7A309BAE};
const scanners::ScannerUuid scanner_b{0x00000042, 0x11111111, 0x22222222};
constexpr double speedup = 10;
constexpr uint32_t carried_version = 0xB;

class SoftwareUpdatePane : public ::testing::Test {
 protected:
  SoftwareUpdatePane() : home_("software_update_pane_" + ostrel::testing::current_test_name()) {
    ui_.state().scanner_tasks.software_screens.carried = CarriedSoftware(setup());
    ui_.state().scanner_tasks.software_screens.now = [this] { return now_; };
    // No boot-loader device unless a test says otherwise.
    ui_.state().scanner_tasks.software_screens.bootloader_devices = [] { return std::optional<size_t>(0); };
  }

  [[nodiscard]] scanners::UpdateSetup setup() const {
    return {programmer_, generic_, software_, scanners::UpdateTimes{}.scaled(speedup)};
  }

  // Hands the pane a list of scanners, as the connection thread would.
  void list(ScannerList scanners) {
    take_scanner_list_message(ui_.state().scan_pane, ui_.state().scanner_tasks, ui_.state().messages.status,
                              std::move(scanners));
  }

  static ScannerListEntry with_version(ScannerListEntry e, uint32_t version) {
    e.info.software_version = version;
    return e;
  }

  // Frames until the running update or recovery has sent its message and the
  // pane has taken it; the bound only keeps a broken run from hanging.
  bool frames_until_update_ends() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (ui_.state().scanner_tasks.firmware_update_job) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      ui_.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui_.settle();
    return true;
  }

  ostrel::testing::TempHome home_;
  testing::LibraryFolderSource source_{home_.path() / ".ostrel"};
  std::vector<uint8_t> programmer_ = ostrel::testing::test_flash_programmer();
  std::vector<uint8_t> generic_ = ostrel::testing::test_generic_software();
  std::vector<uint8_t> software_ = ostrel::testing::test_scanner_software(20'000, carried_version, 4);
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  PaneHarness ui_;
};

TEST(CarriedSoftwareVersion, IsTheWordAfterTheFirstMarker) {
  const std::vector<uint8_t> marked = ostrel::testing::test_scanner_software(9000, 0x3F1, 1);
  const std::vector<uint8_t> unmarked = ostrel::testing::test_scanner_software(9000, std::nullopt, 1);
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::vector<uint8_t> two = bytes("..IMGVER01");
  for (uint8_t b : {0x10, 0, 0, 0}) two.push_back(b);
  for (uint8_t b : bytes("IMGVER01")) two.push_back(b);
  for (uint8_t b : {0x20, 0, 0, 0}) two.push_back(b);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::optional<uint32_t> version;
  } cases[] = {
      {"marked", marked, 0x3F1u},
      {"no marker", unmarked, std::nullopt},
      {"empty", {}, std::nullopt},
      {"three bytes after the marker", bytes("IMGVER01abc"), std::nullopt},
      {"four bytes after the marker", bytes("IMGVER01\x01\x02\x03\x04"), 0x04030201u},
      {"the first of two", two, 0x10u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanners::carried_software_version(c.image), c.version) << c.name;
    EXPECT_EQ(CarriedSoftware(scanners::UpdateSetup{{}, {}, c.image, {}}).version(), c.version) << c.name;
  }
  // The shipped build carries no image, so it offers nothing.
  EXPECT_FALSE(scanners::carried_software_version().has_value());
  EXPECT_FALSE(SoftwareUpdateScreens{}.carried.version().has_value());
}

TEST(SoftwareComparisonLine, ShowsBothVersionsInLowerCaseHex) {
  struct Case {
    std::optional<uint32_t> scanner, carried;
    std::optional<std::string> line;
  } cases[] = {
      {1009, 0xB, "The scanner has software 3f1; this Ostrel includes b."},
      {16, 0xABCDEF, "The scanner has software 10; this Ostrel includes abcdef."},
      {0, 0x10, "The scanner has software 0; this Ostrel includes 10."},
      {std::nullopt, 0x10, std::nullopt},
      {16, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(software_comparison_line(c.scanner, c.carried), c.line);
}

// What the pane offers for the selected scanner, by the two versions and
// whether the scanner can be used.
TEST_F(SoftwareUpdatePane, OffersAnUpdateOnlyForOlderSoftwareOfAUsableScanner) {
  struct Case {
    const char* name;
    bool carried;
    uint32_t scanner_version;
    std::optional<std::string> problem;
    bool button, up_to_date;
  } cases[] = {
      {"older", true, carried_version - 1, std::nullopt, true, false},
      {"the same", true, carried_version, std::nullopt, false, true},
      {"newer: no downgrade", true, carried_version + 1, std::nullopt, false, true},
      {"older but unusable", true, 0, "it answers as another model", false, true},
      {"nothing carried", false, 0, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    ui_.state().scanner_tasks.software_screens.carried =
        c.carried ? CarriedSoftware(setup())
                  : CarriedSoftware(scanners::UpdateSetup{
                        programmer_, generic_, ostrel::testing::test_scanner_software(9000, std::nullopt, 2), {}});
    list({with_version(listed_scanner(scanner_a, true, c.problem), c.scanner_version)});
    ui_.settle();
    EXPECT_EQ(ui_.shows("Update Velket…"), c.button) << c.name;
    EXPECT_EQ(ui_.shows("Scanner software up to date"), c.up_to_date) << c.name;
    // The offer takes the place of the buttons that would scan.
    EXPECT_EQ(ui_.shows("Calibrate") || ui_.shows("Start Scanning"), !c.button) << c.name;
  }
}

TEST_F(SoftwareUpdatePane, TheWindowComparesTheVersionsAndCancelClosesIt) {
  list({with_version(listed_scanner(scanner_a), 1009)});
  ui_.state().scanner_tasks.software_screens.carried =
      CarriedSoftware({programmer_, generic_, ostrel::testing::test_scanner_software(9000, 0x400, 3), {}});
  ASSERT_TRUE(ui_.click("Update Velket…"));
  ui_.settle();
  EXPECT_TRUE(window_shown("Update Velket Software"));
  EXPECT_TRUE(ui_.shows("The scanner has software 3f1; this Ostrel includes 400."));
  EXPECT_TRUE(ui_.shows("⚠  DO NOT disconnect or power off Velket during the update."));
  EXPECT_TRUE(ui_.shows("Update now"));
  ASSERT_TRUE(ui_.click("Cancel"));
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.update_dialog_scanner);
  EXPECT_FALSE(ui_.state().scanner_tasks.firmware_update_job);
  ui_.settle();
  EXPECT_FALSE(ui_.shows("Update now"));
  EXPECT_FALSE(window_shown("Update Velket Software"));

  // A scanner that leaves the list takes its window with it.
  ASSERT_TRUE(ui_.click("Update Velket…"));
  ASSERT_TRUE(ui_.state().scanner_tasks.software_screens.update_dialog_scanner);
  list({with_version(listed_scanner(scanner_b), 1009)});
  ui_.settle();
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.update_dialog_scanner);
  EXPECT_FALSE(ui_.shows("Update now"));
}

TEST_F(SoftwareUpdatePane, UpdateNowIsRefusedForABusyScannerAndWhileAnotherUpdateRuns) {
  list({with_version(listed_scanner(scanner_a), 1), with_version(listed_scanner(scanner_b), 1)});
  const std::string name_a = scanner_display_name(ui_.state().scan_pane, scanner_a);

  // Busy since the window opened: the film window took the scanner.
  ASSERT_TRUE(ui_.click("Update Velket…"));
  ui_.state().scanner_tasks.film_window = FilmWindow{scanner_a};
  ASSERT_TRUE(ui_.click("Update now"));
  EXPECT_FALSE(ui_.state().scanner_tasks.firmware_update_job);
  EXPECT_EQ(ui_.state().messages.status, fmt::format("{} is busy (in the film window).", name_a));
  ui_.state().scanner_tasks.film_window.reset();

  // Scanner B is being updated: the button is disabled with its line, and a
  // window opened before is refused at the start.
  ASSERT_TRUE(ui_.click("Update Velket…"));
  auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();
  SoftwareUpdateJob other;
  other.target = scanner_b;
  other.events = std::move(rx);
  ui_.state().scanner_tasks.firmware_update_job = std::move(other);
  ui_.settle();
  auto button = ui_.widgets().find("Update Velket…");
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->enabled);
  EXPECT_TRUE(ui_.shows("Another scanner is being updated. Scanners are updated one at a time."));
  ASSERT_TRUE(ui_.click("Update now"));
  EXPECT_EQ(ui_.state().messages.status, "Another scanner is being updated. Scanners are updated one at a time.");
  ASSERT_TRUE(ui_.state().scanner_tasks.firmware_update_job);
  EXPECT_EQ(ui_.state().scanner_tasks.firmware_update_job->target, scanner_b);
  EXPECT_FALSE(scanner_busy_reason(ui_.state().running, ui_.state().scanner_tasks, scanner_a));
  EXPECT_EQ(scanner_busy_reason(ui_.state().running, ui_.state().scanner_tasks, scanner_b),
            ScannerBusy::UpdatingSoftware);
  (void)tx;
}

TEST_F(SoftwareUpdatePane, TheProgressRowStartsAtStartingAndTakesTheScannersPlace) {
  list({with_version(listed_scanner(scanner_a), 1), with_version(listed_scanner(scanner_b), 1)});
  auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();
  SoftwareUpdateJob job;
  job.target = scanner_a;
  job.events = std::move(rx);
  const std::shared_ptr<StatusSlot> progress = job.progress;
  ui_.state().scanner_tasks.firmware_update_job = std::move(job);
  ui_.settle();
  EXPECT_EQ(progress->read(), (StatusValue{"Starting…", 0.0f}));
  EXPECT_TRUE(ui_.shows("Starting…"));
  for (const char* gone : {"Update Velket…", "Calibrate", "Start Scanning"}) EXPECT_FALSE(ui_.shows(gone)) << gone;
  EXPECT_EQ(scanner_entry_text(ui_.state().scan_pane, ui_.state().running, ui_.state().scanner_tasks, 0),
            fmt::format("{} · updating its software", ui_.state().scan_pane.scanner_names[0]));

  // The thread's posts replace the bar's text.
  post_firmware_check_status(progress, RepaintHandle())(0.4f, "Writing software… 40%");
  ui_.settle();
  EXPECT_TRUE(ui_.shows("Writing software… 40%"));
  EXPECT_FALSE(ui_.shows("Starting…"));

  // Another scanner selected: no progress row, its offer is disabled.
  ui_.state().scan_pane.selected_scanner = 1;
  ui_.settle();
  EXPECT_FALSE(ui_.shows("Writing software… 40%"));
  ASSERT_TRUE(ui_.widgets().find("Update Velket…"));
  EXPECT_FALSE(ui_.widgets().find("Update Velket…")->enabled);

  // A recovery has no scanner: its line and bar stand above the rest of the
  // pane, and no scanner reads busy.
  ui_.state().scanner_tasks.firmware_update_job->target.reset();
  ui_.state().scan_pane.selected_scanner = 0;
  ui_.settle();
  EXPECT_TRUE(ui_.shows("Recovering the scanner found in boot-loader mode"));
  EXPECT_TRUE(ui_.shows("Writing software… 40%"));
  ASSERT_TRUE(ui_.widgets().find("Update Velket…"));
  EXPECT_FALSE(ui_.widgets().find("Update Velket…")->enabled);
  EXPECT_FALSE(scanner_busy_reason(ui_.state().running, ui_.state().scanner_tasks, scanner_a));
  (void)tx;
}

TEST_F(SoftwareUpdatePane, AThreadThatEndsWithoutAMessageFailsTheUpdate) {
  list({with_version(listed_scanner(scanner_a), 1)});
  SoftwareUpdateJob job;
  job.target = scanner_a;
  {
    auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();
    job.events = std::move(rx);
  }  // the only sender is gone without a word
  ui_.state().scanner_tasks.firmware_update_job = std::move(job);
  ui_.settle();
  EXPECT_FALSE(ui_.state().scanner_tasks.firmware_update_job);
  const ScannerNote* note = ui_.state().scan_pane.scanner_notes.find(scanner_a);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->failure_label, "update failed");
  EXPECT_EQ(note->failure_message, "Scanner software update failed: the update stopped unexpectedly");
  EXPECT_TRUE(ui_.shows("Scanner software update failed: the update stopped unexpectedly"));
  EXPECT_EQ(scanner_entry_text(ui_.state().scan_pane, ui_.state().running, ui_.state().scanner_tasks, 0),
            fmt::format("{} · update failed", ui_.state().scan_pane.scanner_names[0]));
}

// The emulated scanner is switched on before the window starts and back off
// only after the window and its threads are gone: its scanner thread reads
// the switch on every poll, and a change of the environment under a read
// is a race (a crash under the address sanitizer).
struct EmulatedScannerOn {
  ostrel::testing::ScopedEnv env_{"OSTREL_EMULATE_SCANNER", "1"};
};

class EmulatedUpdate : private EmulatedScannerOn, public SoftwareUpdatePane {
 protected:
  EmulatedUpdate() {
    emu::reset({.identity = {scanner_a.w0, scanner_a.w1, scanner_a.w2}, .software_version = 0});
    emu::set_pace(emu::Pace::Fast);
    emu::register_image(programmer_, emu::ImageRole::flash_programmer);
    emu::register_image(generic_, emu::ImageRole::generic_software);
  }
  ~EmulatedUpdate() override { emu::reset(); }

  // Runs an update of scanner A from the offer to its end.
  void update_through_the_pane() {
    list({with_version(listed_scanner(scanner_a), 0)});
    ASSERT_TRUE(ui_.click("Update Velket…"));
    ui_.settle();
    EXPECT_TRUE(window_shown("Update Velket Software"));
    EXPECT_TRUE(ui_.shows("The scanner has software 0; this Ostrel includes b."));
    ASSERT_TRUE(ui_.click("Update now"));
    ASSERT_TRUE(ui_.state().scanner_tasks.firmware_update_job);
    EXPECT_EQ(ui_.state().scanner_tasks.firmware_update_job->target, scanner_a);
    ASSERT_TRUE(ui_.state().scanner_tasks.firmware_update_job->held);
    EXPECT_EQ(ui_.state().scanner_tasks.firmware_update_job->held->info.uuid, scanner_a);
    ASSERT_TRUE(frames_until_update_ends());
  }
};

TEST_F(EmulatedUpdate, UpdateNowBringsTheScannerTheCarriedSoftware) {
  update_through_the_pane();
  EXPECT_FALSE(ui_.state().messages.status);
  const ScannerNote* note = ui_.state().scan_pane.scanner_notes.find(scanner_a);
  EXPECT_TRUE(note == nullptr || !note->failure_message);
  // The scanner, read through the driver, reports the new version.
  auto back = scanners::discover_scanners();
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].uuid, scanner_a);
  EXPECT_EQ((*back)[0].software_version, carried_version);
}

TEST_F(EmulatedUpdate, AFlashThatLosesAPageEndsInTheFailureMessage) {
  emu::corrupt_next_page_write();
  update_through_the_pane();
  const ScannerNote* note = ui_.state().scan_pane.scanner_notes.find(scanner_a);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->failure_label, "update failed");
  EXPECT_EQ(note->failure_message, "Scanner software update failed: programming SPI flash");
  EXPECT_TRUE(ui_.shows("Scanner software update failed: programming SPI flash"));
  auto back = scanners::discover_scanners();
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->empty()) << "the device stays in the flash programmer";
}

TEST_F(EmulatedUpdate, ADeviceInTheBootLoaderIsFoundAndRestored) {
  ui_.state().scanner_tasks.software_screens.bootloader_devices = nullptr;  // the driver's listing
  list({});
  ui_.settle();  // the first search: nothing in the boot-loader yet
  ASSERT_TRUE(ui_.state().scanner_tasks.software_screens.bootloader_polled_at);
  emu::set_flash({});
  emu::unplug();
  emu::replug();
  ASSERT_EQ(emu::boot_state(), emu::BootState::fx3_bootloader);

  // The next search is two seconds after the last.
  now_ += std::chrono::milliseconds(1999);
  ui_.settle();
  EXPECT_FALSE(window_shown("Scanner in Bootloader Mode"));
  now_ += std::chrono::milliseconds(1);
  ui_.settle();
  EXPECT_TRUE(window_shown("Scanner in Bootloader Mode"));
  EXPECT_TRUE(
      ui_.shows("A device is in boot-loader mode, so its normal software is not running. This usually means a previous "
                "update was interrupted."));
  EXPECT_TRUE(ui_.shows("It's a Velket, restore its software"));

  // Once per appearance: after Cancel it stays closed while the device stays.
  ASSERT_TRUE(ui_.click("Cancel"));
  now_ += std::chrono::seconds(5);
  ui_.settle();
  EXPECT_FALSE(window_shown("Scanner in Bootloader Mode"));
  emu::unplug();
  now_ += std::chrono::seconds(2);
  ui_.settle();
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.bootloader_seen);
  emu::replug();
  now_ += std::chrono::seconds(2);
  ui_.settle();
  EXPECT_TRUE(window_shown("Scanner in Bootloader Mode"));

  ASSERT_TRUE(ui_.click("It's a Velket, restore its software"));
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.bootloader_dialog_open);
  ASSERT_TRUE(ui_.state().scanner_tasks.firmware_update_job);
  EXPECT_FALSE(ui_.state().scanner_tasks.firmware_update_job->target);
  ASSERT_TRUE(frames_until_update_ends());
  EXPECT_FALSE(ui_.state().messages.status);
  EXPECT_EQ(emu::boot_state(), emu::BootState::scanner);
  auto back = scanners::discover_scanners();
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].software_version, carried_version);
}

TEST_F(SoftwareUpdatePane, TheBootLoaderWindowFollowsTheListing) {
  // A failed listing opens nothing.
  std::optional<size_t> found;
  ui_.state().scanner_tasks.software_screens.bootloader_devices = [&found] { return found; };
  ui_.settle();
  ASSERT_TRUE(ui_.state().scanner_tasks.software_screens.bootloader_polled_at);
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.bootloader_seen);
  EXPECT_FALSE(window_shown("Scanner in Bootloader Mode"));

  // With nothing carried the only answer is Cancel.
  found = 1;
  ui_.state().scanner_tasks.software_screens.carried = CarriedSoftware(scanners::UpdateSetup{});
  now_ += std::chrono::seconds(2);
  ui_.settle();
  EXPECT_TRUE(window_shown("Scanner in Bootloader Mode"));
  EXPECT_TRUE(ui_.shows("Cancel"));
  EXPECT_FALSE(ui_.shows("It's a Velket, restore its software"));
  ASSERT_TRUE(ui_.click("Cancel"));

  // A failed listing after an appearance forgets the device, still opening nothing.
  found.reset();
  now_ += std::chrono::seconds(2);
  ui_.settle();
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.bootloader_seen);
  EXPECT_FALSE(window_shown("Scanner in Bootloader Mode"));

  // While a run goes on nothing is searched; a restore is refused by the rule.
  found = 1;
  ui_.state().scanner_tasks.software_screens.carried = CarriedSoftware(setup());
  auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();
  SoftwareUpdateJob job;
  job.target = scanner_b;
  job.events = std::move(rx);
  ui_.state().scanner_tasks.firmware_update_job = std::move(job);
  now_ += std::chrono::seconds(2);
  ui_.settle();
  EXPECT_FALSE(window_shown("Scanner in Bootloader Mode"));
  ui_.state().scanner_tasks.software_screens.bootloader_dialog_open = true;
  ASSERT_TRUE(ui_.click("It's a Velket, restore its software"));
  EXPECT_EQ(ui_.state().messages.status, "Another scanner is being updated. Scanners are updated one at a time.");
  EXPECT_FALSE(ui_.state().scanner_tasks.software_screens.bootloader_dialog_open);
  EXPECT_EQ(ui_.state().scanner_tasks.firmware_update_job->target, scanner_b);
  (void)tx;
}

}  // namespace
}  // namespace ostrel::gui
