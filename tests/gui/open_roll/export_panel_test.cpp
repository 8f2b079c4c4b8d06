// The Export tab driven through the window's update: its buttons by the
// selection and the directory, the EXIF fields and the files they write,
// the date row, the templates, the directory chooser and "Open folder".
#include "base/file_io.h"
#include "gui/export/export_panel_model.h"
#include "gui/platform/native_dialog.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "records/session.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::use_fixture_copy;

struct ExportTab {
  // With `outside_library`, roll A is copied out of the library and opened
  // from there, so that the library can be taken away from under it.
  explicit ExportTab(std::string_view name, bool outside_library = false)
      : home(use_fixture_copy(name)), ui(no_scanners()) {
    roll_folder = fixture_scans(home) / roll_a_folder_name;
    if (outside_library) {
      const fs::path loose = home.parent_path() / "loose" / roll_a_folder_name;
      fs::remove_all(loose.parent_path());
      fs::create_directories(loose.parent_path());
      fs::copy(roll_folder, loose, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      roll_folder = loose;
    }
    open_library_roll(ui.state(), roll_folder);
    EXPECT_EQ(ui.state().rolls.size(), 1u);
    ui.state().main_tab = MainTab::Export;
    ui.state().clock.local_time = [] { return LocalDateTime{{2026, 5, 4}, 21, 49, 7}; };
  }
  ~ExportTab() { native_dialog::set_test_answer({}); }
  // Roll A, open: the constructor's check records a failure to open it, and
  // the exception ends the test there.
  RollSession& roll() {
    if (ui.state().rolls.empty()) throw std::runtime_error("roll A is not open");
    return ui.state().rolls.front();
  }
  fs::path library_file(const char* name) const { return home / ".ostrel" / name; }
  fs::path record_path() const { return roll_folder / "session.json"; }
  std::optional<ui::RecordedWidget> widget(std::string_view label) {
    ui.settle();
    return ui.widgets().find(label);
  }
  void type(const char* field, const char* text) {
    ASSERT_TRUE(ui.click(field)) << field;
    ImGui::GetIO().AddInputCharactersUTF8(text);
    ui.frame();
  }

  fs::path home;
  gui::testing::HeadlessUi ui;
  fs::path roll_folder;
};

TEST(ExportTab, WithoutARollItSaysWhatToDo) {
  use_fixture_copy("ExportTab.NoRoll");
  gui::testing::HeadlessUi ui(no_scanners());
  ui.state().main_tab = MainTab::Export;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Open a roll to export its frames."));
  EXPECT_FALSE(ui.widgets().find("Export contact sheet"));
}

// The export buttons need a selection and a directory.
TEST(ExportTab, ButtonsFollowTheSelectionAndTheDirectory) {
  ExportTab tab("ExportTab.Buttons");
  const struct {
    const char* name;
    std::set<uint32_t> selected;
    bool directory;
    const char* label;
    bool enabled;
    const char* file_preview;
  } cases[] = {
      {"nothing selected", {}, true, "Export (select frames)", false, "1.tiff"},
      {"no directory", {2, 3}, false, "Export 2 selected", false, "Beach.tiff"},
      {"both", {2, 3}, true, "Export 2 selected", true, "Beach.tiff"},
      {"one", {4}, true, "Export 1 selected", true, "4.tiff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tab.roll().selected = c.selected;
    if (c.directory) tab.roll().out_dir = (tab.home.parent_path() / "out").string();
    else tab.roll().out_dir.reset();
    const auto button = tab.widget(c.label);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->enabled, c.enabled);
    const auto sheet = tab.widget("Export contact sheet");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->enabled, c.enabled);
    EXPECT_TRUE(tab.widget(c.file_preview)) << "the first selected frame's file";
    EXPECT_TRUE(tab.widget(c.directory ? "out" : "No directory selected"));
  }
}

TEST(ExportTab, MakeRewritesTheLibraryDefaultsAndDateDoesNot) {
  ExportTab tab("ExportTab.Defaults");
  const fs::path defaults = tab.library_file("exif_defaults.json");
  const std::string before = read_whole_file(defaults).value_or("");
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(tab.ui.click("Now"));
  EXPECT_EQ(tab.roll().exif_date, "2026:05:04 21:49:07");
  EXPECT_EQ(tab.roll().exif_picker_date, (LocalDate{2026, 5, 4}));
  EXPECT_EQ(read_whole_file(defaults).value_or(""), before) << "the date is the roll's alone";
  auto record = load_session_json(tab.record_path().parent_path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->export_fields.exif_date, "2026:05:04 21:49:07") << "the roll's record is written";

  tab.type("Make", " II");
  const std::string make = tab.roll().exif_make;
  EXPECT_NE(make, "Fixture Camera Works");
  EXPECT_NE(make.find(" II"), std::string::npos) << make;
  EXPECT_EQ(tab.ui.state().exif_defaults.make, make);
  const std::string after = read_whole_file(defaults).value_or("");
  EXPECT_NE(after.find("\"make\": \"" + make + "\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"model\": \"Model One\""), std::string::npos) << "all five are written:\n" << after;
  record = load_session_json(tab.record_path().parent_path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->export_fields.exif_make, make);
}

// A library folder that cannot take the defaults' file: the edit is kept,
// the roll's record is written, and the failure is said in a sentence.
TEST(ExportTab, DefaultsThatCannotBeSavedAreSaidAndTheRollIsStillSaved) {
  ExportTab tab("ExportTab.DefaultsFail", true);
  const fs::path library = tab.home / ".ostrel";
  fs::rename(library, tab.home / "library-away");
  ASSERT_EQ(write_whole_file(library, "a file where the library was"), 0);

  tab.type("Make", " II");
  const std::string make = tab.roll().exif_make;
  EXPECT_NE(make.find(" II"), std::string::npos) << make;
  ASSERT_TRUE(tab.ui.state().message_text);
  const std::string& message = *tab.ui.state().message_text;
  EXPECT_TRUE(message.starts_with("Failed to save EXIF defaults: ")) << message;
  EXPECT_NE(message.find(library.string()), std::string::npos) << message;
  EXPECT_EQ(read_whole_file(library).value_or(""), "a file where the library was");
  const auto record = load_session_json(tab.roll_folder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->export_fields.exif_make, make) << "the roll's record is written all the same";
}

// Picking a day keeps the time typed after the date.
TEST(ExportTab, PickingADayKeepsTheTime) {
  ExportTab tab("ExportTab.Picker");
  ASSERT_TRUE(tab.ui.click("Now"));
  ASSERT_TRUE(tab.ui.click("2026-05-04"));
  ASSERT_TRUE(tab.ui.click("1"));
  EXPECT_EQ(tab.roll().exif_date, "2026:05:01 21:49:07");
  EXPECT_EQ(tab.roll().exif_picker_date, (LocalDate{2026, 5, 1}));
}

TEST(ExportTab, TokenButtonsEditTheSharedTemplates) {
  ExportTab tab("ExportTab.Tokens");
  tab.roll().selected = {1, 2};
  ASSERT_TRUE(tab.widget("2026-05-04T2149_Test-Colour-400_Holiday/"));
  const auto help = tab.widget("{twincheck}");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->tooltip, "Twin check number (Scan pane)");
  ASSERT_TRUE(tab.widget("{frame}"));
  // What a token button does; the buttons sit below the headless window's
  // fold, where a click cannot reach them.
  tab.ui.state().export_settings.file_template += "{frame}";
  save_export_templates(tab.ui.state(), tab.roll());
  EXPECT_EQ(tab.ui.state().export_settings.file_template, "{frame_name}{frame}");
  EXPECT_EQ(tab.roll().file_template, "{frame_name}{frame}");
  EXPECT_TRUE(tab.widget("11.tiff"));
  const std::string saved = read_whole_file(tab.library_file("export_settings.json")).value_or("");
  EXPECT_NE(saved.find("\"file_template\": \"{frame_name}{frame}\""), std::string::npos) << saved;
}

TEST(ExportTab, TheDirectoryComesFromTheChooser) {
  ExportTab tab("ExportTab.Directory");
  const fs::path chosen = tab.home.parent_path() / "Prints";
  std::optional<fs::path> answer = chosen;
  native_dialog::set_test_answer([&answer](const native_dialog::DialogRequest&) { return answer; });
  tab.roll().last_export_count = 2;
  ASSERT_TRUE(tab.ui.click("Directory…"));
  EXPECT_EQ(tab.roll().out_dir, chosen.string());
  EXPECT_FALSE(tab.roll().last_export_count) << "the done row goes";
  ASSERT_EQ(native_dialog::test_requests().size(), 1u);
  EXPECT_EQ(native_dialog::test_requests()[0].kind, native_dialog::DialogKind::pick_folder);
  const auto shown = tab.widget("Prints");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tooltip, chosen.string());

  answer.reset();  // cancelled
  ASSERT_TRUE(tab.ui.click("Directory…"));
  EXPECT_EQ(tab.roll().out_dir, chosen.string());
  answer = fs::path("relative/folder");
  ASSERT_TRUE(tab.ui.click("Directory…"));
  EXPECT_EQ(tab.roll().out_dir, chosen.string()) << "a relative folder is not taken";
}

TEST(ExportTab, OpenFolderHandsTheAbsoluteFolderToTheFileManager) {
  ExportTab tab("ExportTab.OpenFolder");
  const fs::path bin = tab.home.parent_path() / "bin";
  fs::create_directories(bin);
  const fs::path received = bin / "received";
  ASSERT_EQ(write_whole_file(bin / "xdg-open",
                             "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/received.part\"\n"
                             "mv \"$(dirname \"$0\")/received.part\" \"$(dirname \"$0\")/received\"\n"),
            0);
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  ostrel::testing::ScopedEnv path("PATH", bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  const fs::path folder = tab.home.parent_path() / "exports" / "done";
  tab.roll().last_export_count = 3;
  tab.roll().last_export_folder = folder;
  ASSERT_TRUE(tab.widget("3 frames exported"));
  ASSERT_TRUE(tab.ui.click("Open folder"));
  while (!fs::exists(received)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_whole_file(received).value_or(""), folder.string());
}

TEST(ExportTab, ResolutionLabels) {
  EXPECT_EQ(export_resolution_label(library::ExportResolution::full), "4064 dpi");
  EXPECT_EQ(export_resolution_label(library::ExportResolution::half), "2032 dpi");
  EXPECT_EQ(export_resolution_label(library::ExportResolution::quarter), "1016 dpi");
  EXPECT_EQ(export_done_text(1), "1 frame exported");
  EXPECT_EQ(export_done_text(3), "3 frames exported");
}

TEST(ExportTab, ChoicesAreRememberedForTheNextRoll) {
  ExportTab tab("ExportTab.Choices");
  ASSERT_TRUE(tab.ui.click("PNG"));
  ASSERT_TRUE(tab.ui.click("1016 dpi"));
  EXPECT_EQ(tab.roll().format, library::ExportFormat::png);
  EXPECT_EQ(tab.roll().resolution, library::ExportResolution::quarter);
  EXPECT_EQ(tab.ui.state().new_roll_defaults.format, library::ExportFormat::png);
  EXPECT_EQ(tab.ui.state().new_roll_defaults.resolution, library::ExportResolution::quarter);
}

}  // namespace
}  // namespace ostrel::gui
