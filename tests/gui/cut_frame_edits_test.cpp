// The last frame of a roll whose scan ended inside it keeps to its own
// columns in what places things on it: a heal spot put on its edges lands
// on its first and last columns, and its defect masks cover its columns,
// never the frame before it or columns the scan never reached.
#include "edit_roll.h"
#include "gui/focus/focus_edits.h"
#include "gui/roll/frame_defects.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Three frames 900 columns wide on a frame length of 900; the scan ended
// 400 columns into the third, at 2,500, and adds no more: that frame
// keeps columns 2,100..2,500, its centre in their middle.
struct CutRoll : EditRoll {
  CutRoll() : EditRoll(3) {
    roll.frame_length_px = 900.0f;
    roll.roll_length->store(2500);
    roll.scan_adds_columns = false;
    pipeline::FrameSpan& cut = roll.frames.back();
    cut.x_end = 2500;
    cut.center_x = (static_cast<float>(cut.x_start) + static_cast<float>(cut.x_end)) / 2.0f;
  }
};

TEST(CutFrameEdits, AHealSpotOnTheCutFramesEdgesLandsOnItsOwnColumns) {
  struct Case {
    const char* edge;
    float u;
    float column;
  };
  const HealWindowReader unreadable = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return Result<std::vector<uint16_t>>(fail("no scan"));
  };
  for (const Case c : {Case{"left", 0.0f, 2100.0f}, Case{"right", 1.0f, 2500.0f}, Case{"middle", 0.5f, 2300.0f}}) {
    CutRoll r;
    ASSERT_TRUE(add_heal_spot(r.roll, 3, {c.u, 0.5f}, unreadable).ok()) << c.edge;
    ASSERT_EQ(r.roll.session.heal_spots.size(), 1u) << c.edge;
    EXPECT_NEAR(r.roll.session.heal_spots[0].x, c.column, 0.5f) << "a spot on the " << c.edge << " edge";
  }
}

TEST(CutFrameEdits, TheCutFramesDefectColumnsAreItsOwn) {
  CutRoll r;
  EXPECT_EQ(frame_defect_columns(r.roll, 3), (std::pair<uint64_t, uint64_t>{2100, 2500}));
  // A frame the end did not cut keeps a frame length about its centre.
  EXPECT_EQ(frame_defect_columns(r.roll, 2), (std::pair<uint64_t, uint64_t>{1100, 2000}));
  // While the scan still adds columns the frame may yet grow.
  r.roll.scan_adds_columns = true;
  EXPECT_EQ(frame_defect_columns(r.roll, 3), (std::pair<uint64_t, uint64_t>{1850, 2750}));
}

}  // namespace
}  // namespace ostrel::gui
