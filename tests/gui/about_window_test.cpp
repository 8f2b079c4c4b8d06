// The window "About Ostrel": its rows, the download of a newer release, the
// log-sharing switch, the keys, and what keeps the library from moving.
#include "gui/about/about_window.h"
#include "gui/app/about_step.h"
#include "gui/app/state_parts.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

using ostrel::gui::testing::HeadlessUi;

// Tests build their interface from inputs(), whose callbacks share the last three fields below
// with the fixture. A test can therefore change what a callback answers, or read what it recorded,
// while the interface is alive.
class AboutWindow : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the cached library location is dropped once
  // this test's own home exists. Without the reset, a location resolved by an earlier test in the
  // same process could carry over.
  AboutWindow() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }

  // An empty answer means the sharing question has not been answered yet, which differs from an
  // answered no. The callbacks capture copies of the shared pointers rather than the fixture
  // itself.
  StartupInputs inputs(std::optional<bool> answer) {
    StartupInputs in;
    in.log_sharing = answer;
    // The flag is read at each call, not copied here, so a test can clear it after the fixture is
    // built.
    in.shell.log_sharing_available = [available = available_] { return *available; };
    // Records every answer in order and reports success, so tests can check both the values and
    // how often they were stored.
    in.shell.store_log_sharing = [stored = stored_](bool on) -> Result<void> {
      stored->push_back(on);
      return {};
    };
    // The address is copied into a string of its own, since the view need not outlive the call. No
    // browser opens.
    in.shell.open_page = [opened = opened_](std::string_view url) { opened->emplace_back(url); };
    return in;
  }

  // The right-hand text of a row: the next recorded widget on its line.
  static std::optional<std::string> row_value(const HeadlessUi& ui, std::string_view key) {
    // The value must be recorded directly after its key and have exactly the same top edge. A
    // matching label whose neighbour sits on another line is passed over and the search goes on.
    // Writing i + 1 < size() keeps an empty list from wrapping round, as size() - 1 would.
    const auto& w = ui.widgets().widgets();
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i].label == key && w[i + 1].min.y == w[i].min.y) return w[i + 1].label;
    }
    return std::nullopt;
  }

  ostrel::testing::TempHome home_;
  std::shared_ptr<bool> available_ = std::make_shared<bool>(true);
  std::shared_ptr<std::vector<bool>> stored_ = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();
};

// Only the About step, so that the scanner list and the first-start
// question of the whole update leave the state as the test sets it.
void about_only(AppState& s) { run_about_step(s); }

TEST_F(AboutWindow, ShowsTheVersionBuildAndScannerSoftware) {
  HeadlessUi ui(inputs(false), about_only);
  ui.state().about.open = true;
  // One number is shorter than seven hex digits and one is longer, so the rows show both padding
  // (3f1 becomes 00003f1) and a full eight digits.
  ui.state().scan_pane.scanner_software_ids = {0x3f1, 0x12345678};
  ui.state().scan_pane.selected_scanner = 0;
  ui.settle();
  EXPECT_EQ(row_value(ui, "Version"), "2.1.0");
  EXPECT_EQ(row_value(ui, "Build"), "c2a1368");
  EXPECT_EQ(row_value(ui, "Velket"), "00003f1");
  EXPECT_FALSE(ui.widgets().find("Update"));
  ui.state().scan_pane.selected_scanner = 1;
  ui.settle();
  EXPECT_EQ(row_value(ui, "Velket"), "12345678");
  ui.state().scan_pane.selected_scanner = 2;  // past the list: no scanner chosen
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Velket"));
}

TEST_F(AboutWindow, ListsEachCorrectionKeyBesideWhatItDoes) {
  HeadlessUi ui(inputs(false), about_only);
  ui.state().about.open = true;
  ui.settle();
  const std::vector<std::pair<std::string, std::string>> lines{
      {"D / L", "Denser / lighter print"},  {"C / R", "More cyan / more red"},  {"M / G", "More magenta / more green"},
      {"Y / B", "More yellow / more blue"}, {"H / S", "Harder / softer grade"}, {"N", "Neutral pick"},
      {"0", "Clear the correction"},
  };
  for (const auto& [key, what] : lines) EXPECT_EQ(row_value(ui, key), what) << key;
  EXPECT_TRUE(ui.widgets().find("Processing tab only. Hold Shift to invert any of these."));
}

// Seven is a minimum width, not a limit: 1000 gains three zeros, 1234567 fits exactly and fedcba98
// keeps all eight digits.
TEST_F(AboutWindow, SoftwareVersionsHaveSevenDigitsAtLeast) {
  EXPECT_EQ(scanner_software_text(0x3f1), "00003f1");
  EXPECT_EQ(scanner_software_text(0x1000), "0001000");
  EXPECT_EQ(scanner_software_text(0x1234567), "1234567");
  EXPECT_EQ(scanner_software_text(0xfedcba98), "fedcba98");
}

TEST_F(AboutWindow, AKnownReleaseOffersItsDownload) {
  HeadlessUi ui(inputs(false));
  ui.state().about.open = true;
  // The first version is the one on offer, and it gives the button its label, "Download 2.2.0".
  ui.state().release_check.newer_release = UpdateInfo{{2, 2, 0}, {2, 1, 0}, std::nullopt, {}, 0};
  ASSERT_TRUE(ui.click("Download 2.2.0"));
  ASSERT_EQ(opened_->size(), 1u);
  EXPECT_TRUE((*opened_)[0].starts_with("https://"));
  EXPECT_TRUE(ui.state().about.open);
}

TEST_F(AboutWindow, TheSharingBoxIsTickedOnlyForAYes) {
  // No answer must look like a no: the box may not be ticked before the user has agreed.
  for (const auto& [answer, ticked] :
       {std::pair<std::optional<bool>, bool>{std::nullopt, false}, {false, false}, {true, true}}) {
    // The answer goes in through the startup inputs, so each case needs a fresh interface.
    HeadlessUi ui(inputs(answer), about_only);
    ui.state().about.open = true;
    ui.settle();
    const auto box = ui.widgets().find("Share logs with Dervo Engineering");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->selected, ticked);
  }
}

TEST_F(AboutWindow, TogglingTheBoxStoresTheAnswerAtOnce) {
  HeadlessUi ui(inputs(true));
  ui.state().about.open = true;
  ASSERT_TRUE(ui.click("Share logs with Dervo Engineering"));
  // One click gives exactly one stored answer, with no separate confirming step. The second click
  // appends to the same list.
  EXPECT_EQ(*stored_, std::vector<bool>{false});
  // An empty optional never equals false, so this also proves that an answer is present.
  EXPECT_EQ(ui.state().log_sharing.answer, false);
  ASSERT_TRUE(ui.click("Share logs with Dervo Engineering"));
  EXPECT_EQ(*stored_, (std::vector<bool>{false, true}));
}

TEST_F(AboutWindow, WithoutAnEndpointTheLogsSectionIsLeftOut) {
  *available_ = false;
  HeadlessUi ui(inputs(false));
  ui.state().about.open = true;
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Logs"));
  EXPECT_FALSE(ui.widgets().find("Share logs with Dervo Engineering"));
  EXPECT_TRUE(ui.widgets().find("Keyboard shortcuts"));
  EXPECT_TRUE(ui.widgets().find("Correction keys"));
  EXPECT_EQ(row_value(ui, "D / L"), "Denser / lighter print");
  EXPECT_EQ(row_value(ui, "0"), "Clear the correction");
}

TEST_F(AboutWindow, EscapeClosesIt) {
  HeadlessUi ui(inputs(false));
  ui.state().about.open = true;
  ui.settle();
  // KeyMap turns ImGui's key name into an index into KeysDown. The key is down for a single frame,
  // which ImGui sees as one press, and is released afterwards.
  ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[ImGuiKey_Escape]] = true;
  ui.frame();
  ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[ImGuiKey_Escape]] = false;
  EXPECT_FALSE(ui.state().about.open);
}

TEST_F(AboutWindow, TheLibrarySectionSaysWhereItIsWhatItHoldsAndWhatItNeeds) {
  auto shown = std::make_shared<std::vector<std::filesystem::path>>();
  StartupInputs in = inputs(false);
  in.shell.open_folder = [shown](const std::filesystem::path& folder) {
    shown->push_back(folder);
    return true;
  };
  HeadlessUi ui(std::move(in), about_only);
  ui.state().about.open = true;
  // The expected folder comes from the program's own lookup under the test's home, so no path is
  // written out here.
  const auto location = library::resolve_library_location();
  ASSERT_TRUE(location.ok());
  const std::string folder = location->folder.string();
  // Both cases run on the same open window, so the section must follow the flag as it changes.
  for (const bool missing : {false, true}) {
    ui.state().library_windows.marker_missing = missing;
    ui.settle();
    const auto title = ui.widgets().find("Library");
    const auto purpose = ui.widgets().find(library_purpose_text);
    const auto path = ui.widgets().find(folder);
    const auto change = ui.widgets().find(change_library_label);
    const auto disk = ui.widgets().find(library_disk_text);
    // Stops the test before any of these optionals is dereferenced below.
    ASSERT_TRUE(title && purpose && path && change && disk) << missing;
    EXPECT_EQ(path->tooltip, folder) << "the whole path on hover";
    EXPECT_LT(title->min.y, purpose->min.y);
    EXPECT_LT(purpose->min.y, path->min.y);
    EXPECT_LT(path->min.y, change->min.y);
    EXPECT_LT(change->min.y, disk->min.y) << "the disk it needs comes under the buttons";
    const auto red = ui.widgets().find(library_missing_text);
    EXPECT_EQ(red.has_value(), missing) << "the drive is said to be missing only when it is";
    if (red) {
      EXPECT_LT(path->min.y, red->min.y);
    }
    const auto show = ui.widgets().find(show_library_label);
    EXPECT_EQ(show.has_value(), !missing) << "a folder that is not there cannot be shown";
    if (show) {
      EXPECT_EQ(show->min.y, change->min.y) << "on the row of Change…";
    }
  }
  // The loop ends with the drive missing, when the show button is absent, so the flag must be
  // cleared before the click.
  ui.state().library_windows.marker_missing = false;
  ASSERT_TRUE(ui.click(show_library_label));
  EXPECT_EQ(*shown, std::vector<std::filesystem::path>{location->folder});
  EXPECT_TRUE(ui.state().about.open);
  EXPECT_FALSE(ui.state().library_windows.dialog) << "showing the folder changes nothing";
}

// Reasons pile up without earlier ones being removed, so each new message proves that its reason
// outranks those already present. From first to last the order is scan, film or profile window,
// export, scanner.
TEST_F(AboutWindow, TheLibraryBlockerGivesTheFirstReason) {
  HeadlessUi ui(inputs(false));
  AppState& s = ui.state();
  // library_work is called afresh for each check because the state changes in between.
  EXPECT_FALSE(library_change_blocker(library_work(s)));
  s.scanner_tasks.calibration_jobs.emplace_back();
  EXPECT_EQ(library_change_blocker(library_work(s)), "Wait for the scanner to finish first.");
  s.rolls.emplace_back();
  s.rolls.back().export_running->store(true);
  EXPECT_EQ(library_change_blocker(library_work(s)), "Wait for the export to finish first.");
  s.processing.profiles_open = true;
  EXPECT_EQ(library_change_blocker(library_work(s)), "Close the film or profile window first.");
  s.running.scans.emplace_back();
  EXPECT_EQ(library_change_blocker(library_work(s)), "Finish the scan and close it first.");
  // Takes the made-up work out again before the interface is destroyed at the end of the test.
  s.running.scans.clear();
  s.rolls.clear();
  s.scanner_tasks.calibration_jobs.clear();
  s.processing.profiles_open = false;
}

}  // namespace
}  // namespace ostrel::gui
