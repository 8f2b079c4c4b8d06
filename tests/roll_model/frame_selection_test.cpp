// A shift-click on a RollModel: the run from the anchor (else the frame
// clicked last) to the clicked frame, in roll order.
#include "roll_model/frame_selection.h"

#include "roll_model/roll_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace ostrel::gui {
namespace {

// Five frames whose numbers are not in roll order: 3 1 5 2 4.
RollModel five_frames() {
  RollModel roll;
  uint32_t centre = 1000;
  for (const uint32_t n : {3u, 1u, 5u, 2u, 4u}) {
    // Each window starts where the one before it ends: 500 to 1500, 1500 to 2500 and so on.
    roll.frames.push_back({static_cast<float>(centre), centre - 500, centre + 500, n, false});
    centre += 1000;
  }
  return roll;
}

TEST(FrameSelection, AShiftClickSelectsTheRunInRollOrder) {
  struct Case {
    const char* name;
    std::optional<uint32_t> anchor;
    std::optional<uint32_t> last_clicked;
    uint32_t clicked;
    std::set<uint32_t> selected;
    std::optional<uint32_t> anchor_after;
  };
  // In the first case anchor 1 is at position 1 and the clicked 2 at position 3, so the run takes
  // in 5 between them; a range by number would give 1 and 2 only.
  const Case cases[] = {
      {"from the anchor, by list position and not by number", 1, std::nullopt, 2, {1, 5, 2}, 1},
      {"backwards from the anchor", 2, std::nullopt, 3, {3, 1, 5, 2}, 2},
      {"the anchor before the frame clicked last", 5, 3, 4, {5, 2, 4}, 5},
      {"no anchor: from the frame clicked last", std::nullopt, 1, 2, {1, 5, 2}, std::nullopt},
      {"neither: the clicked frame alone", std::nullopt, std::nullopt, 5, {5}, std::nullopt},
      {"an anchor no longer listed: the clicked frame alone", 9, 1, 2, {2}, 2},
      {"a clicked number not listed: it alone", 1, std::nullopt, 7, {7}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RollModel roll = five_frames();
    // A selection made beforehand, so that cases whose result lacks 3 show the run replacing it
    // rather than adding to it.
    roll.selected = {3};
    roll.selection_anchor = c.anchor;
    roll.last_clicked = c.last_clicked;
    extend_frame_selection(roll, c.clicked);
    EXPECT_EQ(roll.selected, c.selected);
    // The anchor stays as it was when a run is found or none was set; when the anchor or the
    // clicked number is not listed, it becomes the clicked number.
    EXPECT_EQ(roll.selection_anchor, c.anchor_after);
    // The clicked number is recorded in every case, even 7, which no frame has.
    EXPECT_EQ(roll.last_clicked, c.clicked);
  }
}

}  // namespace
}  // namespace ostrel::gui
