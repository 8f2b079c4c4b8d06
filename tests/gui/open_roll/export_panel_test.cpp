// The Export tab driven through the window's update: its buttons by the
// selection and the directory, the EXIF fields and the files they write,
// the date row, the templates, the directory chooser and "Open folder".
#include "base/file_io.h"
#include "gui/export/export_folder_entry.h"
#include "gui/export/export_panel_model.h"
#include "gui/platform/native_dialog.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_open.h"
#include "open_roll/library_window.h"
#include "records/session.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::use_fixture_copy;

struct ExportTab : testing::RollAWindow {
  // With `outside_library`, roll A is copied out of the library and opened
  // from there, so that the library can be taken away from under it.
  explicit ExportTab(std::string_view name, bool outside_library = false) : RollAWindow(name) {
    fs::path from = folder(roll_a_folder_name);
    if (outside_library) {
      const fs::path loose = home.parent_path() / "loose" / roll_a_folder_name;
      fs::remove_all(loose.parent_path());
      fs::create_directories(loose.parent_path());
      fs::copy(from, loose, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      from = loose;
    }
    open_roll_a(from);
    ui.state().main_tab = MainTab::Export;
    ui.state().clock.local_time = [] { return LocalDateTime{{2026, 5, 4}, 21, 49, 7}; };
    wait_for_the_legacy_analysis();
  }
  // Roll A takes the Legacy look, so its analysis starts as it opens, and the
  // export buttons wait for it; on a busy computer that outlasts the frames a
  // check settles for.
  void wait_for_the_legacy_analysis() {
    if (ui.state().rolls.empty()) return;
    std::vector<size_t> every_frame(roll().frames.size());
    for (size_t i = 0; i < every_frame.size(); ++i) every_frame[i] = i;
    if (!legacy_analysis_pending(roll(), every_frame)) return;
    EXPECT_TRUE(ui.frames_until([&] { return !legacy_analysis_pending(roll(), every_frame); }, std::chrono::minutes(2)))
        << "roll A's Legacy analysis never ended";
  }
  ~ExportTab() { native_dialog::set_test_answer({}); }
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
  ASSERT_TRUE(tab.ui.state().messages.text);
  const std::string& message = *tab.ui.state().messages.text;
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
  save_export_templates(tab.ui.state().export_settings, tab.roll());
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

// On a small screen with two finished scans' cards under the panel, the
// photographer scrolls just far enough to see the export button; after the
// click the progress, then the outcome line, come into view, the progress
// text is said once.
TEST(ExportTab, OnASmallScreenTheExportsOutcomeComesIntoView) {
  ExportTab tab("ExportTab.SmallScreen");
  const auto finished = std::chrono::steady_clock::now() - std::chrono::minutes(1);
  for (uint64_t key : {1u, 2u}) {
    ScanSlot slot;
    slot.key = key;
    slot.roll_id = 100 + key;
    slot.roll_folder = key == 1 ? tab.roll_folder : tab.home.parent_path() / "2026-05-04_Harbour";
    slot.finalised = true;
    slot.started_at = finished - std::chrono::minutes(2);
    slot.finished_at = finished;
    tab.ui.state().running.scans.push_back(std::move(slot));
  }
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  tab.roll().selected = {2, 3};
  tab.roll().out_dir = (tab.home.parent_path() / "out").string();
  for (int i = 0; i < 8; ++i) tab.ui.frame();
  ImGuiWindow* area = nullptr;
  if (const ImGuiWindow* side = ImGui::FindWindowByName("##side"))
    for (ImGuiWindow* w : side->DC.ChildWindows)
      if (std::string_view(w->Name).find("##side_tab") != std::string_view::npos) area = w;
  ASSERT_NE(area, nullptr);
  auto button = tab.widget("Export 2 selected");
  ASSERT_TRUE(button);
  // The button's foot at the area's foot, as far as a scroll wheel takes it.
  ImGui::SetScrollY(area, std::max(0.0f, area->Scroll.y + button->max.y - area->InnerClipRect.Max.y + 2.0f));
  button = tab.widget("Export 2 selected");
  ASSERT_TRUE(button);
  ASSERT_LE(button->max.y, button->clip_max.y) << "the button shows whole before the click";
  ASSERT_TRUE(tab.ui.click("Export 2 selected"));
  std::optional<ui::RecordedWidget> line;
  ASSERT_TRUE(tab.ui.frames_until([&] {
    const RollSession& roll = tab.roll();
    if (roll.export_running->load()) {
      const std::string said = export_progress_view(roll.export_status).text;
      int times = 0;
      for (const ui::RecordedWidget& w : tab.ui.widgets().widgets()) times += w.label == said ? 1 : 0;
      EXPECT_LE(times, 1) << said;
    }
    return roll.last_export_count.has_value() || roll.export_error.has_value();
  })) << "the export ends";
  ASSERT_FALSE(tab.roll().export_error) << *tab.roll().export_error;
  line = tab.widget("2 frames exported");
  ASSERT_TRUE(line);
  EXPECT_GE(line->min.y, line->clip_min.y) << "the outcome line shows whole";
  EXPECT_LE(line->max.y, line->clip_max.y) << "the outcome line shows whole";
  ImGui::GetIO().DisplaySize = ImVec2(1500, 1000);
}

// The contact sheet's export says that the sheet was written and where,
// in place of the frames' export before it; one cancelled before all its
// frames were in says that nothing was written.
TEST(ExportTab, TheContactSheetsExportSaysWhatItWroteAndWhere) {
  ExportTab tab("ExportTab.ContactSheetOutcome");
  tab.roll().selected = {2, 3};
  tab.roll().out_dir = (tab.home.parent_path() / "out").string();
  auto export_with = [&](const char* button) {
    ASSERT_TRUE(tab.widget(button));
    ASSERT_TRUE(tab.ui.click(button));
    ASSERT_TRUE(tab.ui.frames_until([&] {
      return !tab.roll().export_running->load() && !tab.roll().export_job &&
             (tab.roll().last_export_count || tab.roll().export_error);
    })) << "the export ends";
    ASSERT_FALSE(tab.roll().export_error) << *tab.roll().export_error;
  };
  export_with("Export 2 selected");
  ASSERT_TRUE(tab.widget("2 frames exported"));
  ASSERT_TRUE(tab.roll().last_export_folder);
  const fs::path sheet = *tab.roll().last_export_folder / "contact-sheet.tiff";

  export_with("Export contact sheet");
  EXPECT_TRUE(fs::is_regular_file(sheet));
  EXPECT_TRUE(tab.widget("Contact sheet of 2 frames written: " + sheet.string())) << "the sheet's outcome is not said";
  EXPECT_FALSE(tab.widget("2 frames exported")) << "the frames' outcome outlives the sheet";
  EXPECT_TRUE(tab.widget("Open folder"));

  // The sheet's thread, cancelled after one of its two frames, wrote none.
  tab.roll().export_sheet_file = sheet;
  tab.roll().export_frames = 2;
  auto [tx, rx] = chan::unbounded<library::ExportOutcome>();
  tx.send(library::ExportOutcome{1, {}});
  tab.roll().export_job = std::move(rx);
  tab.ui.settle();
  EXPECT_TRUE(tab.widget(contact_sheet_cancelled_text));
  EXPECT_FALSE(tab.widget("1 frame exported"));
  EXPECT_FALSE(tab.widget("Contact sheet of 1 frame written: " + sheet.string()));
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

// A PATH of one empty folder: neither zenity nor xdg-open is installed.
struct NoDesktopPrograms {
  explicit NoDesktopPrograms(const fs::path& home) : bin(home.parent_path() / "empty-bin") {
    fs::create_directories(bin);
  }
  fs::path bin;
  ostrel::testing::ScopedEnv path{"PATH", bin.string()};
};

// Without zenity the window says why there is no chooser and takes a typed
// folder, made when it does not exist yet; Export is then possible.
TEST(ExportTab, WithoutAChooserTheFolderIsTyped) {
  ExportTab tab("ExportTab.TypedFolder");
  NoDesktopPrograms none(tab.home);
  tab.roll().out_dir.reset();
  tab.roll().selected = {2, 3};
  ASSERT_TRUE(tab.widget(no_folder_chooser_text));
  EXPECT_FALSE(tab.widget("Directory…")) << "a chooser that cannot open is not offered";
  ASSERT_TRUE(tab.widget("Export 2 selected"));
  EXPECT_FALSE(tab.widget("Export 2 selected")->enabled);

  const fs::path typed = tab.home.parent_path() / "Prints" / "Harbour";
  tab.type("typed_out_dir", typed.c_str());
  ASSERT_TRUE(tab.ui.click(use_typed_folder_label));
  EXPECT_EQ(tab.roll().out_dir, typed.string());
  EXPECT_TRUE(fs::is_directory(typed));
  EXPECT_TRUE(tab.widget("Harbour"));
  ASSERT_TRUE(tab.widget("Export 2 selected"));
  EXPECT_TRUE(tab.widget("Export 2 selected")->enabled);
}

// The folder field shows the folder the files go to: a roll opened after
// one whose folder was typed takes that folder, and its field says so
// rather than its example; what the photographer types there stays.
TEST(ExportTab, TheFolderFieldShowsTheFolderTheFilesGoTo) {
  ExportTab tab("ExportTab.FieldShowsTheFolder");
  NoDesktopPrograms none(tab.home);
  tab.roll().out_dir.reset();
  tab.ui.settle();
  EXPECT_EQ(typed_export_folder(tab.roll()).text, "") << "no folder yet: the field shows its example";
  const fs::path typed = tab.home.parent_path() / "Prints" / "Harbour";
  tab.type("typed_out_dir", typed.c_str());
  ASSERT_TRUE(tab.ui.click(use_typed_folder_label));
  ASSERT_EQ(tab.roll().out_dir, typed.string());

  open_library_roll(tab.state(), tab.folder(ostrel::testing::roll_b_folder_name));
  tab.state().main_tab = MainTab::Export;
  tab.ui.settle();
  RollSession& second = tab.current();
  ASSERT_EQ(second.folder, tab.folder(ostrel::testing::roll_b_folder_name));
  ASSERT_EQ(second.out_dir, typed.string()) << "the second roll exports where the first did";
  EXPECT_EQ(typed_export_folder(second).text, typed.string()) << "the field does not show where the files go";

  // Typing over it is the photographer's, until the folder is used.
  const fs::path other = tab.home.parent_path() / "Prints" / "Quay";
  typed_export_folder(second).text = other.string();
  tab.ui.settle();
  EXPECT_EQ(typed_export_folder(second).text, other.string());
  ASSERT_TRUE(tab.ui.click(use_typed_folder_label));
  EXPECT_EQ(second.out_dir, other.string());
  EXPECT_EQ(typed_export_folder(second).text, other.string());
}

// A typed folder that cannot take the files is refused with the reason,
// and the directory the roll had stays.
TEST(ExportTab, ATypedFolderThatCannotBeUsedIsRefusedWithItsReason) {
  ExportTab tab("ExportTab.TypedFolderRefused");
  NoDesktopPrograms none(tab.home);
  const fs::path base = tab.home.parent_path();
  ASSERT_EQ(write_whole_file(base / "a-file", "x"), 0);
  fs::create_directories(base / "locked");
  ::chmod((base / "locked").c_str(), 0555);
  struct Case {
    std::string typed;
    std::string message;
  };
  std::vector<Case> cases = {
      {"   ", "Type the path of the folder the files should go to."},
      {"Pictures/out", "Pictures/out is not a full path; type it from the top, starting with \"/\"."},
      {(base / "a-file").string(), (base / "a-file").string() + " is a file, not a folder; type the path of a folder."},
      {(base / "a-file" / "below").string(),
       "The folder " + (base / "a-file" / "below").string() + " does not exist and cannot be made: Not a directory."},
  };
  // Root may write anywhere, so the locked folder only refuses others.
  if (::geteuid() != 0)
    cases.push_back({(base / "locked").string(),
                     "The folder " + (base / "locked").string() + " cannot be written to; choose one of your own."});
  const std::string kept = (base / "kept").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    tab.roll().out_dir = kept;
    typed_export_folder(tab.roll()).text = c.typed;
    ASSERT_TRUE(tab.ui.click(use_typed_folder_label));
    EXPECT_EQ(tab.roll().out_dir, kept);
    EXPECT_EQ(typed_export_folder(tab.roll()).message, c.message);
    EXPECT_TRUE(tab.widget(c.message)) << "the reason is shown";
  }
  EXPECT_FALSE(fs::exists(base / "Pictures")) << "a relative path is not made under the working folder";
}

// With zenity on PATH the chooser is offered and no typed field.
TEST(ExportTab, WithAChooserNoFolderIsTyped) {
  ExportTab tab("ExportTab.ChooserFound");
  const fs::path bin = tab.home.parent_path() / "bin";
  fs::create_directories(bin);
  ASSERT_EQ(write_whole_file(bin / "zenity", "#!/bin/sh\nexit 1\n"), 0);
  ::chmod((bin / "zenity").c_str(), 0755);
  ostrel::testing::ScopedEnv path("PATH", bin.string());
  EXPECT_TRUE(tab.widget("Directory…"));
  EXPECT_FALSE(tab.widget(no_folder_chooser_text));
  EXPECT_FALSE(tab.widget("typed_out_dir"));
}

// Without xdg-open "Open folder" says where the files are instead of
// doing nothing.
TEST(ExportTab, OpenFolderWithoutAFileManagerSaysWhereTheFilesAre) {
  ExportTab tab("ExportTab.NoFileManager");
  NoDesktopPrograms none(tab.home);
  const fs::path folder = tab.home.parent_path() / "exports" / "done";
  tab.roll().last_export_count = 3;
  tab.roll().last_export_folder = folder;
  ASSERT_TRUE(tab.widget("3 frames exported"));
  EXPECT_FALSE(tab.widget(no_file_manager_text(folder)));
  ASSERT_TRUE(tab.ui.click("Open folder"));
  EXPECT_TRUE(tab.widget("No file manager can be opened (xdg-open is not installed); the files are in " +
                         folder.string() + "."));
}

}  // namespace
}  // namespace ostrel::gui
