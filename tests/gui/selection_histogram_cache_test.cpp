// The kept histogram of the selected frames: used again while nothing it is
// made from changed, made again as soon as anything did, and always equal
// to one made afresh.
#include "edit_roll.h"
#include "gui/processing/selection_histogram.h"
#include "gui/roll/frame_levels_steps.h"
#include "negative_cell_grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Makes frames that differ in centre, filled range, counts and cells, so that swapping one frame's
// analysis for another's shows in the histogram.
FrameAnalysis analysis_of(uint32_t n) {
  FrameAnalysis a;
  a.centre = static_cast<float>(100 + (n - 1) * 1000 + 450);
  legacy::ChannelHistograms h{};
  // Frame 1 fills bins 400 to 2549, frame 4 bins 700 to 2999. The counts run from 5 to 15 in a
  // pattern that shifts with frame and channel: frame 1, channel 0, bin 400 gets 5 + 400 % 11 = 9.
  for (size_t c = 0; c < 3; ++c)
    for (size_t b = 300 + 100 * n; b < 2400 + 150 * n; ++b) h[c][b] = 5 + static_cast<uint32_t>((b * (c + n)) % 11);
  a.histograms = PackedHistograms(h);
  a.grid = ostrel::testing::negative_cell_grid(4.0f * static_cast<float>(n));
  return a;
}

// Four analysed frames of a negative with its film base measured, each with
// its automatic-level solution; frames 1 to 3 selected.
struct HistogramRoll {
  EditRoll edit{4};
  // Bound to this object's own edit, so a copy of the struct would still refer to the first one's
  // roll. The tests build it in place.
  RollSession& roll = edit.roll;
  HistogramRoll() {
    roll.roll_base = std::array<float, 3>{200, 150, 110};
    for (uint32_t n = 1; n <= 4; ++n) {
      // Stored first, because the next line solves the levels from it.
      roll.frame_analysis[n] = analysis_of(n);
      refresh_frame_autolevels(roll, n);
    }
    // Frame 4 is analysed and solved but left out, which gives the table below a frame to add and
    // an unselected solution to change.
    roll.selected = {1, 2, 3};
  }
};

// Compared exactly, without a tolerance: a kept histogram and a fresh one come from the same
// calculation on the same input, so the smallest difference means a stale one.
void expect_same(const SelectionHistogram& a, const SelectionHistogram& b, const std::string& what) {
  EXPECT_EQ(a.channels, b.channels) << what;
  EXPECT_EQ(a.sum, b.sum) << what;
  EXPECT_EQ(a.scale, b.scale) << what;
}

TEST(SelectionHistogramCache, NothingChangedUsesTheKeptHistogram) {
  HistogramRoll r;
  // Without solutions the cases that change or erase one would test nothing.
  ASSERT_EQ(r.roll.autolevel_solutions.size(), 4u) << "the fixture frames must solve";
  SelectionHistogramCache cache;
  bool made = false;
  const SelectionHistogram first = cached_selection_histogram(r.roll, cache, &made);
  EXPECT_TRUE(made) << "an empty cache makes the histogram";
  // An empty selection has a scale of exactly 1, so a larger one shows that the frames were
  // counted.
  EXPECT_GT(first.scale, 1.0f);
  expect_same(first, selection_histogram(r.roll), "the first histogram is the fresh one");

  cached_selection_histogram(r.roll, cache, &made);
  EXPECT_FALSE(made) << "the same roll twice";
  // What the histogram does not read leaves it kept.
  r.roll.frame_names[2] = "Harbour";
  // Frames 1 and 2 are both selected, so it is the kind of change that leaves the histogram kept,
  // not the frame it touches.
  r.roll.quarter_turns[1] = 1;
  r.roll.heal_size = 40.0f;
  expect_same(cached_selection_histogram(r.roll, cache, &made), selection_histogram(r.roll), "names and turns");
  EXPECT_FALSE(made) << "names, turns and the heal brush are not inputs";
}

TEST(SelectionHistogramCache, AnyInputThatMattersMakesItAgain) {
  struct Case {
    const char* input;
    std::function<void(RollSession&)> before;  // sets the scene, before the histogram is kept
    std::function<void(RollSession&)> change;
  };
  const auto nothing = [](RollSession&) {};
  // Frame 4 is not selected, yet changing or erasing its solution must change the result: the
  // selected frames' levels depend on the whole roll's solutions. Some inputs count only in a
  // certain scene, which `before` sets: the cells once frame 3 has no solution, pedestal and base
  // level once there is no film base.
  const std::vector<Case> cases = {
      {"a frame joins the selection", nothing, [](RollSession& r) { r.selected.insert(4); }},
      {"a frame leaves the selection", nothing, [](RollSession& r) { r.selected.erase(2); }},
      {"a selected frame's counts", nothing, [](RollSession& r) {
         // The counts are stored packed, so a copy is unpacked, changed and packed again. Bin 1000
         // lies within frame 2's range of 500 to 2699 and goes from 13 to 4013.
         legacy::ChannelHistograms h = r.frame_analysis[2].histograms.unpack();
         h[1][1000] += 4000;
         r.frame_analysis[2].histograms = PackedHistograms(h);
       }},
      {"a selected frame's new analysis", nothing, [](RollSession& r) { take_frame_analysis(r, 3, analysis_of(1)); }},
      {"the cells of a frame solved on the fly", [](RollSession& r) { r.autolevel_solutions.erase(3); },
       [](RollSession& r) { r.frame_analysis[3].grid = ostrel::testing::negative_cell_grid(30.0f); }},
      {"an unselected frame's solution", nothing, [](RollSession& r) { r.autolevel_solutions[4].black[0] += 25.0f; }},
      {"an unselected frame's solution gone", nothing, [](RollSession& r) { r.autolevel_solutions.erase(4); }},
      {"the film base", nothing,
       [](RollSession& r) {
         r.roll_base = std::array<float, 3>{185, 140, 100};
       }},
      {"the roll calibration", nothing,
       [](RollSession& r) {
         legacy::FrameLevels l = identity_levels();
         l.channels[1].black = 40.0f;
         l.channels[2].white = 190.0f;
         r.roll_calibration = l;
       }},
      {"the invert switch", nothing, [](RollSession& r) { r.invert = false; }},
      {"the film's process", nothing,
       [](RollSession& r) {
         FilmSnapshot film;
         film.process = FilmProcess::e6;
         r.session.film = film;
       }},
      {"the pedestal without a film base", [](RollSession& r) { r.roll_base.reset(); },
       [](RollSession& r) { r.session.scan.pedestal = 0.3f; }},
      {"the base level without a film base", [](RollSession& r) { r.roll_base.reset(); },
       [](RollSession& r) { r.session.scan.base_level = 0.7f; }},
  };
  for (const Case& c : cases) {
    // A new roll and a new cache for each case, so that one change cannot hide behind another.
    HistogramRoll r;
    c.before(r.roll);
    SelectionHistogramCache cache;
    bool made = false;
    const SelectionHistogram before = cached_selection_histogram(r.roll, cache, &made);
    c.change(r.roll);
    const SelectionHistogram fresh = selection_histogram(r.roll);
    // The key is filled when the histogram is made; the lines below dereference it, hence the
    // ASSERT.
    ASSERT_TRUE(cache.key);
    // A key built anew and the stored key checked against the roll must agree. An input added to
    // one comparison has to be added to the other as well.
    EXPECT_FALSE(*cache.key == selection_histogram_key(r.roll)) << c.input << ": the key sees the change";
    EXPECT_FALSE(selection_histogram_key_holds(*cache.key, r.roll)) << c.input << ": compared in place, too";
    // Guards the table itself: a change without effect on the sum would prove nothing about the
    // cache.
    EXPECT_NE(fresh.sum, before.sum) << c.input << ": the change must show in the histogram";
    const SelectionHistogram& after = cached_selection_histogram(r.roll, cache, &made);
    EXPECT_TRUE(made) << c.input;
    expect_same(after, fresh, c.input);
    cached_selection_histogram(r.roll, cache, &made);
    EXPECT_FALSE(made) << c.input << ": kept again once made";
  }
}

TEST(SelectionHistogramCache, EachOpenRollKeepsItsOwn) {
  HistogramRoll a;
  HistogramRoll b;
  // A different selection gives roll b a different histogram, so a mix-up of the slots would show.
  b.roll.selected = {4};
  SelectionHistogramCache& slot_a = selection_histogram_slot(a.roll);
  EXPECT_EQ(&slot_a, &selection_histogram_slot(a.roll));
  EXPECT_NE(&slot_a, &selection_histogram_slot(b.roll));
  bool made = false;
  expect_same(cached_selection_histogram(a.roll, slot_a, &made), selection_histogram(a.roll), "roll a");
  expect_same(cached_selection_histogram(b.roll, selection_histogram_slot(b.roll), &made), selection_histogram(b.roll),
              "roll b");
  // Asked for again after roll b's was made: with a single shared slot this call would have to
  // make it anew.
  cached_selection_histogram(a.roll, slot_a, &made);
  EXPECT_FALSE(made) << "roll b's histogram did not displace roll a's";
}

}  // namespace
}  // namespace ostrel::gui
