// The heal and patch jobs filled from an open roll with its heat maps: the
// masks of the kinds that are on, in their colours and with their heal
// switches, the spots that are on, and the key of it all.
#include "gui/heal/heal_job_inputs.h"

#include "gui/frame_view/grid_overlays.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/roll_open.h"
#include "heal_roll.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

// The heal roll with its three heat maps (a 2 × 2 defect at map cells 40
// and 41, level-0 pixels 80 to 83, on every map), opened as the window
// opens a library roll; its first frame moved so that its window starts
// before column 0 and holds the defect.
RollSession open_mapped_roll() {
  ostrel::testing::TestRollOptions o = testing::heal_roll_options();
  o.name = "heal-jobs-maps";
  o.heat_maps = true;
  o.heal_spots = {Spot{300.0f, 500.0f, 12.0f, 30.0f, 0.0f, 1, false},
                  Spot{320.0f, 900.0f, 12.0f, 30.0f, 0.0f, 2, true}};
  auto made = ostrel::testing::make_test_roll(o);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  auto roll = load_library_roll(made.value().folder, 1, NewRollDefaults{}, ExifDefaults{}, system_clock());
  EXPECT_TRUE(roll.ok()) << (roll.ok() ? "" : roll.error().chain());
  RollSession r = std::move(roll).value();
  r.frame_length_px = 2048.0f;
  r.frames.at(0).center_x = 600.0f;
  open_heat_maps(r, true);
  return r;
}

TEST(HealJobInputs, TheJobsTakeTheMasksSpotsAndSwitchesOfTheFrame) {
  RollSession roll = open_mapped_roll();
  const uint32_t frame = roll.frames.at(0).number;
  ASSERT_NE(frame, 0u);
  // Dust shown but not healed, scratches healed; the infrared map is
  // refused under this frame (a tenth of its cells read 100).
  DefectOptions options = frame_defect_options(roll, frame);
  options[0] = DefectOption{0, 1, 1};
  options[1] = DefectOption{1, 1, 1};
  roll.defect_options[frame] = options;

  const auto job = frame_heal_job_for(roll, frame, 2, RepaintHandle{});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->key.level, 2u);
  EXPECT_EQ(job->key.frame, frame);
  EXPECT_EQ(job->key.switches, (std::array<uint8_t, 6>{1, 0, 1, 1, 1, 1}));
  ASSERT_EQ(job->spots.size(), 1u) << "the spot that is off stays out";
  EXPECT_EQ(job->key.spots_hash, spots_hash(job->spots));
  ASSERT_TRUE(job->defect_masks[0] && job->defect_masks[1]);
  EXPECT_FALSE(job->defect_masks[2]);
  EXPECT_FALSE(job->defect_masks[0]->heal);
  EXPECT_TRUE(job->defect_masks[1]->heal);
  EXPECT_EQ(job->defect_masks[1]->colour, (std::array<uint8_t, 3>{40, 200, 255}));
  EXPECT_EQ(job->defect_masks[0]->first_column, 0.0);
  EXPECT_EQ(job->defect_masks[0]->end_column, 1624.0);

  const FrameHealResult result = frame_heal_images(*job);
  for (size_t kind = 0; kind < 2; ++kind) {
    ASSERT_TRUE(result.overlays[kind]);
    const RgbaImage& overlay = *result.overlays[kind];
    EXPECT_EQ(overlay.width, 406);
    const auto alpha = [&](size_t x, size_t y) { return overlay.pixels[(y * 406 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(20, 20), 150) << kind;
    EXPECT_EQ(alpha(21, 20), 0) << kind;
    EXPECT_EQ(alpha(20, 21), 0) << kind;
  }
  ASSERT_TRUE(result.healed);

  const auto patch = frame_patch_job_for(roll, frame, RepaintHandle{});
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->key.spots_hash, job->key.spots_hash);
  EXPECT_EQ(patch->key.center_x, 600.0f);
  EXPECT_EQ(patch->spots.size(), 1u);
  ASSERT_TRUE(patch->defect_mask) << "the scratches are healed";
  EXPECT_EQ(patch->defect_mask->first_column, 0.0);
  EXPECT_EQ(patch->defect_mask->cells.at(40 * patch->defect_mask->width + 40), 255);
  roll.defect_options[frame][1].remove = 0;
  EXPECT_FALSE(frame_patch_job_for(roll, frame, RepaintHandle{})->defect_mask) << "no kind is healed";
  EXPECT_FALSE(frame_heal_job_for(roll, 999, 2, RepaintHandle{})) << "a frame not listed";
}

}  // namespace
}  // namespace ostrel::gui
