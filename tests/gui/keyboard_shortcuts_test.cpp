// The keyboard on an open roll: the shortcut list, the correction keys'
// arithmetic, Escape's chain, deleting frames, and what a text field being
// edited lets through.
#include "gui/app/keyboard_shortcuts.h"
#include "base/replace_file.h"
#include "edit_roll.h"
#include "gui/app/edit_keys.h"
#include "gui/app/welcome_view.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/roll/roll_record.h"
#include "headless_ui.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Rows are pinned by position as well as by text, so a row added or moved in shortcuts_list shifts
// the indices 4, 9, 13 and 14 checked below as well as the size.
TEST(Shortcuts, TheListHasSixteenRowsInOrderWithCtrlFilledIn) {
  const auto list = shortcuts_list();
  // The size stops the test when it is wrong, because the lines below index up to 14 and read
  // front() and back(), which a shorter list could not answer.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list.front(), (std::pair<std::string, std::string>{"Ctrl + B", "Toggle scan history"}));
  EXPECT_EQ(list[4].first, "Ctrl + Shift + R");
  EXPECT_EQ(list[9], (std::pair<std::string, std::string>{
                         "Delete / Backspace", "Delete selected frame, or the edits selected in the History"}));
  EXPECT_EQ(list[13].first, "Ctrl + Arrows");
  EXPECT_EQ(list[14], (std::pair<std::string, std::string>{"F", "Restore the default zoom"}))
      << "what F does: back to the view the roll or frame opened with";
  EXPECT_EQ(list.back(), (std::pair<std::string, std::string>{"Ctrl + /", "About Ostrel and this list"}));
  // A "{}" left in a key means that the modifier's name was not put into the row's template. "Cmd"
  // would mean that the wrong name was put there.
  for (const auto& [key, description] : list) {
    EXPECT_EQ(key.find("{}"), std::string::npos) << key;
    EXPECT_EQ(key.find("Cmd"), std::string::npos) << key;
    EXPECT_FALSE(description.empty()) << key;
  }
}

// Corrections are written in the order c, m, y, d, contrast. The colours move by 0.1 and the
// density by 1. The limits tried are 30 for the density, -30 for cyan, and 5 and 0.5 for the
// contrast.
TEST(CorrectionKeyArithmetic, EachKeyMovesItsValueWithinItsBounds) {
  struct Case {
    const char* name;
    Correction before;
    CorrectionKeys keys;
    Correction after;
  };
  // Starts from no key held and lets each row set just the flags it needs. The setter takes the
  // struct by reference, since a copy would lose the flags.
  const auto keys = [](auto set) {
    CorrectionKeys k;
    set(k);
    return k;
  };
  // A step that would pass a limit lands on it: Shift+L takes 29.5 by one to 30.5, which is held
  // at 30. The row for 0 also holds D, so the order shows: clearing last gives the neutral
  // correction, while clearing first would leave a density of 1.
  const std::vector<Case> cases = {
      {"C and R cancel", {}, keys([](auto& k) { k.cyan = k.red = true; }), {}},
      {"C adds cyan", {}, keys([](auto& k) { k.cyan = true; }), {0.1f, 0, 0, 0, 1}},
      {"Shift+C goes the other way", {}, keys([](auto& k) { k.cyan = k.shift = true; }), {-0.1f, 0, 0, 0, 1}},
      {"G against M", {}, keys([](auto& k) { k.green = true; }), {0, -0.1f, 0, 0, 1}},
      {"Y adds yellow", {}, keys([](auto& k) { k.yellow = true; }), {0, 0, 0.1f, 0, 1}},
      {"D moves the density by one", {0, 0, 0, 3, 1}, keys([](auto& k) { k.denser = true; }), {0, 0, 0, 4, 1}},
      {"D stops at 30", {0, 0, 0, 30, 1}, keys([](auto& k) { k.denser = true; }), {0, 0, 0, 30, 1}},
      {"Shift+L is denser", {0, 0, 0, 29.5f, 1}, keys([](auto& k) { k.lighter = k.shift = true; }), {0, 0, 0, 30, 1}},
      {"H stays at 5", {0, 0, 0, 0, 5}, keys([](auto& k) { k.harder = true; }), {0, 0, 0, 0, 5}},
      {"Shift+H stays at 0.5",
       {0, 0, 0, 0, 0.5f},
       keys([](auto& k) { k.harder = k.shift = true; }),
       {0, 0, 0, 0, 0.5f}},
      {"S softens", {0, 0, 0, 0, 1}, keys([](auto& k) { k.softer = true; }), {0, 0, 0, 0, 0.95f}},
      {"0 clears after the others", {2, -1, 3, 7, 2}, keys([](auto& k) { k.clear = k.denser = true; }), {}},
      {"cyan stops at -30", {-30, 0, 0, 0, 1}, keys([](auto& k) { k.red = true; }), {-30, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // corrected_by_keys takes the old value and the keys and returns the new value, so each case
    // stands alone, with no roll and no window. The comparisons allow 1e-5 because steps such as
    // 0.1 have no exact float form.
    const Correction got = corrected_by_keys(c.before, c.keys);
    EXPECT_NEAR(got.c, c.after.c, 1e-5f) << c.name;
    EXPECT_NEAR(got.m, c.after.m, 1e-5f) << c.name;
    EXPECT_NEAR(got.y, c.after.y, 1e-5f) << c.name;
    EXPECT_NEAR(got.d, c.after.d, 1e-5f) << c.name;
    EXPECT_NEAR(got.contrast, c.after.contrast, 1e-5f) << c.name;
  }
}

// The test roll's frames are 1000 apart with the first centred on 550, so frame 3 lies at 2550 and
// frame 7 at 6550. Frames 3 and 7 each carry an edit that has to go with them, and frame 4 carries
// one that has to stay.
TEST(DeleteFrames, TwoSelectedFramesGoIntoTheRecordsDeletedFramesWithOneSave) {
  EditRoll r(10);
  r.roll.selected = {3, 7};
  r.roll.mirrors[3] = {true, false};
  r.roll.quarter_turns[7] = 2;
  r.roll.frame_names[4] = "kept";
  ASSERT_TRUE(delete_selected_frames(r.roll).ok());
  ASSERT_TRUE(r.saved());
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 8u);
  EXPECT_EQ(written.deleted_frames, (std::vector<float>{2550.0f, 6550.0f})) << "the removed frames' centres";
  for (const FrameSnap& f : written.frames) {
    EXPECT_NE(f.center_x, 2550.0f);
    EXPECT_NE(f.center_x, 6550.0f);
  }
  // With frame 3 gone the record runs 1, 2, 4, and so on, so index 2 is frame 4, the one that was
  // named.
  EXPECT_EQ(written.frames[2].name, "kept") << "the others keep their order and edits";
  EXPECT_TRUE(r.roll.selected.empty());
  // The edits are kept in maps keyed by frame number. An entry left behind would belong to a frame
  // that is no longer on the roll.
  EXPECT_EQ(r.roll.mirrors.count(3), 0u);
  EXPECT_EQ(r.roll.quarter_turns.count(7), 0u);

  // Nothing selected on the list: nothing changes and nothing is written.
  std::filesystem::remove(r.folder / "session.json");
  // The roll has no frame 42. The record was removed just before, so a file found afterwards could
  // only come from a needless save. The call still reports success.
  r.roll.selected = {42};
  ASSERT_TRUE(delete_selected_frames(r.roll).ok());
  EXPECT_FALSE(r.saved());
  EXPECT_EQ(r.roll.frames.size(), 8u);
}

// The window's update on a three-frame roll with keys pressed as the GLFW
// back end reports them. A body may draw a focused text field after it.
class RollKeys : public ::testing::Test {
 protected:
  // The roll moves from edit_ into the window's list, so tests must reach it through roll(). What
  // stays in edit_ is used to read back the record on disk.
  explicit RollKeys(gui::testing::FrameBody body = {}) : edit_(3), ui_(scannerless(), std::move(body)) {
    state().rolls.push_back(std::move(edit_.roll));
    state().current_roll = 1;
  }
  // Lets go of the modifiers while ui_ still exists, since members are destroyed after this body
  // has run. A test that stops early thus leaves no Ctrl or Shift held.
  ~RollKeys() override { modifiers(false, false); }
  AppState& state() { return ui_.state(); }
  RollSession& roll() { return state().rolls.front(); }

  static void modifiers(bool ctrl, bool shift) {
    ImGui::GetIO().KeyCtrl = ctrl;
    ImGui::GetIO().KeyShift = shift;
  }
  // The keys go down together in one frame and come up in the next.
  void press(std::vector<int> keys, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    modifiers(ctrl, shift);
    for (int k : keys) io.KeysDown[k] = true;
    ui_.frame();
    for (int k : keys) io.KeysDown[k] = false;
    // The frame with the keys up is needed as much as the first one: without it, a second press of
    // the same key would look like one long hold. Ctrl and Shift stay down through both frames and
    // are let go afterwards.
    ui_.frame();
    modifiers(false, false);
  }

  static StartupInputs scannerless() {
    StartupInputs inputs;
    // An empty list that counts as a success: the window starts with no scanner and no error,
    // whatever is plugged into the machine.
    inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
    return inputs;
  }

  // Declared before ui_, so it is built first and destroyed last, and outlives the window that
  // holds its roll.
  EditRoll edit_;
  gui::testing::HeadlessUi ui_;
};

// All the states that Escape can leave are set at once, so each press shows which one goes first
// and that the rest are untouched.
TEST_F(RollKeys, EscapeLeavesHealEditingThenClosesTheFrameThenClearsTheSelectionThenTheScanView) {
  state().main_tab = MainTab::Processing;
  roll().selected = {1, 2};
  roll().opened_frame = 2;
  roll().heal_mode = true;
  press({GLFW_KEY_ESCAPE});
  EXPECT_FALSE(roll().heal_mode);
  EXPECT_EQ(roll().opened_frame, 2u) << "the first Escape only leaves heal editing";
  press({GLFW_KEY_ESCAPE});
  EXPECT_FALSE(roll().opened_frame.has_value());
  EXPECT_EQ(roll().selected.size(), 2u);
  press({GLFW_KEY_ESCAPE});
  EXPECT_TRUE(roll().selected.empty());
  press({GLFW_KEY_ESCAPE});
  EXPECT_EQ(state().current_roll, 1u) << "off the Scan tab the roll stays";
  state().about.open = true;
  state().main_tab = MainTab::Scan;
  press({GLFW_KEY_ESCAPE});
  EXPECT_EQ(state().current_roll, 1u) << "the About window takes Escape";
  // Closed by hand, so the last step does not depend on what the press before did to the About
  // window.
  state().about.open = false;
  press({GLFW_KEY_ESCAPE});
  EXPECT_FALSE(state().current_roll.has_value()) << "on the Scan tab the roll is closed";
}

TEST_F(RollKeys, CorrectionKeysGradeTheSelectedFramesOnTheProcessingTabOnly) {
  roll().selected = {2};
  state().main_tab = MainTab::Export;
  // N as well, in the grid and with the frame open: looked at in the frame
  // the keys go down in.
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "frame open" : "grid");
    if (open) roll().opened_frame = 2;
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[GLFW_KEY_D] = io.KeysDown[GLFW_KEY_N] = true;
    ui_.frame();
    EXPECT_FALSE(roll().neutral_pick) << "no neutral pick on the Export tab";
    io.KeysDown[GLFW_KEY_D] = io.KeysDown[GLFW_KEY_N] = false;
    ui_.frame();
    EXPECT_EQ(roll().frame_corrections.count(2), 0u) << "not on the Export tab";
  }
  // Back to the grid, so that the keys below act on the selection, frame 2.
  roll().opened_frame.reset();
  state().main_tab = MainTab::Processing;
  press({GLFW_KEY_C, GLFW_KEY_R});
  EXPECT_EQ(roll().frame_corrections.count(2), 0u) << "C and R together change nothing";
  // The steps of C and R add up to zero. Such a press must leave neither a stored correction nor
  // an undo step, or Ctrl+Z would seem to do nothing.
  EXPECT_TRUE(roll().undo_stack.empty());
  press({GLFW_KEY_C}, false, true);
  ASSERT_EQ(roll().frame_corrections.count(2), 1u);
  EXPECT_NEAR(roll().frame_corrections.at(2).c, -0.1f, 1e-5f);
  press({GLFW_KEY_D});
  press({GLFW_KEY_D});
  EXPECT_NEAR(roll().frame_corrections.at(2).d, 2.0f, 1e-5f);
  const SessionJson saved = edit_.written();
  ASSERT_EQ(saved.frames.size(), 3u) << "the record holds every frame";
  // The record's frames count from zero, so index 1 is frame 2. Its density is 2 after two presses
  // of D.
  EXPECT_NEAR(saved.frames[1].correction.d, 2.0f, 1e-5f) << "saved at once";
  press({GLFW_KEY_N});
  EXPECT_TRUE(roll().neutral_pick);
  press({GLFW_KEY_0});
  // A correction brought back to neutral is taken out of the map, not stored as zeros, so count()
  // tells whether a frame is graded.
  EXPECT_EQ(roll().frame_corrections.count(2), 0u) << "0 clears the correction";
  const SessionJson cleared = edit_.written();
  ASSERT_EQ(cleared.frames.size(), 3u) << "the record holds every frame";
  EXPECT_FALSE(cleared.frames[1].correction.d != 0.0f);
  press({GLFW_KEY_D}, true);
  EXPECT_EQ(roll().frame_corrections.count(2), 0u) << "not with Ctrl";
}

TEST_F(RollKeys, CtrlASelectsEveryFrameAndDeleteRemovesTheSelection) {
  state().main_tab = MainTab::Scan;
  press({GLFW_KEY_A}, true);
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2, 3}));
  // Taking the frames on both sides leaves frame 2 alone, which shows that it keeps its number and
  // does not become frame 1.
  roll().selected = {1, 3};
  press({GLFW_KEY_DELETE});
  ASSERT_EQ(roll().frames.size(), 1u);
  EXPECT_EQ(roll().frames[0].number, 2u);
  EXPECT_EQ(edit_.written().deleted_frames, (std::vector<float>{550.0f, 2550.0f}));
}

// A removal made on the Scan tab is taken back there: Ctrl+Z gives every
// frame back with its edits and writes them. Meanwhile the Processing tab
// says that the frames were deleted, not that they are still to come. A
// grade, which the strip does not show, is left to the editing tabs.
TEST_F(RollKeys, DeleteOnTheScanTabIsUndoneThereWithEveryEdit) {
  roll().roll_length->store(4000);  // a finished roll: a picture, no scan
  state().main_tab = MainTab::Processing;
  roll().selected = {1};
  // The grade is made with a key, so it is an undo step beneath the deletion. The name and the
  // quarter turn are set directly and add no step, yet must come back with the frames.
  press({GLFW_KEY_D});
  ASSERT_EQ(roll().frame_corrections.count(1), 1u);
  roll().frame_names[2] = "Harbour";
  roll().quarter_turns[3] = 1;

  state().main_tab = MainTab::Scan;
  press({GLFW_KEY_A}, true);
  press({GLFW_KEY_DELETE});
  ASSERT_TRUE(roll().frames.empty());
  state().main_tab = MainTab::Processing;
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(no_frames_text)) << "no frame is on its way";
  EXPECT_TRUE(ui_.widgets().find(
      "All of this roll's frames were deleted. Ctrl+Z brings them back with their edits. Re-run frame detection at "
      "another Aspect on the Scan tab finds frames there again."));

  state().main_tab = MainTab::Scan;
  press({GLFW_KEY_Z}, true);
  ASSERT_EQ(roll().frames.size(), 3u) << "Ctrl+Z on the Scan tab brings the frames back";
  EXPECT_NEAR(roll().frame_corrections.at(1).d, 1.0f, 1e-5f);
  EXPECT_EQ(roll().frame_names.at(2), "Harbour");
  EXPECT_EQ(roll().quarter_turns.at(3), 1u);
  const SessionJson written = edit_.written();
  ASSERT_EQ(written.frames.size(), 3u);
  EXPECT_EQ(written.frames[1].name, "Harbour");
  EXPECT_NEAR(written.frames[0].correction.d, 1.0f, 1e-5f);
  EXPECT_TRUE(written.deleted_frames.empty());

  // The grade is now the next step to undo. The Scan tab must leave it in place and must not lose
  // the redo either, as the Ctrl+Shift+Z that follows still has to remove the frames again.
  press({GLFW_KEY_Z}, true);
  EXPECT_EQ(roll().frame_corrections.count(1), 1u) << "the grade is undone where it shows, not on the Scan tab";
  press({GLFW_KEY_Z}, true, true);
  EXPECT_TRUE(roll().frames.empty()) << "Ctrl+Shift+Z removes them again";
  press({GLFW_KEY_Z}, true);
  ASSERT_EQ(roll().frames.size(), 3u);
  state().main_tab = MainTab::Processing;
  press({GLFW_KEY_Z}, true);
  EXPECT_EQ(roll().frame_corrections.count(1), 0u);
}

TEST_F(RollKeys, AFailedSaveIsShownAndTheNextEditWritesTheRoll) {
  state().main_tab = MainTab::Processing;
  roll().selected = {1};
  const std::filesystem::path folder = roll().folder;
  roll().folder = folder / "session.json" / "not a folder";  // a file stands in the way
  // With session.json an ordinary file, no folder can exist beneath it, so the save fails. Its
  // text "{}" also serves as a marker: finding it unchanged below shows that the failed save did
  // not write there.
  ASSERT_TRUE(replace_file_contents(folder / "session.json", "{}").ok());
  press({GLFW_KEY_D});
  const std::optional<std::string> line = save_failure_line(roll());
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("Could not save this roll: ", 0), 0u) << *line;
  EXPECT_EQ(line->back(), '.') << "a whole sentence: " << *line;
  EXPECT_TRUE(ui_.widgets().find(*line).has_value()) << "the frame view shows it on the Processing tab";
  EXPECT_EQ(edit_.written_text(), "{}");
  roll().folder = folder;
  press({GLFW_KEY_D});
  const SessionJson written = edit_.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  // The failed save did not take back the first D in memory, so the second one brings the density
  // from 1 to 2.
  EXPECT_NEAR(written.frames[0].correction.d, 2.0f, 1e-5f) << "the next edit wrote both steps";
  EXPECT_FALSE(ui_.widgets().find(*line).has_value()) << "gone once a save succeeds";
}

TEST_F(RollKeys, ArrowsStepTheCursorAndEnterOpensItsFrame) {
  state().main_tab = MainTab::Scan;
  press({GLFW_KEY_RIGHT});
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1})) << "from no cursor to the first frame";
  press({GLFW_KEY_RIGHT}, false, true);
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2})) << "Shift extends";
  // Shift+Right moved the cursor to frame 2 while frame 1 stayed selected, so it is frame 2 that
  // Enter opens once the tab allows it.
  press({GLFW_KEY_ENTER});
  EXPECT_FALSE(roll().opened_frame.has_value()) << "Enter opens only on the Processing and Export tabs";
  state().main_tab = MainTab::Processing;
  press({GLFW_KEY_ENTER});
  EXPECT_EQ(roll().opened_frame, 2u);
  press({GLFW_KEY_LEFT});
  EXPECT_EQ(roll().opened_frame, 1u) << "with a frame open the arrows open its neighbour";
  const float centre = roll().frames[0].center_x;
  press({GLFW_KEY_RIGHT}, true);
  EXPECT_EQ(roll().opened_frame, 1u) << "Ctrl+Right moves the window instead";
  // Ctrl+Right shifts the open frame's centre by 25 along the roll and leaves the same frame open.
  EXPECT_FLOAT_EQ(roll().frames[0].center_x, centre + 25.0f);
}

// The keys alone, over a strip viewer with no scan behind it.
class StripKeys : public RollKeys {
 protected:
  // The body calls the key handler alone in place of the window's update. It reads rolls.front(),
  // so it needs the roll that the RollKeys constructor puts in the list.
  StripKeys() : RollKeys([](AppState& s) { handle_edit_keys(s, &s.rolls.front()); }) {
    frame_work(roll()).viewer = std::make_unique<TileViewer>();
    // Cleared here so that a flag found set later comes from the F key. Nothing in this body draws
    // the strip, so the request is still there to read after the frame.
    frame_work(roll()).viewer->fit_pending = false;
  }
};

TEST_F(StripKeys, FFitsTheStripOnTheScanTabAsItsButtonDoes) {
  state().main_tab = MainTab::Scan;
  press({GLFW_KEY_F}, true);
  EXPECT_FALSE(frame_work(roll()).viewer->fit_pending) << "Ctrl+F is no fit";
  press({GLFW_KEY_F});
  EXPECT_TRUE(frame_work(roll()).viewer->fit_pending);
  frame_work(roll()).viewer->fit_pending = false;
  state().main_tab = MainTab::Processing;
  press({GLFW_KEY_F});
  EXPECT_FALSE(frame_work(roll()).viewer->fit_pending) << "the grid shows there, not the strip";
}

// The update, then a window whose text field holds the keyboard focus.
void update_with_text_field(AppState& state) {
  // The update runs before the field is drawn, so it learns that someone is typing from what ImGui
  // worked out in earlier frames.
  update(state);
  static char text[32] = "";
  ImGui::Begin("typing");
  // The focus goes to the next widget, so this has to stand before InputText. Asking in every
  // frame keeps the field focused between presses.
  ImGui::SetKeyboardFocusHere();
  ImGui::InputText("##typing", text, sizeof text);
  ImGui::End();
}

class TypingKeys : public RollKeys {
 protected:
  TypingKeys() : RollKeys(update_with_text_field) {}
};

TEST_F(TypingKeys, ATextFieldTakesTheRollKeysButNotCtrlBOrCtrlSlash) {
  state().main_tab = MainTab::Processing;
  roll().selected = {2};
  // The focus lands a frame after it is asked for, and the field says it
  // takes the typing from the frame after that.
  for (int i = 0; i < 4 && !ImGui::GetIO().WantTextInput; ++i) ui_.frame();
  // Without the focus the presses below would reach the roll, and their failures would point at
  // the wrong cause.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  press({GLFW_KEY_D});
  press({GLFW_KEY_A}, true);
  press({GLFW_KEY_R}, true);
  press({GLFW_KEY_DELETE});
  EXPECT_EQ(roll().frames.size(), 3u);
  EXPECT_EQ(roll().selected.size(), 1u);
  EXPECT_TRUE(roll().frame_corrections.empty());
  EXPECT_TRUE(roll().quarter_turns.empty());
  // Ctrl+B toggles the history, so the test compares with the state before the press and need not
  // know how the window started.
  const bool history = state().history.open;
  press({GLFW_KEY_B}, true);
  EXPECT_NE(state().history.open, history);
  press({GLFW_KEY_SLASH}, true);
  EXPECT_TRUE(state().about.open);
}

// Escape on the roll alone: each press undoes one thing, in order, and
// only on the Scan tab does the last one queue the roll's close.
TEST(EscapeStep, EachPressUndoesOneThingAndOnlyTheScanTabClosesTheRoll) {
  for (const MainTab tab : {MainTab::Scan, MainTab::Processing, MainTab::Export}) {
    const bool scan_tab = tab == MainTab::Scan;
    RollSession roll;
    roll.opened_frame = 2;
    roll.heal_mode = true;
    roll.selected = {1, 2};
    // escape_step does not close the roll itself: it adds an action to this list for its caller to
    // carry out, so the roll can still be read after the last step.
    std::vector<RollAction> queued;
    escape_step(roll, tab, queued);
    EXPECT_FALSE(roll.heal_mode);
    EXPECT_EQ(roll.opened_frame, 2u) << "heal editing goes first";
    escape_step(roll, tab, queued);
    EXPECT_FALSE(roll.opened_frame);
    EXPECT_EQ(roll.selected.size(), 2u) << "then the open frame";
    escape_step(roll, tab, queued);
    EXPECT_TRUE(roll.selected.empty());
    EXPECT_TRUE(queued.empty()) << "then the selection, and nothing is closed yet";
    escape_step(roll, tab, queued);
    // Stops here on a wrong count, because the next line reads queued[0]. On the other two tabs
    // the fourth press finds nothing left to undo and queues nothing.
    ASSERT_EQ(queued.size(), scan_tab ? 1u : 0u) << static_cast<int>(tab);
    if (scan_tab) EXPECT_EQ(queued[0].kind, RollActionKind::close_current_roll);
  }
}

}  // namespace
}  // namespace ostrel::gui
