// The USB-buffer warning at the edges of the kernel's pool: each streaming
// scanner takes about 16.25 MiB, so the pool must hold one more stream than
// those already counted: the scans holding the scanner, the calibrations
// and the film window. While it holds, the film window does not open.
#include "gui/app/state_parts.h"
#include "gui/scan/pane/film_rows.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::gui {
namespace {

constexpr const char* emulate = "OSTREL_EMULATE_SCANNER";
const scanners::ScannerUuid scanner_a{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
const scanners::ScannerUuid scanner_b{0x0012AB35, 0xCD56EF79, 0x9A0B0C0E};

TEST(UsbBufferWarning, ThePoolMustHoldOneMoreStream) {
  struct Case {
    std::optional<uint32_t> limit_mb;
    uint64_t streams;
    bool warned;
  };
  const Case cases[] = {
      {16, 0, true},
      {17, 0, false},
      {17, 1, true},
      {32, 1, true},
      {33, 1, false},
      {48, 1, false},
      {48, 2, true},
      {49, 2, false},
      {49, 3, true},
      {0, 9, false},             // 0: no limit
      {std::nullopt, 9, false},  // unreadable
  };
  for (const Case& c : cases) {
    const auto warning = usb_buffer_warning(c.limit_mb, c.streams);
    EXPECT_EQ(warning.has_value(), c.warned) << c.limit_mb.value_or(99) << " MB, " << c.streams << " streams";
  }
  EXPECT_EQ(usb_buffer_warning(16, 0).value_or("").rfind(
                "Linux limits USB buffers to 16 MB for every device together; each scanner streaming needs about 16 "
                "MB. ",
                0),
            0u);
}

class UsbBufferStreams : public ::testing::Test {
 protected:
  UsbBufferStreams() : home_("usb_streams_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
  }
  ~UsbBufferStreams() override { library::reset_library_location_cache(); }

  ostrel::testing::ScopedEnv not_emulating_{emulate, std::nullopt};
  ostrel::testing::TempHome home_;
};

TEST_F(UsbBufferStreams, TheWindowCountsItsScansCalibrationsAndFilmWindow) {
  struct Case {
    uint32_t limit_mb;
    int scans;
    int calibrations;
    bool film_window;
    bool warned;
  };
  const Case cases[] = {
      {16, 0, 0, false, true},  // 16,777,216 < 17,039,360: not even the first stream
      {17, 0, 0, false, false},
      {17, 1, 0, false, true},  // the running scan takes the pool's one share
      {48, 0, 1, true, true},   // 3 × 17,039,360 > 50,331,648
      {49, 0, 1, true, false},
      {49, 1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit_mb << " MB, " << c.scans << " scans, " << c.calibrations
                                      << " calibrations, film window " << c.film_window);
    testing::PaneHarness pane;
    AppState& s = pane.state();
    s.scan_pane.usbfs_limit_mb = [limit = c.limit_mb] { return std::optional<uint32_t>(limit); };
    for (int i = 0; i < c.scans; ++i) {
      ScanSlot slot;
      slot.key = s.running.scans.size() + 1;
      slot.active_scan.emplace();
      s.running.scans.push_back(std::move(slot));
    }
    for (int i = 0; i < c.calibrations; ++i) s.scanner_tasks.calibration_jobs.emplace_back();
    if (c.film_window) s.scanner_tasks.film_window.emplace();
    const SelectedScannerFacts facts = selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks);
    EXPECT_EQ(facts.usb_buffer_warning.has_value(), c.warned);
    if (facts.usb_buffer_warning) EXPECT_EQ(facts.usb_buffer_warning, usb_buffer_warning(c.limit_mb, 99)) << "the text quotes the limit";
  }
}

TEST_F(UsbBufferStreams, WhileTheWarningHoldsTheFilmWindowDoesNotOpen) {
  testing::PaneHarness pane;
  AppState& s = pane.state();
  s.scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(16); };
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {testing::listed_scanner(scanner_a)});
  pane.settle();
  const SelectedScannerFacts facts = selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks);
  ASSERT_TRUE(facts.identity);
  ASSERT_TRUE(facts.usb_buffer_warning);
  open_film_window_from_pane(scan_pane_parts(s), facts, std::nullopt, false);
  EXPECT_FALSE(s.scanner_tasks.film_window) << "no film window while the pool is too small";
  EXPECT_EQ(s.messages.status, facts.usb_buffer_warning) << "the warning becomes the pane's message";
  pane.settle();
  EXPECT_TRUE(pane.shows(*facts.usb_buffer_warning));

  // Raised limit, as the package's rule raises it when the scanner is
  // plugged in again: the pane reads the pool once the list changes, and
  // the same request now reaches the scanner (none answers here), so the
  // warning is no longer what the pane says.
  s.scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(512); };
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {});
  pane.settle();
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {testing::listed_scanner(scanner_a)});
  const SelectedScannerFacts raised = selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks);
  EXPECT_FALSE(raised.usb_buffer_warning);
  open_film_window_from_pane(scan_pane_parts(s), raised, std::nullopt, false);
  EXPECT_NE(s.messages.status, facts.usb_buffer_warning);
}

TEST_F(UsbBufferStreams, ThePoolIsReadWhenTheListOrTheSelectionChangesNotEachFrame) {
  testing::PaneHarness pane;
  AppState& s = pane.state();
  // Each read gives a new limit, so a stale reading shows in the warning too.
  uint32_t reads = 0;
  s.scan_pane.usbfs_limit_mb = [&reads] { return std::optional<uint32_t>(++reads); };
  struct Step {
    const char* what;
    std::function<void()> change;
    uint32_t reads_after;
  };
  const Step steps[] = {
      {"two scanners listed",
       [&] {
         take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                                   {testing::listed_scanner(scanner_a), testing::listed_scanner(scanner_b)});
       },
       1},
      {"nothing changes", [] {}, 1},
      {"the second scanner selected", [&] { s.scan_pane.selected_scanner = 1; }, 2},
      {"the same list again",
       [&] {
         take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                                   {testing::listed_scanner(scanner_a), testing::listed_scanner(scanner_b)});
       },
       2},
      {"the second scanner unplugged",
       [&] {
         take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                                   {testing::listed_scanner(scanner_a)});
       },
       3},
      // The pane now selects the one scanner left; past the list's end is none.
      {"no scanner selected", [&] { s.scan_pane.selected_scanner = 7; }, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (int i = 0; i < 120; ++i) pane.frame();
    EXPECT_EQ(reads, step.reads_after);
    // The warning quotes the reading the pane holds.
    EXPECT_EQ(selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks).usb_buffer_warning,
              usb_buffer_warning(reads, 0));
    EXPECT_EQ(reads, step.reads_after);
  }
}

}  // namespace
}  // namespace ostrel::gui
