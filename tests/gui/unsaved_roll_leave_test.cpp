// Leaving a roll whose last save failed, other than by quitting: closing
// it, opening another roll in its place and switching the library each
// ask first, keep the roll and its edit on Cancel, save it on "Try again"
// and leave it only when told to.
#include "gui/app/library_location.h"
#include "gui/app/roll_action.h"
#include "gui/roll/unsaved_roll_question.h"
#include "headless_ui.h"
#include "unsaved_roll.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;
using testing::UnsavedRoll;

// `leave` starts one way out of the roll. `leaving` begins the last sentence of the question, so
// "Closing it" must show as "Closing it now loses them.", and `anyway` is the label of the button
// that leaves regardless.
struct LeaveCase {
  const char* name;
  std::function<void(AppState&)> leave;
  const char* title;
  const char* leaving;
  const char* anyway;
};

// The lambdas read `s.rolls.front()` when they are called, so the roll has to be in the state
// before `leave` runs.
const LeaveCase leave_cases[] = {
    {"closing the roll", [](AppState& s) { s.queued_actions.push_back({RollActionKind::close_current_roll, {}}); },
     "Close this roll?", "Closing it", "Close anyway"},
    {"closing it from the history",
     [](AppState& s) { s.queued_actions.push_back({RollActionKind::close_roll_folder, s.rolls.front().folder}); },
     "Close this roll?", "Closing it", "Close anyway"},
    {"opening another roll",
     [](AppState& s) {
       // The parent of the open roll's folder, hence a different path from the roll that is
       // already open.
       s.queued_actions.push_back({RollActionKind::open_library_roll, s.rolls.front().folder.parent_path()});
     },
     "Open another roll?", "Opening another roll", "Open anyway"},
    {"switching the library", [](AppState& s) { act_on_library_request(s, LibraryRequest::use_default); },
     "Switch the library?", "Switching the library", "Switch anyway"},
};

TEST(UnsavedRollLeave, EachWayOfLeavingAsksAndCancelKeepsTheRoll) {
  for (const LeaveCase& c : leave_cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    AppState& s = ui.state();
    // Made after the window, because it puts its roll into the window's state and makes the save
    // fail there.
    UnsavedRoll unsaved(s);
    c.leave(s);
    ui.settle();
    ASSERT_EQ(s.rolls.size(), 1u) << "the roll must not be left over an unsaved edit";
    // The roll is named by the last part of its folder, which `UnsavedRoll` sets to "not a
    // folder". The reason is taken from the roll's own `save_failure`, as its wording depends on
    // the system.
    const std::string sentence = "The last changes to not a folder could not be saved: " +
                                 *s.rolls.front().save_failure + ". " + c.leaving + " now loses them.";
    EXPECT_TRUE(ui.widgets().find(sentence)) << sentence;
    EXPECT_TRUE(ui.widgets().find("Try again"));
    EXPECT_TRUE(ui.widgets().find(c.anyway));
    EXPECT_FALSE(s.library_windows.dialog) << "nothing of the library is asked meanwhile";
    ASSERT_TRUE(ui.click("Cancel"));
    ui.settle();
    EXPECT_FALSE(ui.widgets().find(sentence));
    // Asserted before `front()`, which must not be called on an empty vector.
    ASSERT_EQ(s.rolls.size(), 1u);
    EXPECT_NEAR(s.rolls.front().frame_corrections.at(2).d, 2.0f, 1e-5f) << "the edit stays in the window";
  }
}

TEST(UnsavedRollLeave, CloseAnywayClosesAndTryAgainSavesFirst) {
  struct Case {
    const char* name;
    const char* button;
    bool mended;
  };
  for (const Case c : {Case{"close anyway", "Close anyway", false}, Case{"try again, mended", "Try again", true}}) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    AppState& s = ui.state();
    UnsavedRoll unsaved(s);
    s.queued_actions.push_back({RollActionKind::close_current_roll, {}});
    ui.settle();
    // Mended only once the question is up: the close has already been held back by the failed
    // save, and the save that "Try again" starts can now go through.
    if (c.mended) UnsavedRoll::mend(s);
    ASSERT_TRUE(ui.click(c.button));
    ui.settle();
    EXPECT_TRUE(s.rolls.empty()) << "the roll is closed once answered";
    // The permission to leave holds for one answer. If it stayed set, the next roll with a failed
    // save would close without a question.
    EXPECT_FALSE(s.unsaved_leave_allowed) << "the next failure asks again";
    if (c.mended) {
      // The roll is gone from the window, so the edit can only be looked for in the saved record,
      // where frame 2 is `frames[1]`.
      const auto written = unsaved.edit.written();
      ASSERT_GE(written.frames.size(), 2u) << "the record written lost frames";
      EXPECT_NEAR(written.frames[1].correction.d, 2.0f, 1e-5f) << "saved before closing";
    }
  }
}

TEST(UnsavedRollLeave, TryAgainThatFailsAgainKeepsAsking) {
  HeadlessUi ui;
  AppState& s = ui.state();
  UnsavedRoll unsaved(s);
  s.queued_actions.push_back({RollActionKind::close_current_roll, {}});
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Tried again: the changes still could not be saved.")) << "nothing was tried yet";
  // The folder is not mended, so each try fails in the same way. The first failure is told without
  // a number, and from the second on the line counts the tries.
  ASSERT_TRUE(ui.click("Try again"));
  ui.settle();
  ASSERT_EQ(s.rolls.size(), 1u);
  EXPECT_TRUE(s.rolls.front().save_failure);
  EXPECT_TRUE(ui.widgets().find("Close anyway")) << "the question stays";
  EXPECT_TRUE(ui.widgets().find("Tried again: the changes still could not be saved."));
  ASSERT_TRUE(ui.click("Try again"));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Tried again 2 times: the changes still could not be saved."));
}

}  // namespace
}  // namespace ostrel::gui
