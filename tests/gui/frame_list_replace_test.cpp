// The window's replacement of a roll's frame list: the selection kept to
// the frames that remain, the detection error cleared and the roll saved.
#include "gui/roll/frame_list_replace_steps.h"

#include "gui/roll/roll_record.h"
#include "records/session.h"
#include "support/frame_spans.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace ostrel::gui {
namespace {

using ostrel::testing::numbers;
using pipeline::FrameSpan;

// A roll with three numbered frames and state that refers to them is given a shorter list, then an
// empty one. After the first replacement both the roll in memory and the record read back from its
// folder are checked, so a change that was not saved shows up too.
constexpr float L = 5760.0f;

FrameSpan at(float centre, uint32_t number = 0, bool fixed = false) {
  return ostrel::testing::span(centre, L, number, fixed);
}

TEST(FrameListReplace, TheRollKeepsItsSelectionOnTheFramesThatRemainAndIsSaved) {
  ostrel::testing::TempHome home("frame_list_replace_roll");
  RollSession roll;
  roll.folder = home.path();
  roll.frame_length_px = L;
  roll.frames = {at(10000, 1), at(20000, 2), at(30000, 3)};
  roll.next_frame_number = 4;
  roll.selected = {1, 2, 3};
  roll.selection_anchor = 2;
  roll.last_clicked = 3;
  roll.opened_frame = 3;
  roll.redetect_error = "no frames";
  roll.frame_corrections[3] = Correction{1, 0, 0, 0, 1};

  // The new spans arrive with number 0 and take over the numbers of the old frames they lie on:
  // 10100 and 20100 are each 100 pixels from an old centre, little against a length of 5760, so
  // they become 1 and 2. Nothing lies near 30000, so 3 drops out.
  ASSERT_TRUE(replace_frame_list(roll, {at(10100), at(20100)}, false).ok());
  EXPECT_EQ(numbers(roll.frames), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(roll.selected, (std::set<uint32_t>{1, 2})) << "frame 3 left the list";
  EXPECT_FALSE(roll.opened_frame) << "the opened frame left the list";
  EXPECT_EQ(roll.selection_anchor, 2u) << "left as it was";
  EXPECT_EQ(roll.last_clicked, 3u) << "left as it was";
  EXPECT_FALSE(roll.redetect_error);
  EXPECT_TRUE(roll.frame_corrections.contains(3)) << "edits of numbers that left are not removed here";

  std::ifstream in(roll.folder / "session.json");
  std::stringstream text;
  text << in.rdbuf();
  auto record = read_session_json(text.str());
  ASSERT_TRUE(record.ok()) << text.str();
  ASSERT_EQ(record.value().frames.size(), 2u);
  EXPECT_EQ(record.value().frames[0].center_x, 10100.0f);
  EXPECT_EQ(record.value().frames[1].center_x, 20100.0f);

  // An empty list is a valid replacement: it succeeds and leaves no number selected.
  ASSERT_TRUE(replace_frame_list(roll, {}, false).ok());
  EXPECT_TRUE(roll.frames.empty());
  EXPECT_TRUE(roll.selected.empty());
}

}  // namespace
}  // namespace ostrel::gui
