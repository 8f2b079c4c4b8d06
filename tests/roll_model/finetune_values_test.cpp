// What the Finetune section shows for a selection, read from the selected
// frames' own grade in the model.
#include "roll_model/finetune_values.h"

#include "roll_model/frame_levels.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace ostrel::gui {
namespace {

// These tests fill a three-frame roll, select some of its frames and ask what to show. A single
// selected frame shows its own levels and correction; several show a correction they share, but
// neutral levels. Missing entries and an empty selection read as neutral.
TEST(FinetuneGrade, ShowsTheSelectedFramesOwnGrade) {
  const Correction warm{0, 0, 2, 0, 1};
  legacy::FrameLevels own = identity_levels();
  own.channels[0].white = 200;
  struct Case {
    const char* name;
    std::set<uint32_t> selected;
    std::optional<uint32_t> frame;
    Correction correction;
    bool levels_of_frame_1;
  };
  const Case cases[] = {
      {"one frame lends its levels and correction", {1}, 1, warm, true},
      {"a frame without entries shows neutral", {3}, 3, Correction{}, false},
      {"two frames sharing a correction", {1, 2}, std::nullopt, warm, false},
      {"two frames that differ", {1, 3}, std::nullopt, Correction{}, false},
      {"nothing selected", {}, std::nullopt, Correction{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RollModel roll;
    roll.frames = {{1000, 0, 2000, 1, false}, {3000, 2000, 4000, 2, false}, {5000, 4000, 6000, 3, false}};
    // Frame 1 has both entries, frame 2 a correction alone and frame 3 neither, so each selection
    // meets a different mix.
    roll.frame_levels[1] = own;
    roll.frame_corrections[1] = warm;
    roll.frame_corrections[2] = warm;
    roll.selected = c.selected;
    EXPECT_EQ(finetune_frame(roll), c.frame);
    EXPECT_EQ(finetune_correction(roll), c.correction);
    EXPECT_EQ(finetune_levels(roll), c.levels_of_frame_1 ? own : identity_levels());
  }
}

}  // namespace
}  // namespace ostrel::gui
