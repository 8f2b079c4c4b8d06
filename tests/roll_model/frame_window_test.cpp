// Frame windows on the model: the 25-column nudge read on the frame as
// shown, the window width an aspect gives, and the heal spots in a window.
#include "roll_model/frame_window.h"

#include "numbered_roll.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::ModelRoll;

TEST(FrameWindow, TheWidthFollowsTheAspectWithinItsBounds) {
  struct Case {
    uint32_t w, h, height;
    float width;
  };
  for (const Case& c : {Case{3, 2, 3840, 5760}, Case{3, 2, 1000, 2048}, Case{0, 0, 3000, 4500}, Case{16, 9, 3840, 6827},
                        Case{20, 1, 3840, 16384}, Case{1, 1, 1, 2048}}) {
    EXPECT_FLOAT_EQ(frame_window_width(c.w, c.h, c.height), c.width) << c.w << ":" << c.h << " on " << c.height;
  }
}

// A frame's pictures take a frame length about its centre, except the last
// frame of a roll whose final end cuts it: that one shows its own window.
TEST(FrameWindow, OnlyTheFrameAFinalEndCutsShowsItsOwnWindow) {
  struct Case {
    const char* name;
    pipeline::FrameSpan frame;
    uint32_t roll_end;
    bool end_final;
    float shown;
  };
  const Case cases[] = {
      {"a whole frame", {8880, 6000, 11760, 3}, 20000, true, 5760},
      {"cut by the final end", {13000, 11900, 14100, 3}, 14100, true, 2200},
      {"cut, its window a few columns short of the end", {13000, 11900, 14100, 3}, 14164, true, 2200},
      // A Stop inside the fourth frame of a C-41 roll: its film ended 496
      // columns into the roll's last strip, which the scan left unlit.
      {"cut, 85 % of it scanned, its last strip part unlit", {22152, 19712, 24592, 4}, 25088, true, 4880},
      {"cut, the roll's film ending a strip before the roll does", {13000, 11900, 14100, 3}, 14676, true, 2200},
      {"whole, its span 8 columns short of a frame length", {8876, 6000, 11752, 3}, 11760, true, 5760},
      {"cut while the scan still adds columns", {13000, 11900, 14100, 3}, 14100, false, 5760},
      {"short, but not at the roll's end", {13000, 11900, 14100, 3}, 16000, true, 5760},
      {"nudged off the middle of its window", {13025, 11900, 14100, 3}, 14100, true, 5760},
      {"cut at the roll's start", {2000, 0, 4880, 1}, 20000, true, 5760},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(frame_picture_width(c.frame, 5760.0f, c.roll_end, c.end_final), c.shown) << c.name;
}

TEST(FrameWindow, FollowingTheTurnsReadsTheArrowOnTheFrameAsShown) {
  struct Case {
    const char* name;
    uint8_t turns;
    std::pair<bool, bool> mirrors;
    int dx, dy;
    bool follow;
    float moved;
  };
  for (const Case& c : {Case{"plain, Right", 0, {false, false}, 1, 0, true, 25},
                        Case{"two turns, Right goes back", 2, {false, false}, 1, 0, true, -25},
                        Case{"one turn, Right does nothing", 1, {false, false}, 1, 0, true, 0},
                        Case{"one turn, Up goes back", 1, {false, false}, 0, -1, true, -25},
                        Case{"mirrored, Right goes back", 0, {true, false}, 1, 0, true, -25},
                        Case{"not following, Down does nothing", 0, {false, false}, 0, 1, false, 0},
                        Case{"not following, two turns, Left", 2, {false, false}, -1, 0, false, -25}}) {
    ModelRoll r(3);
    r.roll.opened_frame = 2;
    if (c.turns != 0) r.roll.quarter_turns[2] = c.turns;
    if (c.mirrors.first || c.mirrors.second) r.roll.mirrors[2] = c.mirrors;
    const pipeline::FrameSpan before = r.roll.frames[1];
    EXPECT_EQ(move_frame_windows(r.roll, c.dx, c.dy, c.follow, 8192), c.moved != 0.0f) << c.name;
    EXPECT_FLOAT_EQ(r.roll.frames[1].center_x - before.center_x, c.moved) << c.name;
    // Its span goes with it.
    EXPECT_EQ(int64_t{r.roll.frames[1].x_start} - before.x_start, static_cast<int64_t>(c.moved)) << c.name;
    EXPECT_EQ(int64_t{r.roll.frames[1].x_end} - before.x_end, static_cast<int64_t>(c.moved)) << c.name;
    // A moved window shows other columns: its pictures are drawn again.
    EXPECT_EQ(r.roll.changes.outdated_pictures, c.moved != 0.0f ? std::set<uint32_t>{2} : std::set<uint32_t>{})
        << c.name;
    EXPECT_EQ(r.roll.frames_changed, c.moved != 0.0f) << c.name;
  }
}

// A nudged frame's span follows its window step by step, as far as the
// roll's columns go: held at the roll's first column and at its last.
TEST(FrameWindow, ANudgedSpanStaysOnTheRoll) {
  struct Case {
    const char* name;
    uint32_t frame;  // its span 900 columns from 100 + 1000 (frame - 1)
    int steps;       // of 25 columns, Right when positive
    uint32_t columns;
    float centre;
    uint32_t x_start, x_end;
  };
  for (const Case& c : {Case{"the first frame, 4 steps back", 1, -4, 3000, 450, 0, 900},
                        Case{"the first frame, 30 steps back", 1, -30, 3000, -200, 0, 250},
                        Case{"the last frame, 20 steps on", 3, 20, 3000, 3050, 2600, 3000},
                        Case{"the last frame, 60 steps on", 3, 60, 3000, 4050, 3000, 3000},
                        Case{"a roll of no known width, 60 steps on", 3, 60, 0, 4050, 3600, 4500}}) {
    ModelRoll r(3);
    r.roll.opened_frame = c.frame;
    for (int k = 0; k < std::abs(c.steps); ++k)
      ASSERT_TRUE(move_frame_windows(r.roll, c.steps > 0 ? 1 : -1, 0, false, c.columns)) << c.name;
    const pipeline::FrameSpan& f = r.roll.frames[c.frame - 1];
    EXPECT_FLOAT_EQ(f.center_x, c.centre) << c.name;
    EXPECT_EQ(f.x_start, c.x_start) << c.name;
    EXPECT_EQ(f.x_end, c.x_end) << c.name;
    EXPECT_TRUE(f.fixed) << c.name;
  }
}

TEST(FrameWindow, SpotsOverlappingTheWindowAreTheFramesAndOneTouchingItsEdgeIsNot) {
  ModelRoll r(3);
  r.roll.frame_length_px = 1000.0f;  // frame 2's window: 1050 .. 2050
  r.roll.session.heal_spots = {Spot{1040, 10, 10, 0, 0, 1, false}, Spot{1041, 10, 10, 0, 0, 2, false},
                               Spot{2000, 10, 40, 0, 0, 3, true},  Spot{2060, 10, 10, 0, 0, 4, false},
                               Spot{2059, 10, 10, 0, 0, 5, false}, Spot{1500, 10, 5, 0, 0, 6, false}};
  std::vector<uint64_t> seqs;
  for (const Spot& s : spots_for_frame(r.roll, 2)) seqs.push_back(s.seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{2, 3, 5, 6}));
  EXPECT_TRUE(spots_for_frame(r.roll, 9).empty()) << "not on the list";
}

// What a heal or an export repairs on a frame: the spots whose disc overlaps
// the frame's window (strictly: touching an edge is not overlapping), each
// only while it is on.
TEST(FrameWindow, TheSpotsToHealAreTheOnesOverlappingTheWindowThatAreOn) {
  struct Case {
    const char* name;
    float x, r;
    bool off;
    uint32_t frame;
    bool healed;
  };
  // Frame 2's window: centre 1550, 1000 columns wide, so 1050 .. 2050.
  for (const Case& c :
       {Case{"inside, on", 1500, 5, false, 2, true}, Case{"inside, off", 1500, 5, true, 2, false},
        Case{"over the left edge", 1041, 10, false, 2, true}, Case{"touching the left edge", 1040, 10, false, 2, false},
        Case{"over the right edge", 2059, 10, false, 2, true},
        Case{"touching the right edge", 2060, 10, false, 2, false},
        Case{"over the right edge, off", 2059, 10, true, 2, false},
        Case{"wider than the window", 1550, 3000, false, 2, true},
        Case{"on the next frame only", 2550, 10, false, 2, false},
        Case{"a frame not on the list", 1500, 5, false, 9, false}}) {
    ModelRoll r(3);
    r.roll.frame_length_px = 1000.0f;
    const Spot spot{c.x, 10, c.r, 0, 0, 7, c.off};
    r.roll.session.heal_spots = {spot};
    const std::vector<Spot> healed = spots_on_for_frame(r.roll, c.frame);
    EXPECT_EQ(healed, c.healed ? std::vector<Spot>{spot} : std::vector<Spot>{}) << c.name;
  }
}

TEST(FrameWindow, TheSpotsToHealKeepTheRecordsOrderAndTheFirstWindowOfANumber) {
  ModelRoll r(3);
  r.roll.frame_length_px = 1000.0f;
  // A second entry numbered 2 further along: only the first one's window counts.
  r.roll.frames.push_back({5550, 5100, 6000, 2, true});
  r.roll.session.heal_spots = {Spot{1900, 0, 5, 0, 0, 1, false}, Spot{5500, 0, 5, 0, 0, 2, false},
                               Spot{1200, 0, 5, 0, 0, 3, true}, Spot{1100, 0, 5, 0, 0, 4, false}};
  std::vector<uint64_t> seqs;
  for (const Spot& s : spots_on_for_frame(r.roll, 2)) seqs.push_back(s.seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{1, 4}));
}

}  // namespace
}  // namespace ostrel::gui
