// An open roll whose last edit could not be saved, for the questions that
// hold back leaving it: a file stands where its folder should be, as a
// folder made unwritable refuses the record.
#pragma once

#include "base/replace_file.h"
#include "edit_roll.h"
#include "gui/app/app_state.h"
#include "gui/roll/roll_record.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui::testing {

// The roll open and current in `s`, its frame 2 made denser by 2 in the
// window while the save of that failed. Saves go through again once `mend`
// puts the folder back.
struct UnsavedRoll {
  EditRoll edit{3};
  std::filesystem::path folder = edit.folder;

  explicit UnsavedRoll(AppState& s) {
    EXPECT_TRUE(replace_file_contents(folder / "session.json", "{}").ok());
    edit.roll.folder = folder / "session.json" / "not a folder";
    s.rolls.push_back(std::move(edit.roll));
    s.current_roll = 1;
    RollSession& roll = s.rolls.front();
    roll.frame_corrections[2].d = 2.0f;  // the edit the window shows
    EXPECT_FALSE(save_roll_session(roll).ok());
    EXPECT_TRUE(roll.save_failure);
  }
  static void mend(AppState& s) { s.rolls.front().folder = s.rolls.front().folder.parent_path().parent_path(); }
};

}  // namespace ostrel::gui::testing
