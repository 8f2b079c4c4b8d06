// Moving through a roll's frames: the cursor along the strip and through
// the grid, opening a frame and its neighbours.
#include "gui/frame_view/frame_navigation.h"
#include "edit_roll.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Steps along the strip or through the grid start from last_clicked, move it and set the
// selection; opening a frame sets opened_frame and selects that frame alone. Targets past either
// end are held at the first or last frame instead of wrapping. Where the strip and opening tests
// check for a saved record, there must be none, since moving about is not an edit.
TEST(FrameNavigation, StepsAlongTheStripHoldAtTheEndsAndStartFromAnEnd) {
  struct Case {
    const char* name;
    std::optional<uint32_t> cursor;
    int delta;
    bool extend;
    uint32_t target;
    std::set<uint32_t> selected;
  };
  // With no cursor, or one such as 99 that is not among the five frames, a step lands on an end
  // instead of moving on from it: forward gives 1, back gives 5.
  for (const Case& c : {Case{"forward", 2, 1, false, 3, {3}}, Case{"back", 2, -1, false, 1, {1}},
                        Case{"held at the end", 5, 1, false, 5, {5}}, Case{"held at the start", 1, -1, false, 1, {1}},
                        Case{"no cursor, forward: first", std::nullopt, 1, false, 1, {1}},
                        Case{"no cursor, back: last", std::nullopt, -1, false, 5, {5}},
                        Case{"unknown cursor, back: last", 99, -1, false, 5, {5}},
                        Case{"extend from the anchor", 2, 1, true, 3, {2, 3}}}) {
    EditRoll r(5);
    // The cursor is also made the anchor and the sole selection, so extending from 2 by one step
    // selects 2 and 3.
    if (c.cursor) {
      r.roll.last_clicked = c.cursor;
      r.roll.selection_anchor = c.cursor;
      r.roll.selected = {*c.cursor};
    }
    step_to_adjacent_frame(r.roll, c.delta, c.extend);
    EXPECT_EQ(r.roll.last_clicked, c.target) << c.name;
    EXPECT_EQ(r.roll.selected, c.selected) << c.name;
    EXPECT_FALSE(r.roll.opened_frame.has_value()) << c.name;
    EXPECT_FALSE(r.saved()) << c.name << ": nothing is saved";
  }
}

TEST(FrameNavigation, GridStepsMoveByCellsAndRowsWithinTheList) {
  struct Case {
    std::optional<uint32_t> cursor;
    int delta, rows;
    uint32_t target;
  };
  // With four columns the ten frames form the rows 1 to 4, 5 to 8 and 9 to 10. A row down from 9
  // would be 13 and is held at 10; a row up from 2 is held at 1. Unlike on the strip, a missing
  // cursor counts as frame 1, so one step gives 2.
  for (const Case& c : {Case{5, 1, 0, 6}, Case{5, 0, 1, 9}, Case{5, 0, -1, 1}, Case{9, 0, 1, 10}, Case{2, 0, -1, 1},
                        Case{std::nullopt, 1, 0, 2}, Case{std::nullopt, 0, 0, 1}}) {
    EditRoll r(10);
    r.roll.grid_columns = 4;
    r.roll.last_clicked = c.cursor;
    step_selection_in_grid(r.roll, c.delta, c.rows, false);
    EXPECT_EQ(r.roll.selected, (std::set<uint32_t>{c.target})) << c.delta << "," << c.rows;
  }
}

TEST(FrameNavigation, OpeningSelectsAloneAndNeighboursFollowTheCentres) {
  EditRoll r(4);
  // Only the centres are swapped, so the order along the roll becomes 1, 3, 2, 4 while the list
  // keeps its numbering. Neighbours have to follow the centres.
  std::swap(r.roll.frames[1].center_x, r.roll.frames[2].center_x);  // frame 3 now lies before frame 2
  r.roll.selected = {1, 2, 4};
  open_adjacent_frame(r.roll, 1);
  EXPECT_FALSE(r.roll.opened_frame.has_value()) << "only while a frame is open";
  r.roll.focus_zoom = 3.0f;
  r.roll.focus_pan = {40.0f, -12.0f};
  open_frame(r.roll, 9);
  EXPECT_FALSE(r.roll.opened_frame.has_value()) << "a number the roll does not list opens nothing";
  EXPECT_EQ(r.roll.selected, (std::set<uint32_t>{1, 2, 4}));
  open_frame(r.roll, 1);
  EXPECT_EQ(r.roll.opened_frame, 1u);
  EXPECT_EQ(r.roll.selected, (std::set<uint32_t>{1}));
  EXPECT_FLOAT_EQ(r.roll.focus_zoom, 1.0f) << "a frame opens at the default zoom";
  EXPECT_EQ(r.roll.focus_pan, (std::array<float, 2>{0.0f, 0.0f}));
  open_adjacent_frame(r.roll, 1);
  EXPECT_EQ(r.roll.opened_frame, 3u) << "the next along the roll";
  open_adjacent_frame(r.roll, 1);
  EXPECT_EQ(r.roll.opened_frame, 2u);
  // The first of these two steps goes from 2 to 4, and the second has nowhere further to go.
  open_adjacent_frame(r.roll, 1);
  open_adjacent_frame(r.roll, 1);
  EXPECT_EQ(r.roll.opened_frame, 4u) << "no wrapping past the end";
  EXPECT_FALSE(r.saved());
}

}  // namespace
}  // namespace ostrel::gui
