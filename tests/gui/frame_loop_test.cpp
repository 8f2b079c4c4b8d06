// The window's update driven frame by frame without a window.
#include "gui/app/main_tabs.h"
#include "gui/app/notices.h"
#include "gui/app/roll_action.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui {
namespace {

using ostrel::gui::testing::HeadlessUi;

// Each test sets the application state directly, runs the interface through HeadlessUi and then
// checks both the state and the widgets that were drawn. Changes made to the state, such as a
// queued action or a close request, take effect when a frame runs. A click drives the interface by
// itself, so its effect on the state can be checked right after it. The fixture gives every test
// its own temporary home.
class FrameLoop : public ::testing::Test {
 protected:
  // The member home_ is constructed before this body runs, so the cached library location is
  // dropped with the temporary home already in place and a location from an earlier test is not
  // reused.
  FrameLoop() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }
  ostrel::testing::TempHome home_;
};

TEST_F(FrameLoop, WithoutARollTheTabsAndTheirHeadingShow) {
  HeadlessUi ui;
  ui.frame();
  for (const char* label : {"⏺ Scan", "⚙ Processing", "⬆ Export"}) {
    auto w = ui.widgets().find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_TRUE(w->enabled) << label;
    EXPECT_GE(w->min.x, 1500 - side_panel_width) << label << " lies in the side panel";
  }
  EXPECT_TRUE(ui.widgets().find("⏺ Scan")->selected);
  EXPECT_TRUE(ui.widgets().find("Scan"));  // the tab's heading

  ASSERT_TRUE(ui.click("⚙ Processing"));
  EXPECT_EQ(ui.state().main_tab, MainTab::Processing);
  EXPECT_TRUE(ui.widgets().find("Processing"));
  ASSERT_TRUE(ui.click("⬆ Export"));
  EXPECT_EQ(ui.state().main_tab, MainTab::Export);
}

// Makes roll 7 current, with a scan that still writes into it.
void start_scanning_roll(AppState& state) {
  state.rolls.push_back({7, "/rolls/20261217-101500-ab12"});
  state.current_roll = 7;
  // A scan counts as writing while its active_scan holds a value. The tests end the writing by
  // resetting that value and leave the scan itself in the list.
  state.running.scans.emplace_back();
  state.running.scans.back().roll_id = 7;
  state.running.scans.back().active_scan.emplace();
}

TEST_F(FrameLoop, AScanningRollKeepsTheScanTab) {
  HeadlessUi ui;
  ui.state().main_tab = MainTab::Export;
  start_scanning_roll(ui.state());
  ui.frame();
  EXPECT_EQ(ui.state().main_tab, MainTab::Scan) << "falls back in the same frame";
  ASSERT_EQ(ui.state().rolls.size(), 1u) << "the current roll is put back";

  for (const char* label : {"⚙ Processing", "⬆ Export"}) {
    EXPECT_FALSE(ui.widgets().find(label)->enabled) << label;
    // A click reports that the label was found, not that it had an effect: it returns true for a
    // disabled tab while main_tab stays on Scan.
    ASSERT_TRUE(ui.click(label));
    EXPECT_EQ(ui.state().main_tab, MainTab::Scan) << label;
    ASSERT_TRUE(ui.hover(label));
    EXPECT_TRUE(ui.widgets().find(tab_locked_text)) << "hover text of " << label;
  }

  // Once the scan stops writing, the other tabs can be chosen again.
  ui.state().running.scans.back().active_scan.reset();
  ASSERT_TRUE(ui.click("⚙ Processing"));
  EXPECT_EQ(ui.state().main_tab, MainTab::Processing);
}

// Closing a roll by its folder (the history card's close, a deleted
// roll's close) spares the roll a scan still writes into; once the scan
// has stopped writing, the same close closes it.
TEST_F(FrameLoop, AClosedRollThatAScanWritesIntoStaysOpen) {
  HeadlessUi ui;
  AppState& s = ui.state();
  start_scanning_roll(s);
  // A copy, not a reference: the second pass removes the roll that owns the original path.
  const std::filesystem::path folder = s.rolls.front().folder;
  struct Case {
    const char* name;
    bool writing;
    size_t rolls_after;
  };
  // Both passes share one state, so their order matters: the refused close leaves the one roll for
  // the second pass to close, taking the count from 1 to 0.
  for (const Case c : {Case{"while the scan writes", true, 1}, Case{"once it stopped", false, 0}}) {
    SCOPED_TRACE(c.name);
    if (!c.writing) s.running.scans.back().active_scan.reset();
    // The close is queued and carried out by the next frame, which is why the count is read after
    // it.
    s.queued_actions.push_back({RollActionKind::close_roll_folder, folder});
    ui.frame();
    EXPECT_EQ(s.rolls.size(), c.rolls_after);
  }
}

TEST_F(FrameLoop, AScanOfAnotherRollLeavesTheTabsFree) {
  HeadlessUi ui;
  start_scanning_roll(ui.state());
  // Roll 7 is still being written, but roll 8 becomes the current one. The tabs are locked by a
  // scan into the current roll, not by any scan that runs.
  ui.state().rolls.push_back({8, "/rolls/20261216-090000-cd34"});
  ui.state().current_roll = 8;
  ui.state().main_tab = MainTab::Export;
  ui.frame();
  EXPECT_EQ(ui.state().main_tab, MainTab::Export);
  EXPECT_TRUE(ui.widgets().find("⚙ Processing")->enabled);
}

TEST_F(FrameLoop, TheDisconnectNoticeStaysUntilOk) {
  HeadlessUi ui;
  ui.state().scanner_disconnected_text = "Velket 135 (serial 0042) was unplugged during the scan.";
  for (int i = 0; i < 5; ++i) ui.frame();
  EXPECT_TRUE(ui.widgets().find(scanner_disconnected_title));
  EXPECT_TRUE(ui.widgets().find("Velket 135 (serial 0042) was unplugged during the scan."));
  EXPECT_TRUE(ui.widgets().find(reconnect_text));

  // Escape and clicks beside it do not close it.
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = true;
  // The key is down for exactly one frame and then released, so that it does not stay pressed
  // during the clicks that follow.
  ui.frame();
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = false;
  ASSERT_TRUE(ui.click("⬆ Export"));
  EXPECT_TRUE(ui.state().scanner_disconnected_text.has_value());
  EXPECT_EQ(ui.state().main_tab, MainTab::Scan) << "the modal blocks the panels";

  ASSERT_TRUE(ui.click("OK"));
  EXPECT_FALSE(ui.state().scanner_disconnected_text.has_value());
  // The click has already cleared the text, but the list of widgets needs a newly drawn frame
  // before the title is gone from it.
  ui.frame();
  EXPECT_FALSE(ui.widgets().find(scanner_disconnected_title));
}

TEST_F(FrameLoop, TheDetectionUnavailableNoticeGivesItsReason) {
  struct Case {
    std::optional<std::string> reason;
    const char* line;
  };
  // With no reason given, the notice falls back to a general sentence instead of showing an empty
  // reason.
  const Case cases[] = {
      {"the CPU lacks AVX2", "Reason: the CPU lacks AVX2"},
      {std::nullopt, "Reason: the linter's runtime could not be used on this computer"},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    ui.state().dust_detection.preflight = {DustPreflight::Kind::not_supported, c.reason};
    ui.state().dust_detection.unavailable_notice = true;
    ui.frame();
    ui.frame();
    EXPECT_TRUE(ui.widgets().find(dust_unavailable_title));
    EXPECT_TRUE(ui.widgets().find(c.line)) << c.line;
    ASSERT_TRUE(ui.click("OK"));
    EXPECT_FALSE(ui.state().dust_detection.unavailable_notice);
  }
}

TEST_F(FrameLoop, BothNoticesAnsweredOneAfterTheOther) {
  HeadlessUi ui;
  ui.state().scanner_disconnected_text = "The scanner went away.";
  ui.state().dust_detection.unavailable_notice = true;
  // With both notices pending, the first OK belongs to the disconnect notice. The other flag must
  // survive that click, so one answer never dismisses two messages.
  ASSERT_TRUE(ui.click("OK"));
  EXPECT_FALSE(ui.state().scanner_disconnected_text.has_value());
  EXPECT_TRUE(ui.state().dust_detection.unavailable_notice);
  ui.frame();
  ASSERT_TRUE(ui.click("OK"));
  EXPECT_FALSE(ui.state().dust_detection.unavailable_notice);
}

TEST_F(FrameLoop, ACloseRequestWithNothingRunningQuits) {
  HeadlessUi ui;
  // A frame without a request comes first, to show that quitting follows from the request and not
  // from merely being idle.
  ui.frame();
  EXPECT_FALSE(ui.state().quit.now);
  ui.state().quit.close_requested = true;
  ui.frame();
  EXPECT_TRUE(ui.state().quit.now);
}

TEST_F(FrameLoop, TheHistoryPanelSlidesInAndSumsTheLibrary) {
  HeadlessUi ui;
  ui.state().library_rolls = {library::RollListEntry{.size_bytes = 1'200'000'000},
                              library::RollListEntry{.size_bytes = 300'000'000}};
  ui.state().history.open = true;
  ui.frame();
  // This compares two booleans: true is greater than false, so it passes exactly when a repaint
  // deadline is set.
  EXPECT_GT(ui.repaint().deadline().has_value(), false) << "the slide asks for its next frame";
  // Thirty frames are enough for the slide to finish, and it must end at exactly 1, not just near
  // it.
  for (int i = 0; i < 30; ++i) ui.frame();
  EXPECT_EQ(ui.state().history.slide, 1.0f);
  // Sizes are summed and shown in decimal units: 1,200,000,000 and 300,000,000 bytes make 1.5 GB.
  // Below, 999 bytes stay in plain bytes and a single roll takes the singular.
  auto summary = ui.widgets().find("2 rolls · 1.5 GB");
  ASSERT_TRUE(summary);
  EXPECT_GE(summary->min.x, 0.0f);
  EXPECT_EQ(history_summary({library::RollListEntry{.size_bytes = 999}}), "1 roll · 999 B");
  EXPECT_EQ(history_summary({}), "0 rolls · 0 B");
}

}  // namespace
}  // namespace ostrel::gui
