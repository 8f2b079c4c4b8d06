// The sentences that name the frames a roll's infrared dust map leaves
// without dust removal, and why.
#include "gui/dust/dust_gap_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using pipeline::DustMapGaps;
using pipeline::UncoveredFrame;

// Each entry holds a frame number, the part of the frame concerned and the whole it is measured
// against. A part equal to the whole names the frame without a percentage. Otherwise the share is
// rounded, so 2052 of 4004 gives 51% and 386 of 1000 gives 39%, but stays within 1% and 99%: 1 of
// 5760 reads 1% and 5759 of 5760 reads 99%.
TEST(DustGapText, NamesTheFramesWithoutDustRemovalAndWhy) {
  const struct {
    const char* name;
    // The first list leads to the "No dust removal yet" sentence and the second to the "could not
    // be written" one. An empty list adds no sentence.
    DustMapGaps gaps;
    std::vector<std::string> sentences;
  } cases[] = {
      {"a map over every frame", {}, {}},
      {"one frame whose infrared was lost",
       {{}, {{3, 1000, 1000}}},
       {"No dust removal on frame 3, whose infrared could not be written."}},
      {"part of a frame and the frames after it",
       {{}, {{1, 2052, 4004}, {2, 4004, 4004}, {3, 4004, 4004}}},
       {"No dust removal on 51% of frame 1 and frames 2–3, whose infrared could not be written."}},
      {"a run of frames, then one apart",
       {{{1, 10, 10}, {2, 10, 10}, {3, 10, 10}, {5, 10, 10}}, {}},
       {"No dust removal yet on frames 1–3 and frame 5: their infrared is kept, but the dust map is not made from it "
        "yet."}},
      {"a sliver of a frame is never none of it",
       {{{4, 1, 5760}}, {{4, 5759, 5760}}},
       {"No dust removal yet on 1% of frame 4: their infrared is kept, but the dust map is not made from it yet.",
        "No dust removal on 99% of frame 4, whose infrared could not be written."}},
      {"both, over three items",
       {{{1, 1000, 1000}, {2, 386, 1000}}, {{2, 614, 1000}, {3, 1000, 1000}, {4, 1000, 1000}, {5, 1000, 1000}}},
       {"No dust removal yet on frame 1 and 39% of frame 2: their infrared is kept, but the dust map is not made "
        "from it yet.",
        "No dust removal on 61% of frame 2 and frames 3–5, whose infrared could not be written."}},
      {"three whole frames apart",
       {{}, {{2, 9, 9}, {4, 9, 9}, {6, 9, 9}}},
       {"No dust removal on frame 2, frame 4 and frame 6, whose infrared could not be written."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole vectors also checks the number of sentences and their order, with the
    // "yet" sentence first.
    EXPECT_EQ(dust_gap_sentences(c.gaps), c.sentences);
  }
}

}  // namespace
}  // namespace ostrel::gui
