// Turning, mirroring and range selection of frames, and the saved record.
#include "base/file_io.h"
#include "gui/app/library_roll_open.h"
#include "gui/roll/frame_orientation_steps.h"
#include "roll_model/frame_selection.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "records/json_reader.h"
#include "written_session.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// The lister answers with an empty list, so the tests see no scanners whatever is plugged into the
// machine.
StartupInputs orientation_no_scanners() {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  return inputs;
}

// The frame entries of the written "session.json", read as a plain record.
SessionJson written(const fs::path& folder) { return gui::testing::written_session(folder); }

TEST(FrameOrientation, TurnsAreSavedAtOnceAndFourTurnsKeepByHand) {
  const fs::path home = ostrel::testing::use_fixture_copy("FrameOrientation.Turns");
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  gui::testing::HeadlessUi ui(orientation_no_scanners());
  open_library_roll(ui.state(), a);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  RollSession& roll = ui.state().rolls.front();

  // Nothing open or selected: nothing changes, nothing is written.
  const auto before = fs::last_write_time(a / "session.json");
  // Text and time are both kept: writing the same text again would leave the text equal and only
  // move the time.
  const std::string text_before = read_whole_file(a / "session.json").value_or("");
  ASSERT_TRUE(rotate_selected_frames(roll, 1).ok());
  EXPECT_EQ(read_whole_file(a / "session.json").value_or(""), text_before);
  EXPECT_EQ(fs::last_write_time(a / "session.json"), before);

  // `selected` holds frame numbers, while saved.frames is indexed from 0: frame 1 is
  // saved.frames[0].
  roll.selected = {1};
  ASSERT_TRUE(rotate_selected_frames(roll, 1).ok());
  SessionJson saved = written(a);
  ASSERT_EQ(saved.frames.size(), 4u) << "the record holds every frame";
  EXPECT_EQ(saved.frames[0].rotation, 1);
  EXPECT_TRUE(saved.frames[0].orientation_manual);
  EXPECT_NE(read_whole_file(a / "session.json").value_or("").find("\"rotation\": 1"), std::string::npos);

  // Frame 2 is stored turned once already.
  roll.selected = {2};
  ASSERT_TRUE(rotate_selected_frames(roll, 1).ok());
  saved = written(a);
  ASSERT_EQ(saved.frames.size(), 4u) << "the record holds every frame";
  EXPECT_EQ(saved.frames[1].rotation, 2);

  roll.selected = {1};
  // With the turn made above, these are four in all, back to 0. The quarter_turns entry is then
  // removed rather than kept as 0, but the mark of a turn by hand stays.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rotate_selected_frames(roll, 1).ok());
  saved = written(a);
  ASSERT_EQ(saved.frames.size(), 4u) << "the record holds every frame";
  EXPECT_EQ(saved.frames[0].rotation, 0);
  EXPECT_TRUE(saved.frames[0].orientation_manual) << "still turned by hand";
  EXPECT_EQ(roll.quarter_turns.count(1), 0u);

  // Anticlockwise on an unturned frame stores three turns; an opened frame
  // is the only one turned.
  roll.opened_frame = 4;
  // Frame 1 is still selected, but the opened frame 4 goes first, so frame 1 keeps its 0. One turn
  // back from 0 is stored as 3, never as -1.
  ASSERT_TRUE(rotate_selected_frames(roll, -1).ok());
  saved = written(a);
  ASSERT_EQ(saved.frames.size(), 4u) << "the record holds every frame";
  EXPECT_EQ(saved.frames[3].rotation, 3);
  EXPECT_EQ(saved.frames[0].rotation, 0);

  // Mirroring twice removes the entry.
  ASSERT_TRUE(flip_selected_frames(roll, 1).ok());
  saved = written(a);
  ASSERT_EQ(saved.frames.size(), 4u) << "the record holds every frame";
  EXPECT_TRUE(saved.frames[3].flip_h);
  // The two low bits of the code hold the quarter turns and 4 is the horizontal mirror, so three
  // turns and a mirror give 7.
  EXPECT_EQ(frame_orientation_code(roll, 4), 3 | 4);
  ASSERT_TRUE(flip_selected_frames(roll, 1).ok());
  saved = written(a);
  ASSERT_EQ(saved.frames.size(), 4u) << "the record holds every frame";
  EXPECT_FALSE(saved.frames[3].flip_h);
  EXPECT_EQ(roll.mirrors.count(4), 0u);
}

TEST(FrameOrientation, SetTakesTurnsModuloFour) {
  RollSession roll;
  // Five turns are 5 mod 4 = 1. The vertical mirror is bit 8, so the code is 9. The roll has no
  // frames at all: the orientation is kept by number and needs no frame 7 in the list.
  set_frame_orientation_and_follow(roll, 7, 5, false, true, true);
  EXPECT_EQ(roll.quarter_turns.at(7), 1);
  EXPECT_EQ(frame_orientation_code(roll, 7), 1 | 8);
  EXPECT_EQ(roll.turned_by_hand.count(7), 1u);
  // Four turns are none, and with no mirror and no mark by hand each entry goes, leaving frame 7
  // as if it had never been set.
  set_frame_orientation_and_follow(roll, 7, 4, false, false, false);
  EXPECT_EQ(roll.quarter_turns.count(7), 0u);
  EXPECT_EQ(roll.mirrors.count(7), 0u);
  EXPECT_EQ(roll.turned_by_hand.count(7), 0u);
}

TEST(FrameOrientation, CornersUnderTheCodes) {
  using P = std::array<float, 2>;
  // Points are fractions of the frame with y downwards, and each case gives where the unturned top
  // corners land. Code 5 is a turn and then a mirror: (0, 0) turns to (1, 0), which the mirror
  // takes to (0, 0). Mirroring first would give (1, 1) instead.
  const struct {
    uint8_t code;
    P top_left, top_right;
  } cases[] = {
      {0, {0, 0}, {1, 0}}, {1, {1, 0}, {1, 1}}, {2, {1, 1}, {0, 1}},
      {3, {0, 1}, {0, 0}}, {5, {0, 0}, {0, 1}}, {8, {0, 1}, {1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oriented_point(c.code, 0, 0), c.top_left) << int(c.code);
    EXPECT_EQ(oriented_point(c.code, 1, 0), c.top_right) << int(c.code);
  }
  // Sixteen codes cover four turns with each mirror on or off. The coordinates are exact in
  // binary, and so is 1 minus each of them, so the round trip can be compared with plain equality.
  for (uint8_t code = 0; code < 16; ++code) {
    for (const P p : {P{0.25f, 0.125f}, P{0.75f, 0.5f}, P{0.0f, 1.0f}}) {
      const P shown = oriented_point(code, p[0], p[1]);
      EXPECT_EQ(unoriented_point(code, shown[0], shown[1]), p) << int(code);
    }
  }
}

TEST(FrameSelection, RangesFollowListOrder) {
  RollSession roll;
  // Numbers out of roll order, as after a merge.
  for (const uint32_t n : {1u, 2u, 9u, 3u, 4u, 5u, 6u}) roll.frames.push_back({0, 0, 0, n, true});
  // Without an anchor there is no range to extend, so only the clicked frame is selected.
  extend_frame_selection(roll, 3);
  EXPECT_EQ(roll.selected, (std::set<uint32_t>{3}));
  EXPECT_EQ(roll.last_clicked, 3u);
  EXPECT_FALSE(roll.selection_anchor) << "no anchor is set by a first shift-click";

  roll.selection_anchor = 9;        // at position 2
  extend_frame_selection(roll, 6);  // position 6
  EXPECT_EQ(roll.selected, (std::set<uint32_t>{9, 3, 4, 5, 6}));
  EXPECT_EQ(roll.selection_anchor, 9u);
  // The anchor 9 is still at position 2 and frame 1 is at position 0, so the range runs backwards
  // over 1, 2, 9. It replaces the earlier range instead of adding to it.
  extend_frame_selection(roll, 1);
  EXPECT_EQ(roll.selected, (std::set<uint32_t>{1, 2, 9}));
  EXPECT_EQ(roll.last_clicked, 1u);

  roll.selection_anchor = 42;  // removed from the list
  // An anchor that is no longer in the list cannot start a range: the clicked frame is selected
  // alone and becomes the new anchor. An anchor that was never set stays unset, as above.
  extend_frame_selection(roll, 4);
  EXPECT_EQ(roll.selected, (std::set<uint32_t>{4}));
  EXPECT_EQ(roll.selection_anchor, 4u);
  EXPECT_EQ(roll.last_clicked, 4u);
}

}  // namespace
}  // namespace ostrel::gui
