// Removing rows of the frame inspector: edits back to their defaults, heal
// spots out of the roll's list, one undo step for the lot.
#include "gui/roll/frame_edits_removal_steps.h"
#include "edit_roll.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/undo_history_steps.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// The spot at list position i has seq i + 1, so position 2 is seq 3. The tests name spots by
// position and check the result by seq.
std::vector<Spot> six_spots() {
  std::vector<Spot> spots;
  for (uint64_t i = 0; i < 6; ++i) spots.push_back(Spot{100.0f + 10.0f * i, 50, 5, 3, 0, i + 1, false});
  return spots;
}

// Comparing the seqs alone checks both which spots are left and the order they stand in.
std::vector<uint64_t> seqs(const std::vector<Spot>& spots) {
  std::vector<uint64_t> out;
  for (const Spot& s : spots) out.push_back(s.seq);
  return out;
}

TEST(FrameEditsRemoval, RemovingATurnReturnsTheFrameToTheModelsTurn) {
  struct Case {
    bool auto_rotate;
    float confidence;
    uint8_t turns;
  };
  // The detection asks for two quarter turns (class 2). A confidence of exactly 0.5 still counts
  // and 0.4 does not; with auto_rotate off even 0.9 gives no turn.
  const Case cases[] = {{true, 0.6f, 2}, {true, 0.5f, 2}, {true, 0.4f, 0}, {false, 0.9f, 0}};
  for (const Case& c : cases) {
    EditRoll r(1);
    r.roll.auto_rotate = c.auto_rotate;
    OrientationDetection detection;
    detection.class_index = 2;
    detection.confidence = c.confidence;
    r.roll.orientation_results[1] = detection;
    // The frame stands as after a turn by hand: one quarter turn where the model says two, the
    // mark in turned_by_hand, and the edit in the list. The row below finds that edit by its seq,
    // 7, not by its position.
    r.roll.quarter_turns[1] = 1;
    r.roll.turned_by_hand.insert(1);
    r.roll.frame_ops[1] = {FrameOp{7, false, TurnEdit{1}}};
    const std::vector<InspectorRow> rows{{inspector_row_edit, 7}};
    ASSERT_TRUE(remove_frame_edits_and_save(r.roll, 1, rows).ok());
    // A frame without turns may have no entry in the map, so a missing one is read as 0; at()
    // alone would throw there.
    const uint8_t turns = r.roll.quarter_turns.count(1) ? r.roll.quarter_turns.at(1) : 0;
    EXPECT_EQ(turns, c.turns) << c.confidence;
    EXPECT_EQ(r.roll.turned_by_hand.count(1), 0u) << "no longer by hand";
    EXPECT_EQ(r.roll.frame_ops.count(1), 0u) << "the emptied list goes";
    const SessionJson written = r.written();
    ASSERT_EQ(written.frames.size(), 1u) << "the record holds the frame";
    EXPECT_EQ(written.frames[0].rotation, c.turns);
    EXPECT_FALSE(written.frames[0].orientation_manual);
  }
}

TEST(FrameEditsRemoval, RemovingSpotsKeepsTheOthersInTheirOrder) {
  EditRoll r(1);
  r.roll.session.heal_spots = six_spots();
  // Spot 5 twice, and a spot past the end: each removes at most once.
  const std::vector<InspectorRow> rows{
      {inspector_row_spot, 5}, {inspector_row_spot, 2}, {inspector_row_spot, 5}, {inspector_row_spot, 6}};
  ASSERT_TRUE(remove_frame_edits_and_save(r.roll, 1, rows).ok());
  // Rows name positions in the list as it was before the call: 2 and 5 are seqs 3 and 6. If
  // position 2 were erased first and 5 then looked up in the shortened list of five, seq 6 would
  // wrongly stay.
  EXPECT_EQ(seqs(r.roll.session.heal_spots), (std::vector<uint64_t>{1, 2, 4, 5}));
  EXPECT_EQ(seqs(r.written().heal_spots), (std::vector<uint64_t>{1, 2, 4, 5}));
  ASSERT_EQ(r.roll.undo_stack.size(), 1u);
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(seqs(r.roll.session.heal_spots), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6})) << "undo brings them back";
}

TEST(FrameEditsRemoval, RowsThatNameNothingOrCannotBeRemovedChangeNothing) {
  EditRoll r(1);
  r.roll.session.heal_spots = six_spots();
  // The edit and the correction it amounts to are set together, so the checks below can tell that
  // neither the list nor the value was touched.
  r.roll.frame_ops[1] = {FrameOp{3, false, DensityEdit{0.5f}}};
  r.roll.frame_corrections[1] = Correction{0, 0, 0, 0.5f, 1};
  r.roll.inspector_row_selection = {{0, 3}, {1, 0}, {2, 1}};
  // Kinds 0 to 2 are never removed, whatever their value; an edit no longer
  // listed and a spot past the list are ignored.
  const std::vector<InspectorRow> rows{{0, 3}, {1, 0}, {2, 1}, {inspector_row_edit, 99}, {inspector_row_spot, 6}};
  ASSERT_TRUE(remove_frame_edits_and_save(r.roll, 1, rows).ok());
  EXPECT_FALSE(r.saved()) << "nothing removed, nothing saved";
  EXPECT_TRUE(r.roll.undo_stack.empty());
  EXPECT_EQ(r.roll.session.heal_spots.size(), 6u);
  EXPECT_EQ(r.roll.frame_ops.at(1).size(), 1u);
  EXPECT_EQ(r.roll.frame_corrections.at(1).d, 0.5f);
  EXPECT_EQ(r.roll.inspector_row_selection.size(), 3u) << "the ticks stay";
}

TEST(FrameEditsRemoval, ThreeRowsAreOneUndoStep) {
  EditRoll r(2);
  r.roll.session.heal_spots = six_spots();
  // Density and cyan share one Correction, while the flip lives in mirrors. Removing seq 3 must
  // therefore reset only the density field and leave the -0.2 of seq 4 in place.
  r.roll.frame_ops[1] = {FrameOp{3, false, DensityEdit{0.5f}}, FrameOp{4, false, CyanEdit{-0.2f}},
                         FrameOp{5, false, FlipHEdit{}}};
  r.roll.frame_corrections[1] = Correction{-0.2f, 0, 0, 0.5f, 1};
  r.roll.mirrors[1] = {true, false};
  r.roll.inspector_row_selection = {{inspector_row_edit, 3}, {inspector_row_edit, 5}, {inspector_row_spot, 0}};
  r.roll.inspector_anchor = InspectorRow{inspector_row_edit, 3};
  // The rows are a copy, since the removal empties the roll's own selection, as checked below.
  const std::vector<InspectorRow> rows = r.roll.inspector_row_selection;
  ASSERT_TRUE(remove_frame_edits_and_save(r.roll, 1, rows).ok());
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);
  EXPECT_EQ(r.roll.frame_corrections.at(1), (Correction{-0.2f, 0, 0, 0, 1})) << "density back to 0, cyan kept";
  // A frame without mirroring has no entry at all, rather than one holding two false values.
  EXPECT_EQ(r.roll.mirrors.count(1), 0u);
  ASSERT_EQ(r.roll.frame_ops.at(1).size(), 1u);
  EXPECT_EQ(r.roll.frame_ops.at(1)[0].seq, 4u);
  EXPECT_EQ(r.roll.session.heal_spots.size(), 5u);
  EXPECT_TRUE(r.roll.inspector_row_selection.empty());
  EXPECT_FALSE(r.roll.inspector_anchor.has_value());
  EXPECT_EQ(r.roll.last_edit.kind, EditKind::Grade) << "the first removed edit is a density";

  // The one step has to restore the correction, the mirroring, the edit list and the spots
  // together.
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(r.roll.frame_corrections.at(1), (Correction{-0.2f, 0, 0, 0.5f, 1}));
  EXPECT_EQ(r.roll.mirrors.at(1), (std::pair<bool, bool>{true, false}));
  EXPECT_EQ(r.roll.frame_ops.at(1).size(), 3u);
  EXPECT_EQ(r.roll.session.heal_spots.size(), 6u);
}

TEST(FrameEditsRemoval, TheUndoKindFollowsTheFirstRemovedRow) {
  struct Case {
    std::vector<InspectorRow> rows;
    EditKind kind;
  };
  // Among edits the order of the rows decides, not that of the frame's list: seq 5 named before
  // seq 3 gives Orientation. A spot decides only when no edit is removed with it, so the last case
  // is Orientation although its spot comes first.
  const Case cases[] = {
      {{{inspector_row_edit, 5}, {inspector_row_edit, 3}}, EditKind::Orientation},
      {{{inspector_row_edit, 3}, {inspector_row_edit, 5}}, EditKind::Grade},
      {{{inspector_row_spot, 1}}, EditKind::HealSpots},
      {{{inspector_row_spot, 1}, {inspector_row_edit, 5}}, EditKind::Orientation},
  };
  for (const Case& c : cases) {
    EditRoll r(1);
    r.roll.session.heal_spots = six_spots();
    r.roll.frame_ops[1] = {FrameOp{3, false, GradeEdit{1.2f}}, FrameOp{5, false, FlipVEdit{}}};
    ASSERT_TRUE(remove_frame_edits_and_save(r.roll, 1, c.rows).ok());
    EXPECT_EQ(r.roll.last_edit.kind, c.kind);
  }
}

TEST(FrameEditsRemoval, RemovingTheOnlyLevelsEditBringsBackTheAutomaticLevels) {
  EditRoll r(1);
  FrameAnalysis analysis;
  // The automatic levels are worked out from the frame's analysis, so the test supplies one: the
  // same flat histogram in three channels, filled from bin 500 to 1999.
  analysis.centre = 550;
  legacy::ChannelHistograms counts{};
  for (size_t c = 0; c < 3; ++c)
    for (size_t b = 500; b < 2000; ++b) counts[c][b] = 9;
  analysis.histograms = PackedHistograms(counts);
  r.roll.frame_analysis[1] = analysis;
  std::array<LevelsSnap, 4> own{};
  // Only the first of the four sets is given values; the others keep what the empty braces give
  // them.
  own[0] = LevelsSnap{12, 240, 1.1f, 0};
  set_frame_grade_and_follow(r.roll, 1, own, Correction{});
  r.roll.frame_ops[1] = {FrameOp{2, false, LevelsEdit{own}}};
  const std::vector<InspectorRow> rows{{inspector_row_edit, 2}};
  ASSERT_TRUE(remove_frame_edits_and_save(r.roll, 1, rows).ok());
  EXPECT_EQ(r.roll.colour_edited.count(1), 0u);
  // The expected levels are computed after the removal, when the frame no longer counts as colour
  // edited, so no fixed numbers are needed here.
  EXPECT_EQ(r.roll.frame_levels.at(1), effective_frame_levels(r.roll, 1));
  EXPECT_EQ(r.roll.frame_ops.count(1), 0u);
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 1u) << "the record holds the frame";
  EXPECT_FALSE(written.frames[0].colour_edited);
}

}  // namespace
}  // namespace ostrel::gui
