// The roll keys while a dialog or a question stands over the roll: none of
// them reaches the roll behind it, and Escape closes only the dialog (where
// it has a close or a Cancel) and nothing else.
#include "edit_roll.h"
#include "gui/platform/input_feed.h"
#include "headless_ui.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace keys_behind_dialogs {

using testing::EditRoll;
using testing::HeadlessUi;

// One scanner listed, the emulated Velket 135's identity without the
// emulator: the calibration's dialogs stand only for a listed scanner.
StartupInputs one_scanner_listed() {
  StartupInputs inputs;
  inputs.scanner_lister = [] {
    scanners::ScannerInfo info;
    info.model = &scanners::velket_135();
    info.uuid = scanners::ScannerUuid{};
    info.superspeed = true;
    return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>(std::vector{info});
  };
  return inputs;
}

// A key as the desktop reports it, with Ctrl held around it when asked.
void tap(InputFeed& feed, int key, bool ctrl = false) {
  const int mods = ctrl ? GLFW_MOD_CONTROL : 0;
  if (ctrl) feed.key(GLFW_KEY_LEFT_CONTROL, KeyAction::press, 0);
  feed.key(key, KeyAction::press, mods);
  feed.key(key, KeyAction::release, mods);
  if (ctrl) feed.key(GLFW_KEY_LEFT_CONTROL, KeyAction::release, mods);
}

struct Key {
  const char* name;
  int key;
  bool ctrl = false;
};

// What a roll key could change: the frames, their edits and undo history,
// the selection, the opened frame and which roll is open.
std::string roll_look(AppState& s) {
  std::string out = fmt::format("current {} of {} rolls;", s.current_roll.value_or(0), s.rolls.size());
  if (s.rolls.empty()) return out;
  const RollSession& roll = s.rolls.front();
  out += " frames";
  for (const pipeline::FrameSpan& f : roll.frames) out += fmt::format(" {}@{}", f.number, f.center_x);
  out += "; corrections";
  for (const auto& [n, c] : roll.frame_corrections)
    out += fmt::format(" {}:{},{},{},{},{}", n, c.c, c.m, c.y, c.d, c.contrast);
  out += "; selected";
  for (uint32_t n : roll.selected) out += fmt::format(" {}", n);
  out += fmt::format("; opened {}; undo {}", roll.opened_frame.value_or(0), roll.undo_stack.size());
  return out;
}

struct DialogCase {
  const char* name;
  MainTab tab;
  bool selection;      // frame 4 selected under the dialog
  bool escape_closes;  // the dialog has a close or a Cancel
  std::function<void(AppState&, HeadlessUi&)> open;
  std::function<bool(const AppState&, const HeadlessUi&)> shown;
};

bool shows(const HeadlessUi& ui, const char* label) { return ui.widgets().find(label).has_value(); }

std::vector<DialogCase> dialog_cases() {
  return {
      {"the Re-run frame detection question", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi& ui) {
         s.scan_pane.new_roll_aspect_auto = false;
         s.scan_pane.new_roll_aspect = {3, 2};
         ASSERT_TRUE(ui.click("Full frame 3:2"));
         ASSERT_TRUE(ui.click("Half frame 18×24"));
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.processing.redetect_dialog_open && shows(ui, "Re-run detection");
       }},
      {"a card's delete question", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi& ui) {
         s.history.open = true;
         s.history.pending_roll_delete = s.library_rolls.front().folder;
         ASSERT_TRUE(ui.frames_until([&] { return s.history.slide >= 1.0f; }));
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.history.pending_roll_delete && shows(ui, "Delete permanently?");
       }},
      {"the trim question", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi&) {
         s.history.pending_trim = TrimConfirmation{s.library_rolls.front().folder, "Roll 2", {}, 6, 2000, 1000, 1, 1};
       },
       [](const AppState& s, const HeadlessUi&) { return s.history.pending_trim.has_value(); }},
      {"the trim outcome", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi&) {
         s.history.trim_outcome = TrimOutcome{TrimOutcome::Kind::Done, "Roll 2\n\nTrimmed: 1 KB freed."};
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.history.trim_outcome && shows(ui, "Roll 2\n\nTrimmed: 1 KB freed.");
       }},
      {"the quit question", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi&) {
         // A roll that could not be saved holds the close.
         s.rolls.front().save_failure = "the disk is full";
         s.quit.close_requested = true;
       },
       [](const AppState& s, const HeadlessUi& ui) { return s.quit.dialog_open && shows(ui, "Quit anyway"); }},
      {"the switch question", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi&) {
         s.rolls.front().save_failure = "the disk is full";
         s.unsaved_leave =
             UnsavedRollLeave{1, "Switch the library?", "Switching the library", "Switch anyway", [](AppState&) {}};
       },
       [](const AppState& s, const HeadlessUi& ui) { return s.unsaved_leave && shows(ui, "Switch anyway"); }},
      {"the flat field dialog", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi&) {
         s.scanner_tasks.flat_field_dialog = FlatFieldDialog{{}, false};
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.scanner_tasks.flat_field_dialog && shows(ui, "Gate is empty, start");
       }},
      {"the rotation dialog", MainTab::Scan, true, false,
       [](AppState& s, HeadlessUi&) { s.scanner_tasks.rotation_dialog = scanners::ScannerUuid{}; },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.scanner_tasks.rotation_dialog && shows(ui, "Film loaded, start");
       }},
      {"the calibration's notice", MainTab::Scan, true, false,
       [](AppState& s, HeadlessUi&) {
         s.scanner_tasks.calibration_notices.push_back({"Velket 135", false});
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return !s.scanner_tasks.calibration_notices.empty() && shows(ui, "Film removed");
       }},
      {"a notice", MainTab::Processing, true, false,
       [](AppState& s, HeadlessUi&) { s.scanner_disconnected_text = "The scanner went away."; },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.scanner_disconnected_text && shows(ui, "The scanner went away.");
       }},
      {"the Library dialog", MainTab::Processing, true, true,
       [](AppState&, HeadlessUi& ui) {
         tap(ui.input(), GLFW_KEY_I, true);
         ASSERT_TRUE(ui.frames_until_handed_over());
       },
       [](const AppState& s, const HeadlessUi&) { return s.library_windows.transfer.has_value(); }},
      {"the Library dialog on the Scan tab, nothing selected", MainTab::Scan, false, true,
       [](AppState&, HeadlessUi& ui) {
         tap(ui.input(), GLFW_KEY_I, true);
         ASSERT_TRUE(ui.frames_until_handed_over());
       },
       [](const AppState& s, const HeadlessUi&) { return s.library_windows.transfer.has_value(); }},
  };
}

// A six-frame roll with one edit on frame 4, current in the window, and a
// second roll listed in the Scan History.
class DialogOverRoll {
 public:
  explicit DialogOverRoll(const DialogCase& c) : edit_(6), ui_(one_scanner_listed()) {
    edit_.roll.aspect_w = 3;
    edit_.roll.aspect_h = 2;
    AppState& s = ui_.state();
    s.rolls.push_back(std::move(edit_.roll));
    s.current_roll = 1;
    library::RollListEntry other;
    other.folder = edit_.folder.parent_path() / "20261224-101500-roll2";
    other.name = other.folder.filename().string();
    other.display_name = "Roll 2";
    s.library_rolls.push_back(other);
    // The edit is made as the photographer makes it, so that Ctrl+Z has
    // one step to undo.
    s.main_tab = MainTab::Processing;
    s.rolls.front().selected = {4};
    ui_.settle();
    tap(ui_.input(), GLFW_KEY_D);
    EXPECT_TRUE(ui_.frames_until_handed_over());
    if (!c.selection) s.rolls.front().selected.clear();
    s.main_tab = c.tab;
    // The scanner is listed before a calibration dialog asks about it.
    EXPECT_TRUE(ui_.frames_until([&] { return !s.scan_pane.scanner_keys.empty(); }, std::chrono::seconds(60)));
    ui_.settle();
  }
  AppState& state() { return ui_.state(); }
  HeadlessUi& ui() { return ui_; }
  const EditRoll& edit() const { return edit_; }

 private:
  EditRoll edit_;
  HeadlessUi ui_;
};

// Each key in turn over the dialog, Escape last; a failure ends its case
// only. Ctrl+I, which opens the Library dialog from the roll, opens it over
// no other dialog.
void press_keys_over(const DialogCase& c) {
  const std::vector<Key> keys = {{"Delete", GLFW_KEY_DELETE}, {"D", GLFW_KEY_D},         {"L", GLFW_KEY_L},
                                 {"Enter", GLFW_KEY_ENTER},   {"Right", GLFW_KEY_RIGHT}, {"Ctrl+Z", GLFW_KEY_Z, true},
                                 {"Ctrl+I", GLFW_KEY_I, true}};
  DialogOverRoll window(c);
  AppState& s = window.state();
  HeadlessUi& ui = window.ui();
  ASSERT_NEAR(s.rolls.front().frame_corrections[4].d, 1.0f, 1e-5f) << "D graded frame 4 before the dialog";
  c.open(s, ui);
  ui.settle();
  ASSERT_TRUE(c.shown(s, ui)) << "the dialog is up";
  const std::string before = roll_look(s);
  const bool library_dialog = s.library_windows.transfer.has_value();
  for (const Key& k : keys) {
    tap(ui.input(), k.key, k.ctrl);
    ASSERT_TRUE(ui.frames_until_handed_over());
    EXPECT_EQ(roll_look(s), before) << k.name << " reached the roll";
    EXPECT_TRUE(c.shown(s, ui)) << k.name << " closed the dialog";
    EXPECT_EQ(s.library_windows.transfer.has_value(), library_dialog) << k.name << " opened the Library dialog over it";
  }
  tap(ui.input(), GLFW_KEY_ESCAPE);
  ASSERT_TRUE(ui.frames_until_handed_over());
  EXPECT_EQ(roll_look(s), before) << "Escape reached the roll";
  EXPECT_EQ(c.shown(s, ui), !c.escape_closes) << "Escape closes the dialog where it has a close or a Cancel";
  // And the roll as written holds every frame, with its one edit.
  const SessionJson written = window.edit().written();
  ASSERT_EQ(written.frames.size(), 6u);
  EXPECT_TRUE(written.deleted_frames.empty());
  EXPECT_NEAR(written.frames[3].correction.d, 1.0f, 1e-5f);
}

TEST(KeysBehindDialogs, NoRollKeyReachesTheRollAndOneEscapeClosesOnlyTheDialog) {
  for (const DialogCase& c : dialog_cases()) {
    SCOPED_TRACE(c.name);
    press_keys_over(c);
  }
}

}  // namespace keys_behind_dialogs
}  // namespace ostrel::gui
