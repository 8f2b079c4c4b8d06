// The roll keys while a dialog or a question stands over the roll: none of
// them reaches the roll behind it, and Escape closes only the dialog (where
// it has a close or a Cancel) and nothing else.
#include "edit_roll.h"
#include "gui/frame_view/roll_view.h"
#include "gui/platform/input_feed.h"
#include "gui/processing/profile_picker.h"
#include "gui/widgets/keyboard_hold.h"
#include "headless_ui.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"
#include "test_roll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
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

// The roll with the edit (the window keeps the current roll last in its
// list, whatever other roll is open).
const RollSession* edited_roll(const AppState& s) {
  const auto it = std::find_if(s.rolls.begin(), s.rolls.end(), [](const RollSession& r) { return r.id == 1; });
  return it == s.rolls.end() ? nullptr : &*it;
}

// What a roll key could change: the frames, their edits and undo history,
// the selection, the opened frame and which roll is open.
std::string roll_look(AppState& s) {
  std::string out = fmt::format("current {} of {} rolls;", s.current_roll.value_or(0), s.rolls.size());
  const RollSession* edited = edited_roll(s);
  if (edited == nullptr) return out;
  const RollSession& roll = *edited;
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

// What the roll keeps on disk, once its writer has written all it was given.
std::string record_bytes(AppState& s) {
  const RollSession* roll = edited_roll(s);
  if (roll == nullptr) return {};
  roll->record_writer.wait_until_idle();
  return read_whole_file(roll->folder / "session.json").value_or("");
}

struct DialogCase {
  const char* name;
  MainTab tab;
  bool selection;      // frame 4 selected under the dialog
  bool escape_closes;  // the dialog has a close or a Cancel
  std::function<void(AppState&, HeadlessUi&)> open;
  std::function<bool(const AppState&, const HeadlessUi&)> shown;
  // A window that opens in the very frame each key comes in: closes it
  // (`close`), then opens it with the key (`open_with_key`).
  std::function<void(AppState&)> close = {};
  std::function<void(AppState&, HeadlessUi&, int key, bool ctrl)> open_with_key = {};
  bool scan_file = false;  // the roll has a scan, so that the Scan tab shows its strip
};

bool shows(const HeadlessUi& ui, const char* label) { return ui.widgets().find(label).has_value(); }

// The pointer on the widget, its button down over a frame, and up again in
// the frame that `key` goes down in (with Ctrl held when asked); the key
// comes up in the next.
void click_with_key(HeadlessUi& ui, const char* label, int key, bool ctrl) {
  ui.settle();
  const auto w = ui.widgets().find(label);
  ASSERT_TRUE(w) << label;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
  ui.frame();
  io.MouseDown[0] = true;
  ui.frame();
  io.MouseDown[0] = false;
  io.KeyCtrl = ctrl;
  if (ctrl) io.KeysDown[GLFW_KEY_LEFT_CONTROL] = true;
  io.KeysDown[key] = true;
  ui.frame();
  io.KeysDown[key] = false;
  ui.frame();
  io.KeysDown[GLFW_KEY_LEFT_CONTROL] = false;
  io.KeyCtrl = false;
  ui.settle();
}

// A right click in the middle of the Scan tab's strip.
void right_click_strip(HeadlessUi& ui) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(500, 520);
  ui.frame();
  io.MouseDown[1] = true;
  ui.frame();
  io.MouseDown[1] = false;
  ui.frame();
}

// A second roll, scanned while the first is graded: its scan has run past
// its last frame, so the automatic stop asks whether the film has ended.
// The window's clock stands still, so the countdown never runs out.
void raise_auto_stop(AppState& s) {
  const std::filesystem::path folder =
      s.rolls.front().folder.parent_path() / (s.rolls.front().folder.filename().string() + "-scanned");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto still = std::chrono::steady_clock::now();
  s.clock.monotonic = [still] { return still; };
  RollSession& roll = s.rolls.emplace_back();
  roll.id = 7;
  roll.folder = folder;
  roll.frame_length_px = 5760.0f;
  roll.frames = {{3000, 120, 5880, 1, false}, {9000, 6120, 11880, 2, false}};
  roll.roll_length->store(40000);
  roll.detected_frontier = 40000;
  ScanSlot& slot = s.running.scans.emplace_back();
  slot.key = 3;
  slot.roll_id = 7;
  slot.roll_folder = folder;
  slot.name = "Harbour walk";
  slot.auto_stop = true;
  slot.active_scan.emplace();
}

FilmEntry portra() {
  FilmEntry film;
  film.id = "7c1d3f7e-53c5-4a54-9d1e-1f0c0a7e2b11";
  film.manufacturer = "Kodak";
  film.series = "Portra";
  film.speed_design = "400";
  return film;
}

pipeline::AutoBaseFound uncertain_base() {
  pipeline::AutoBaseFound found;
  found.read_as = pipeline::BaseKind::not_a_base;
  found.exposure.pulses = {410, 520, 980, 1500};
  found.density = {0.30f, 0.42f, 0.50f};
  found.from_edge_mm = 12.5f;
  return found;
}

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
      {"the film's Confirm Delete", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi&) {
         s.film_db.entries = {portra()};
         s.scan_pane.film_pane.pending_film_delete = 0;
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.scan_pane.film_pane.pending_film_delete && shows(ui, "Delete \"Kodak Portra 400\"?");
       }},
      {"Custom Aspect Ratio", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi&) { s.scan_pane.film_pane.custom_aspect_open = true; },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.scan_pane.film_pane.custom_aspect_open && shows(ui, "Apply");
       }},
      {"the automatic stop's question over the Processing grid", MainTab::Processing, true, false,
       [](AppState& s, HeadlessUi&) { raise_auto_stop(s); },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.running.scans.size() == 1 && s.running.scans[0].active_scan &&
                s.running.scans[0].active_scan->stop_deadline && shows(ui, "Keep scanning");
       }},
      {"the strip's menu",
       MainTab::Scan,
       true,
       true,
       [](AppState&, HeadlessUi& ui) { right_click_strip(ui); },
       [](const AppState&, const HeadlessUi& ui) { return shows(ui, new_frame_label); },
       {},
       {},
       true},
      {"Profiles", MainTab::Processing, true, true, [](AppState& s, HeadlessUi&) { s.processing.profiles_open = true; },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.processing.profiles_open && shows(ui, "Delete profile");
       }},
      {"What film is this?", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi&) {
         s.scanner_tasks.ambiguous_base =
             AmbiguousBase{AutoBaseStart{scanners::ScannerUuid{}, "Velket 135", "Velket 135"}, uncertain_base()};
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.scanner_tasks.ambiguous_base && shows(ui, "Black and white");
       }},
      {"the question of a roll whose save failed, closed by Escape", MainTab::Scan, false, true,
       [](AppState& s, HeadlessUi& ui) {
         s.rolls.front().save_failure = "the disk is full";
         tap(ui.input(), GLFW_KEY_ESCAPE);
         ASSERT_TRUE(ui.frames_until_handed_over());
       },
       [](const AppState& s, const HeadlessUi& ui) { return s.unsaved_leave && shows(ui, "Close anyway"); }},
      {"a card's delete question opened by the click the key comes with", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi& ui) {
         s.history.open = true;
         ASSERT_TRUE(ui.frames_until([&] { return s.history.slide >= 1.0f; }));
         ASSERT_TRUE(ui.click("Delete"));
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.history.pending_roll_delete && shows(ui, "Delete permanently?");
       },
       [](AppState& s) { s.history.pending_roll_delete.reset(); },
       [](AppState&, HeadlessUi& ui, int key, bool ctrl) { click_with_key(ui, "Delete", key, ctrl); }},
      {"Profiles opened by the click the key comes with", MainTab::Processing, true, true,
       [](AppState&, HeadlessUi& ui) { ASSERT_TRUE(ui.click(manage_profiles_label)); },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.processing.profiles_open && shows(ui, "Delete profile");
       },
       [](AppState& s) { s.processing.profiles_open = false; },
       [](AppState&, HeadlessUi& ui, int key, bool ctrl) { click_with_key(ui, manage_profiles_label, key, ctrl); }},
  };
}

// A six-frame roll with one edit on frame 4, current in the window, and a
// second roll listed in the Scan History.
class DialogOverRoll {
 public:
  explicit DialogOverRoll(const DialogCase& c) : edit_(6), ui_(one_scanner_listed()) {
    edit_.roll.aspect_w = 3;
    edit_.roll.aspect_h = 2;
    if (c.scan_file) {
      edit_.roll.scan = testing::write_test_roll(edit_.folder / "image.tiff");
      edit_.roll.roll_length->store(testing::test_roll_length);
    }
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
    // A roll with a scan is calibrated from it in the background, and the
    // record written again: that write comes before the dialog, so that
    // the record after the keys is theirs alone to change.
    if (c.scan_file)
      EXPECT_TRUE(ui_.frames_until([&] { return record_bytes(s).find("\"calibrated\": true") != std::string::npos; }));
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
  const std::vector<Key> keys = {{"Delete", GLFW_KEY_DELETE},
                                 {"D", GLFW_KEY_D},
                                 {"L", GLFW_KEY_L},
                                 {"C", GLFW_KEY_C},
                                 {"H", GLFW_KEY_H},
                                 {"0", GLFW_KEY_0},
                                 {"Enter", GLFW_KEY_ENTER},
                                 {"Right", GLFW_KEY_RIGHT},
                                 {"Left", GLFW_KEY_LEFT},
                                 {"Down", GLFW_KEY_DOWN},
                                 {"Ctrl+Z", GLFW_KEY_Z, true},
                                 {"Ctrl+I", GLFW_KEY_I, true}};
  DialogOverRoll window(c);
  AppState& s = window.state();
  HeadlessUi& ui = window.ui();
  ASSERT_NEAR(s.rolls.front().frame_corrections[4].d, 1.0f, 1e-5f) << "D graded frame 4 before the dialog";
  c.open(s, ui);
  ui.settle();
  ASSERT_TRUE(c.shown(s, ui)) << "the dialog is up";
  const std::string before = roll_look(s);
  const std::string record = record_bytes(s);
  ASSERT_FALSE(record.empty()) << "the edit was written";
  const bool library_dialog = s.library_windows.transfer.has_value();
  std::vector<Key> pressed = keys;
  // In the frame a window opens Escape has no holder to go to yet: it
  // too must stop short of the roll.
  if (c.open_with_key) pressed.push_back({"Escape", GLFW_KEY_ESCAPE});
  for (const Key& k : pressed) {
    if (c.open_with_key) {
      c.close(s);
      ui.settle();
      ASSERT_FALSE(c.shown(s, ui)) << "closed before " << k.name;
      c.open_with_key(s, ui, k.key, k.ctrl);
    } else {
      tap(ui.input(), k.key, k.ctrl);
      ASSERT_TRUE(ui.frames_until_handed_over());
    }
    EXPECT_EQ(roll_look(s), before) << k.name << " reached the roll";
    EXPECT_EQ(record_bytes(s), record) << k.name << " changed the roll's record";
    EXPECT_TRUE(c.shown(s, ui)) << k.name << " closed the dialog";
    EXPECT_EQ(s.library_windows.transfer.has_value(), library_dialog) << k.name << " opened the Library dialog over it";
  }
  tap(ui.input(), GLFW_KEY_ESCAPE);
  ASSERT_TRUE(ui.frames_until_handed_over());
  EXPECT_EQ(roll_look(s), before) << "Escape reached the roll";
  EXPECT_EQ(record_bytes(s), record) << "Escape changed the roll's record";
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

// Windows that stand only in the walk below: the keys table above covers
// the ones a photographer meets with a frame to lose behind them.
std::vector<DialogCase> more_windows() {
  const auto with_profile = [](AppState& s) {
    ProcessingProfile profile;
    profile.id = "0b6f1c9e-0c4e-4f3a-8d55-2f6a1b7c9d10";
    profile.name = "Warm";
    s.processing_profiles.profiles = {profile};
  };
  return {
      {"the About window", MainTab::Processing, true, true, [](AppState& s, HeadlessUi&) { s.about.open = true; },
       [](const AppState& s, const HeadlessUi&) { return s.about.open; }},
      // Enter is its OK: it stands in the walk, not in the keys table.
      {"the library's message", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi&) {
         s.library_windows.dialog = LibraryDialog{LibraryDialog::Message{false, "The library was moved."}};
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.library_windows.dialog && shows(ui, "The library was moved.");
       }},
      {"the dust detection notice", MainTab::Processing, true, false,
       [](AppState& s, HeadlessUi&) { s.dust_detection.unavailable_notice = true; },
       [](const AppState& s, const HeadlessUi&) { return s.dust_detection.unavailable_notice; }},
      {"Profiles' Confirm Delete", MainTab::Processing, true, true,
       [=](AppState& s, HeadlessUi&) {
         with_profile(s);
         s.profile_screens.selection = {s.processing_profiles.profiles[0].id};
         s.processing.profiles_open = true;
         s.processing.confirm_delete_open = true;
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.processing.confirm_delete_open && shows(ui, "Delete this profile?");
       }},
      {"the profile editor", MainTab::Processing, true, true,
       [](AppState& s, HeadlessUi&) { s.profile_screens.editor.emplace(); },
       [](const AppState& s, const HeadlessUi&) { return s.profile_screens.editor.has_value(); }},
      {"a profile's menu", MainTab::Processing, true, true,
       [=](AppState& s, HeadlessUi&) {
         with_profile(s);
         s.profile_screens.menu = ProfileMenu{true, true, 400.0f, 300.0f, 0};
       },
       [](const AppState& s, const HeadlessUi& ui) { return s.profile_screens.menu.open && shows(ui, "Edit"); }},
      {"a profile's delete question", MainTab::Processing, true, true,
       [=](AppState& s, HeadlessUi&) {
         with_profile(s);
         s.profile_screens.pending_delete = PendingProfileDelete{true, 0};
       },
       [](const AppState& s, const HeadlessUi& ui) {
         return s.profile_screens.pending_delete.open && shows(ui, "Delete profile \"Warm\"?");
       }},
      {"the Aspect list", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi& ui) {
         s.scan_pane.new_roll_aspect_auto = false;
         s.scan_pane.new_roll_aspect = {3, 2};
         ASSERT_TRUE(ui.click("Full frame 3:2"));
       },
       [](const AppState&, const HeadlessUi& ui) { return shows(ui, "Half frame 18×24"); }},
      {"the boot-loader question", MainTab::Scan, true, true,
       [](AppState& s, HeadlessUi&) { s.scanner_tasks.software_screens.bootloader_dialog_open = true; },
       [](const AppState& s, const HeadlessUi&) { return s.scanner_tasks.software_screens.bootloader_dialog_open; }},
      {"the film window drawn inside the main one", MainTab::Scan, true, false,
       [](AppState& s, HeadlessUi&) { s.scanner_tasks.film_window = FilmWindow{scanners::ScannerUuid{}}; },
       [](const AppState& s, const HeadlessUi&) { return s.scanner_tasks.film_window.has_value(); }},
  };
}

// The main window: its panels, which the roll's keys belong to.
bool main_window_panel(const ImGuiWindow& w) {
  static const std::set<std::string> panels = {"##frame_view", "##side",         "##history",
                                               "##scan_cards", "##roll_caption", "##update_banner"};
  return panels.count(w.Name) != 0;
}

// Every window on the screen after the frame, but the main window's panels,
// their own regions and the hover texts (which follow the pointer and take
// nothing), holds the keyboard.
std::vector<std::string> windows_not_holding_keys() {
  const std::vector<ImGuiID> holding = ui::keyboard_holding_windows();
  std::vector<std::string> out;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->Active) continue;  // not drawn in this frame
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) != 0 || (w->Flags & ImGuiWindowFlags_Tooltip) != 0) continue;
    if (main_window_panel(*w)) continue;
    if (std::find(holding.begin(), holding.end(), w->ID) == holding.end()) out.push_back(w->Name);
  }
  return out;
}

TEST(KeysBehindDialogs, EveryWindowDrawnOverTheRollHoldsTheKeyboard) {
  std::vector<DialogCase> cases = dialog_cases();
  for (DialogCase& c : more_windows()) cases.push_back(std::move(c));
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    DialogOverRoll window(c);
    AppState& s = window.state();
    HeadlessUi& ui = window.ui();
    c.open(s, ui);
    ui.settle();
    ASSERT_TRUE(c.shown(s, ui)) << "the window is up";
    const auto& windows = ImGui::GetCurrentContext()->Windows;
    const bool beside_main = std::any_of(windows.begin(), windows.end(), [](ImGuiWindow* w) {
      return w->Active && (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)) == 0 &&
             !main_window_panel(*w);
    });
    // A card's question stands inside the history panel, and holds the
    // keys from there.
    if (!beside_main) {
      EXPECT_FALSE(ui::keyboard_holding_windows().empty()) << "the question holds nothing";
      continue;
    }
    EXPECT_EQ(windows_not_holding_keys(), std::vector<std::string>{}) << "windows that leave the keys to the roll";
  }
}

}  // namespace keys_behind_dialogs
}  // namespace ostrel::gui
