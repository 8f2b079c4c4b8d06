// A frame's edit history brought in line with its values, as every save
// writes it into "elements".
#include "roll_model/frame_history.h"
#include "edit_roll.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_record.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Edits made on an in-memory roll become each frame's list of FrameOp entries, through a save or a
// direct call of compact_frame_ops, and the lists are compared entry by entry. An entry carries a
// sequence number, an off mark and the edited value. The session's edit_seq is the shared counter:
// a new entry takes the next number and raises the counter, while an entry that stays keeps its
// own.
TEST(FrameHistory, AFlipIsSavedAsFlipHWithANewSeqAndNoOffKey) {
  EditRoll r(10);
  // From a counter at 6 the flip has to become entry 7, and the saved counter has to be 7 as well.
  r.roll.session.edit_seq = 6;
  r.roll.selected = {4};
  ASSERT_TRUE(flip_selected_frames(r.roll, 1).ok());
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 10u) << "the record holds every frame";
  EXPECT_TRUE(written.frames[3].flip_h);
  ASSERT_EQ(written.frames[3].elements.size(), 1u);
  EXPECT_EQ(written.frames[3].elements[0], (FrameOp{7, false, FlipHEdit{}}));
  EXPECT_EQ(written.edit_seq, 7u);
  const std::string text = r.written_text();
  EXPECT_NE(text.find("\"set\": \"flip_h\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"off\""), std::string::npos) << "off is written only when true";
}

TEST(FrameHistory, SmallValuesAreNotRecordedAndTheFirstEntryOfAKindKeepsItsSeq) {
  struct Case {
    const char* name;
    Correction correction;
    std::vector<FrameOp> before;
    std::vector<FrameOp> after;
  };
  // The first, fourth and fifth values of a Correction are cyan, density and grade, with defaults
  // 0, 0 and 1. New entries count up from 10: in the last case grade keeps 9 with its value now
  // 1.5, then density gets 11 and cyan 12, although cyan comes first in Correction.
  const std::vector<Case> cases = {
      {"density 0.004 is not recorded", {0, 0, 0, 0.004f, 1}, {}, {}},
      {"density -0.005 is", {0, 0, 0, -0.005f, 1}, {}, {FrameOp{11, false, DensityEdit{-0.005f}}}},
      {"a switched-off cyan comes back on with its seq",
       {0.3f, 0, 0, 0, 1},
       {FrameOp{4, true, CyanEdit{0.1f}}},
       {FrameOp{4, false, CyanEdit{0.3f}}}},
      {"a switched-off entry at the default stays off",
       {},
       {FrameOp{4, true, CyanEdit{0.1f}}},
       {FrameOp{4, true, CyanEdit{0.1f}}}},
      {"an entry back at the default goes", {}, {FrameOp{5, false, GradeEdit{1.2f}}}, {}},
      {"a kind keeps its first entry",
       {0, 0, 0, 1, 1},
       {FrameOp{2, false, DensityEdit{0.5f}}, FrameOp{3, false, DensityEdit{0.7f}}},
       {FrameOp{2, false, DensityEdit{1.0f}}}},
      {"kinds in the table's order after the kept ones",
       {0.2f, 0, 0, 2, 1.5f},
       {FrameOp{9, false, GradeEdit{1.1f}}},
       {FrameOp{9, false, GradeEdit{1.5f}}, FrameOp{11, false, DensityEdit{2}}, FrameOp{12, false, CyanEdit{0.2f}}}},
  };
  for (const Case& c : cases) {
    EditRoll r(2);
    r.roll.session.edit_seq = 10;
    if (!(c.correction == Correction{})) r.roll.frame_corrections[1] = c.correction;
    if (!c.before.empty()) r.roll.frame_ops[1] = c.before;
    compact_frame_ops(r.roll, 1);
    const auto it = r.roll.frame_ops.find(1);
    // Looked up with find because operator[] would insert an empty list; a frame absent from the
    // map counts as having no history.
    EXPECT_EQ(it == r.roll.frame_ops.end() ? std::vector<FrameOp>{} : it->second, c.after) << c.name;
    if (!c.after.empty()) EXPECT_NE(it, r.roll.frame_ops.end()) << c.name;
  }
}

TEST(FrameHistory, ATurnIsRecordedOnlyWhenMadeByHandAndUnlikeTheModelsTurn) {
  EditRoll r(3);
  // Frames 1 and 2 have the same turn of 2, both by hand, but the detection set below also gives 2
  // for frame 2, so frame 1 alone gets an entry. Frame 3 is turned yet missing from
  // turned_by_hand.
  r.roll.quarter_turns = {{1, 2}, {2, 2}, {3, 1}};
  r.roll.turned_by_hand = {1, 2};
  r.roll.orientation_results[2] = OrientationDetection{{0, 0, 0.9f, 0}, 0.9f, 2};
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  ASSERT_EQ(written.frames[0].elements.size(), 1u);
  EXPECT_EQ(written.frames[0].elements[0].set, EditOp(TurnEdit{2}));
  EXPECT_TRUE(written.frames[1].elements.empty()) << "the model's own turn";
  EXPECT_TRUE(written.frames[2].elements.empty()) << "not turned by hand";
}

}  // namespace
}  // namespace ostrel::gui
