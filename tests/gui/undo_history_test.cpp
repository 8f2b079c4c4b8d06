// Undo and redo on the open roll, with a clock the tests move by hand, and
// the shortcuts that reach them from the window.
#include "gui/roll/undo_history_steps.h"
#include "edit_roll.h"
#include "gui/app/edit_keys.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/undo_controls.h"
#include "headless_ui.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using testing::EditRoll;

// One Finetune change of the selected frame: its density.
void finetune(EditRoll& r, float density) {
  // Frames are numbered from 1 in the roll's maps and selection, while the saved record is a
  // vector from 0: frame 1 is `written.frames[0]` in the tests below.
  r.roll.selected = {1};
  Correction correction = finetune_correction(r.roll);
  // Only `d` is replaced, so two calls in a row differ in density alone.
  correction.d = density;
  // A failed ASSERT leaves only this helper; the test that called it goes on with its own checks.
  ASSERT_TRUE(apply_finetune_correction(r.roll, correction).ok());
}

// The changes come at 0, 500, 1000 and 1800 ms. The third still merges though it is 1000 ms after
// the first, which is longer than the 800 ms that start a new step: the pause is measured from the
// latest change, not from the start of the step.
TEST(UndoHistory, QuickFinetuneChangesMergeIntoOneStep) {
  EditRoll r(2);
  finetune(r, 1);
  r.advance(500ms);
  finetune(r, 2);
  r.advance(500ms);
  finetune(r, 3);
  EXPECT_EQ(r.roll.undo_stack.size(), 1u) << "three changes 500 ms apart are one step";
  r.advance(800ms);
  finetune(r, 4);
  EXPECT_EQ(r.roll.undo_stack.size(), 2u) << "800 ms after the last is a new step";

  // The two steps hold the state before density 1 and the state before density 4. The first undo
  // therefore gives 3, and the second passes over 2 and 1 to the frame without a correction.
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.frame_corrections.at(1).d, 3.0f);
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.frame_corrections.count(1), 0u) << "back before the first change";
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 2u) << "the record holds every frame";
  EXPECT_EQ(written.frames[0].correction, Correction{}) << "undo saves";
}

TEST(UndoHistory, UndoSkipsStatesEqualToTheRollAsItStands) {
  EditRoll r(1);
  r.roll.selected = {1};
  push_undo_snapshot_now(r.roll, EditKind::Orientation, false);  // unturned
  // After this line the stack holds "unturned" twice. The push below adds "turned", which is also
  // how the roll now stands.
  ASSERT_TRUE(rotate_selected_frames(r.roll, 1).ok());       // records "unturned" again, then turns
  push_undo_snapshot_now(r.roll, EditKind::Orientation, false);  // an edit that changed nothing
  ASSERT_EQ(r.roll.undo_stack.size(), 3u);
  // The top state, "turned", equals the roll and is dropped. The next one, "unturned", differs and
  // is restored, which leaves one of the three entries. Only the state that was really left goes
  // to the redo stack.
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.quarter_turns.count(1), 0u) << "the equal step was skipped";
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);
  EXPECT_EQ(r.roll.redo_stack.size(), 1u);

  // Only states equal to now are left: undo takes them off and does nothing.
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  // The last entry is "unturned", as the roll is again. It is removed without a restore, so
  // nothing is added to redo either.
  EXPECT_TRUE(r.roll.undo_stack.empty());
  EXPECT_EQ(r.roll.redo_stack.size(), 1u) << "the redo stack is not touched";
  EXPECT_EQ(r.roll.quarter_turns.count(1), 0u);
}

// A turn of two selected frames is one entry, not one for each frame. The turn and the flip stay
// two steps although the clock does not move between them, unlike the quick Finetune changes
// above.
TEST(UndoHistory, ATurnIsOneStepThatUndoAndRedoSwap) {
  EditRoll r(3);
  r.roll.selected = {1, 3};
  ASSERT_TRUE(rotate_selected_frames(r.roll, 1).ok());
  ASSERT_TRUE(flip_selected_frames(r.roll, 1).ok());
  EXPECT_EQ(r.roll.undo_stack.size(), 2u);

  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  // The first undo takes back the flip alone; the turn of frame 3 is still there.
  EXPECT_TRUE(r.roll.mirrors.empty());
  EXPECT_EQ(r.roll.quarter_turns.at(3), 1);
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_TRUE(r.roll.quarter_turns.empty());
  EXPECT_TRUE(r.roll.turned_by_hand.empty()) << "the by-hand mark comes back too";
  const SessionJson undone = r.written();
  ASSERT_EQ(undone.frames.size(), 3u) << "the record holds every frame";
  EXPECT_EQ(undone.frames[2].rotation, 0);

  // Two undos left two states to redo. This one brings back the turn, and the flip stays ahead as
  // the single entry left.
  ASSERT_TRUE(redo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.quarter_turns.at(1), 1);
  EXPECT_EQ(r.roll.turned_by_hand.count(3), 1u);
  const SessionJson redone = r.written();
  ASSERT_EQ(redone.frames.size(), 3u) << "the record holds every frame";
  EXPECT_EQ(redone.frames[2].rotation, 1);
  EXPECT_EQ(r.roll.redo_stack.size(), 1u) << "redo keeps what is still ahead";

  // A new edit empties the redo stack, and redo then does nothing.
  ASSERT_TRUE(rotate_selected_frames(r.roll, 1).ok());
  // The new turn adds to the redone one, 1 + 1 = 2 quarter turns. Were the flip still on the redo
  // stack, the redo below would replace this edit with an older state.
  EXPECT_TRUE(r.roll.redo_stack.empty());
  ASSERT_TRUE(redo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.quarter_turns.at(1), 2);
}

TEST(UndoHistory, UndoingAMethodChangeRunsTheRollAnalysisAgain) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(RollSession&);
  };
  const Case cases[] = {
      {"the roll's method", [](RollSession& r) { r.roll_method = ColourMethod::legacy; }},
      {"a frame's own method", [](RollSession& r) { r.frame_methods[1] = ColourMethod::legacy; }},
  };
  for (const Case& c : cases) {
    EditRoll r(1);
    push_undo_snapshot_now(r.roll, EditKind::Conversion, false);
    c.change(r.roll);
    // The key is set after the snapshot and the change, as if the roll had been analysed with the
    // changed method. Undo has to clear it, or results of the method just undone would pass for
    // current.
    r.roll.analysis_key = {3, 4608, 1234};
    ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
    EXPECT_EQ(r.roll.analysis_key, (std::array<uint64_t, 3>{})) << c.what;
    EXPECT_EQ(r.roll.roll_method, ColourMethod::levels) << c.what;
    EXPECT_TRUE(r.roll.frame_methods.empty()) << c.what;
  }
  // Undoing something else leaves the analysis alone.
  EditRoll r(1);
  // The kind is Conversion here too, as in the cases above. So the kind of the step does not
  // decide whether the key is cleared; what counts is whether the undo changes a method.
  push_undo_snapshot_now(r.roll, EditKind::Conversion, false);
  r.roll.conversion_off.insert(1);
  r.roll.analysis_key = {3, 4608, 1234};
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_TRUE(r.roll.conversion_off.empty());
  EXPECT_EQ(r.roll.analysis_key, (std::array<uint64_t, 3>{3, 4608, 1234}));
}

TEST(UndoHistory, UndoSkipsAFrameThatIsNoLongerOnTheRoll) {
  EditRoll r(2);
  r.roll.session.heal_spots = {Spot{10, 10, 5, 3, 0, 1, false}};
  push_undo_snapshot_now(r.roll, EditKind::Grade, false);
  r.roll.frame_corrections[1] = Correction{0.5f, 0, 0, 0, 1};
  r.roll.frame_corrections[2] = Correction{0.5f, 0, 0, 0, 1};
  r.roll.session.heal_spots.clear();
  // Removed after the snapshot, so the restored state meets a roll with fewer frames. Frame 1
  // loses its correction as the snapshot says, and frame 2 keeps the one it has. The heal spots
  // belong to the session and come back whole.
  r.roll.frames.pop_back();  // frame 2 is gone
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.frame_corrections.count(1), 0u);
  EXPECT_EQ(r.roll.frame_corrections.count(2), 1u) << "not on the roll: left alone";
  ASSERT_EQ(r.roll.session.heal_spots.size(), 1u);
  EXPECT_EQ(r.written().heal_spots.size(), 1u);
}

// The shortcuts in the window's update: the current roll, frame by frame.
class UndoKeys : public ::testing::Test {
 protected:
  UndoKeys() : edit_(3) {
    // The roll is moved out of `edit_`, so the tests reach it through `roll()` from here on.
    // `current_roll` counts from 1, so 1 means `rolls.front()`.
    state().rolls.push_back(std::move(edit_.roll));
    state().current_roll = 1;
  }
  // The body of the destructor runs before the members are destroyed, so `ui_` still exists when
  // the modifier keys are let go.
  ~UndoKeys() override { release(); }
  AppState& state() { return ui_.state(); }
  RollSession& roll() { return state().rolls.front(); }

  // One press of the key with Ctrl (and Shift), over two frames.
  void press(int key, bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeyShift = shift;
    io.KeysDown[key] = true;
    // The first frame sees the key go down, the second sees it up again. Without the second, two
    // presses of the same key in a row would look like one key held down.
    ui_.frame();
    io.KeysDown[key] = false;
    ui_.frame();
    io.KeyCtrl = false;
    io.KeyShift = false;
  }
  void release() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = false;
    io.KeyShift = false;
  }

  EditRoll edit_;
  gui::testing::HeadlessUi ui_{scannerless()};

  // Static because it runs in the initialiser of `ui_`, while the fixture is still being built.
  // The lister answers with an empty list, so the tests do not depend on scanners connected to the
  // computer.
  static StartupInputs scannerless() {
    StartupInputs inputs;
    inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
    return inputs;
  }
};

TEST_F(UndoKeys, CtrlZUndoesAndCtrlShiftZOrCtrlYRedoOnTheProcessingAndExportTabs) {
  state().main_tab = MainTab::Processing;
  roll().selected = {2};
  press(GLFW_KEY_R, false);
  EXPECT_EQ(roll().quarter_turns.at(2), 1) << "Ctrl+R turns clockwise";
  press(GLFW_KEY_R, true);
  EXPECT_EQ(roll().quarter_turns.count(2), 0u) << "Ctrl+Shift+R turns back";
  // The history is now: unturned, turned, turned back. Two undos walk to its start, and the two
  // redos below walk to its end again.
  press(GLFW_KEY_Z, false);
  EXPECT_EQ(roll().quarter_turns.at(2), 1);
  press(GLFW_KEY_Z, false);
  EXPECT_EQ(roll().quarter_turns.count(2), 0u);
  press(GLFW_KEY_Z, true);
  EXPECT_EQ(roll().quarter_turns.at(2), 1) << "Ctrl+Shift+Z redoes";
  state().main_tab = MainTab::Export;
  // This redoes the second edit, the turn back, so a frame without a turn is the right result
  // here.
  press(GLFW_KEY_Y, false);
  EXPECT_EQ(roll().quarter_turns.count(2), 0u) << "Ctrl+Y redoes";
  press(GLFW_KEY_E, false);
  EXPECT_EQ(roll().mirrors.at(2), (std::pair<bool, bool>{true, false})) << "Ctrl+E mirrors left to right";
}

TEST_F(UndoKeys, OnTheScanTabOrWithoutCtrlTheKeysDoNothing) {
  state().main_tab = MainTab::Processing;
  roll().selected = {2};
  // Gives undo something to take back; on an unedited roll, keys that do nothing could not be told
  // from an undo with an empty stack.
  press(GLFW_KEY_R, false);
  ASSERT_EQ(roll().quarter_turns.at(2), 1);
  state().main_tab = MainTab::Scan;
  press(GLFW_KEY_Z, false);
  EXPECT_EQ(roll().quarter_turns.at(2), 1);
  state().main_tab = MainTab::Processing;
  ImGuiIO& io = ImGui::GetIO();
  // Set directly, since `press` always holds Ctrl.
  io.KeysDown[GLFW_KEY_Z] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_Z] = false;
  ui_.frame();
  EXPECT_EQ(roll().quarter_turns.at(2), 1) << "Z alone is not undo";
}

TEST_F(UndoKeys, DeleteRemovesTheInspectorsTickedRowsAsOneStep) {
  state().main_tab = MainTab::Processing;
  // Both spots on frame 2, whose centre is at 1550, so that its History
  // lists them.
  roll().session.heal_spots = {Spot{1548, 10, 5, 3, 0, 1, false}, Spot{1552, 10, 5, 3, 0, 2, false}};
  roll().selected = {2};
  roll().frame_ops[2] = {FrameOp{3, false, FlipVEdit{}}};
  // Set to agree with the flip in `frame_ops`: the first value is left to right, the second top to
  // bottom.
  roll().mirrors[2] = {false, true};
  // Between them the two ticks name the flip and the first spot. After the removal no mirror is
  // left, and of the spots only the one with `seq` 2.
  roll().inspector_row_selection = {{3, 3}, {4, 0}};
  state().main_tab = MainTab::Export;
  press(GLFW_KEY_DELETE, false);  // pressed with Ctrl by the helper: not a removal
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[GLFW_KEY_DELETE] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_DELETE] = false;
  ui_.frame();
  EXPECT_EQ(roll().session.heal_spots.size(), 2u) << "only on the Processing tab";
  ASSERT_EQ(roll().frames.size(), 2u) << "away from the History the key takes the selected frame";
  press(GLFW_KEY_Z, false);
  ASSERT_EQ(roll().frames.size(), 3u) << "which Ctrl+Z brings back";
  roll().selected = {2};
  state().main_tab = MainTab::Processing;
  ASSERT_TRUE(ui_.click("History")) << "the History takes the focus, and with it the key";
  // Ticked again: the undo cleared the ticks.
  roll().inspector_row_selection = {{3, 3}, {4, 0}};
  // Backspace removes ticked rows just as Delete does.
  io.KeysDown[GLFW_KEY_BACKSPACE] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_BACKSPACE] = false;
  ui_.frame();
  EXPECT_EQ(roll().mirrors.count(2), 0u);
  ASSERT_EQ(roll().session.heal_spots.size(), 1u);
  EXPECT_EQ(roll().session.heal_spots[0].seq, 2u);
  // Ctrl+Z already took the frame's removal off the stack, so this one entry is the removal of
  // both rows together.
  EXPECT_EQ(roll().undo_stack.size(), 1u);
  EXPECT_TRUE(roll().inspector_row_selection.empty());
}

TEST_F(UndoKeys, TheUndoButtonIsEnabledOnlyWithAStepToGoTo) {
  // The Export tab's buttons; the Processing tab has the inspector's History line.
  state().main_tab = MainTab::Export;
  ui_.settle();
  // The button is looked up by its tooltip, the same text that `click` takes below.
  auto undo = ui_.widgets().find(undo_tooltip);
  ASSERT_TRUE(undo.has_value());
  EXPECT_FALSE(undo->enabled);
  roll().selected = {1};
  ASSERT_TRUE(rotate_selected_frames(roll(), 1).ok());
  ASSERT_TRUE(ui_.click(undo_tooltip));
  EXPECT_EQ(roll().quarter_turns.count(1), 0u) << "the button undid the turn";
  ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no hover text over the buttons
  ui_.settle();
  // The only step was undone, so undo has nowhere left to go while redo has the turn.
  EXPECT_FALSE(ui_.widgets().find(undo_tooltip)->enabled);
  EXPECT_TRUE(ui_.widgets().find(redo_tooltip)->enabled);
}

}  // namespace
}  // namespace ostrel::gui
