// The frame patch-fill job: how spots gather into groups, where their
// patches lie and what they hold, a group that cannot be read, the grey
// render of black-and-white film and its thread's priority.
#include "gui/heal/frame_patchfill_job.h"

#include "defects/heal_spots.h"
#include "heal_roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HealRoll;
using testing::open_heal_roll;

defects::HealSpot at(float x, float y, float r = 10.0f) { return {x, y, r, 0.0f, 0.0f}; }

TEST(PatchSpotGroups, GrownBoxesThatOverlapShareAGroupAndTouchingOnesDoNot) {
  struct Case {
    std::string name;
    std::vector<defects::HealSpot> spots;
    std::vector<std::vector<size_t>> groups;
  };
  // A spot of radius 10 at x 100 has the box [90, 110) and the grown box
  // [19, 181); one at x 262 grows from 181, one at 261 from 180.
  const std::vector<Case> cases = {
      {"touching left and right edges", {at(100, 1000), at(262, 1000)}, {{0}, {1}}},
      {"one column of overlap", {at(100, 1000), at(261, 1000)}, {{0, 1}}},
      {"touching top and bottom edges", {at(100, 1000), at(100, 1162)}, {{0}, {1}}},
      {"one row of overlap", {at(100, 1000), at(100, 1161)}, {{0, 1}}},
      {"far apart on x but level", {at(100, 1000), at(1500, 1000), at(101, 1001)}, {{0, 2}, {1}}},
      {"off the frame or without a centre", {at(5000, 1000), at(100, 1000), at(NAN, 1000), at(120, 1000)}, {{1, 3}}},
  };
  for (const Case& c : cases) {
    const auto groups = group_patch_spots(c.spots, 2048, 3840);
    std::vector<std::vector<size_t>> members;
    for (const SpotGroup& g : groups) members.push_back(g.members);
    EXPECT_EQ(members, c.groups) << c.name;
  }
}

TEST(PatchSpotGroups, AChainIsOneGroupWhateverTheOrder) {
  // The first and third overlap only through the second.
  const std::array<defects::HealSpot, 3> chain = {at(100, 1000), at(261, 1000), at(422, 1000)};
  std::array<size_t, 3> order = {0, 1, 2};
  do {
    std::vector<defects::HealSpot> spots;
    for (const size_t i : order) spots.push_back(chain[i]);
    const auto groups = group_patch_spots(spots, 2048, 3840);
    ASSERT_EQ(groups.size(), 1u) << order[0] << order[1] << order[2];
    EXPECT_EQ(groups[0].members, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(groups[0].outer, (CellBox{19, 919, 503, 1081}));
    EXPECT_EQ(groups[0].inner, (CellBox{90, 990, 432, 1010}));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PatchSpotGroups, SpotBoxesCoverAtLeastTheNearestCellsAndStayOnTheFrame) {
  struct Case {
    std::string name;
    defects::HealSpot spot;
    CellBox box;
    CellBox grown;
  };
  const std::vector<Case> cases = {
      {"a NaN radius counts as 0.71", at(10.5f, 20.5f, NAN), {9, 19, 12, 22}, {0, 0, 83, 93}},
      {"a radius of 0", at(10.5f, 20.5f, 0.0f), {9, 19, 12, 22}, {0, 0, 83, 93}},
      {"a negative radius", at(10.5f, 20.5f, -4.0f), {9, 19, 12, 22}, {0, 0, 83, 93}},
      {"at the frame's left edge", at(3.0f, 500.0f), {0, 490, 13, 510}, {0, 419, 84, 581}},
      {"at the frame's right and bottom edges",
       at(2045.0f, 3835.0f),
       {2035, 3825, 2048, 3840},
       {1964, 3754, 2048, 3840}},
      {"beyond the frame's width", at(2100.0f, 500.0f), {2048, 490, 2048, 510}, {}},
  };
  for (const Case& c : cases) {
    const CellBox box = spot_box(c.spot, 2048, 3840);
    EXPECT_EQ(box, c.box) << c.name;
    if (!box.empty()) {
      EXPECT_EQ(grown_box(box, 2048, 3840), c.grown) << c.name;
    }
  }
}

PatchFillJob patch_job(const HealRoll& r, std::vector<Spot> spots) {
  PatchFillJob job;
  job.scan = r.scan;
  job.scan_width = r.roll.width;
  job.center_x = r.center_x;
  job.frame_width = r.frame_width;
  job.spots = std::move(spots);
  job.key.spots_hash = 99;
  job.key.frame = 1;
  return job;
}

TEST(FramePatchFillJob, APatchLiesAtTheFrameWindowPlusItsInnerBoxAndHoldsTheDiscs) {
  const HealRoll r = open_heal_roll();
  ASSERT_EQ(r.center_x, 1280.0f);  // the frame window starts at column 256
  // Two spots of one group: frame columns 744.5 and 844.5, boxes [734, 755)
  // and [834, 855), rows [990, 1011).
  PatchFillJob job =
      patch_job(r, {Spot{1000.5f, 1000.5f, 10.0f, 60.0f, 0.0f}, Spot{1100.5f, 1000.5f, 10.0f, 60.0f, 0.0f}});
  for (const uint8_t code : {0, 1}) {
    job.orientation = code;
    const PatchFillResult result = frame_patchfill_images(job);
    EXPECT_EQ(result.key, job.key);
    ASSERT_EQ(result.patches.size(), 1u);
    const HealPatch& patch = result.patches[0];
    EXPECT_EQ(patch.x0, 256.0f + 734.0f);
    EXPECT_EQ(patch.x1, 256.0f + 855.0f);
    EXPECT_EQ(patch.y0, 990.0f);
    EXPECT_EQ(patch.y1, 1011.0f);
    const size_t iw = 121, ih = 21;
    EXPECT_EQ(patch.image.width, static_cast<int>(code == 1 ? ih : iw));
    EXPECT_EQ(patch.image.height, static_cast<int>(code == 1 ? iw : ih));
    if (code != 0) continue;
    std::vector<uint8_t> discs(iw * ih, 0);
    defects::paint_spot_disc(discs, iw, ih, at(10.5f, 10.5f));
    defects::paint_spot_disc(discs, iw, ih, at(110.5f, 10.5f));
    for (size_t i = 0; i < discs.size(); ++i) ASSERT_EQ(patch.image.pixels[i * 4 + 3], discs[i]) << "cell " << i;
  }
}

TEST(FramePatchFillJob, WithoutSpotsThereAreNoPatches) {
  const HealRoll r = open_heal_roll();
  const PatchFillJob job = patch_job(r, {});
  const PatchFillResult result = frame_patchfill_images(job);
  EXPECT_TRUE(result.patches.empty());
  EXPECT_EQ(result.key, job.key);
}

TEST(FramePatchFillJob, AGroupThatCannotBeReadLeavesTheOthers) {
  // Spots over tile column 1 and tile column 3 of the first frame.
  const std::vector<Spot> spots = {Spot{600.0f, 1000.0f, 10.0f, 0.0f, 0.0f}, Spot{2000.0f, 1000.0f, 10.0f, 0.0f, 0.0f}};
  {
    const HealRoll r = open_heal_roll();
    EXPECT_EQ(frame_patchfill_images(patch_job(r, spots)).patches.size(), 2u);
  }
  const HealRoll r = open_heal_roll();
  // An offset no file position can take: the read of that tile fails.
  r.scan.layout->slot(0, 1, 1)->offset.store(uint64_t{1} << 63);
  const PatchFillResult result = frame_patchfill_images(patch_job(r, spots));
  ASSERT_EQ(result.patches.size(), 1u);
  EXPECT_EQ(result.patches[0].x0, 1990.0f);
}

TEST(FramePatchFillJob, BlackAndWhiteFilmUnderInversionRendersGrey) {
  const HealRoll r = open_heal_roll();
  struct Case {
    uint8_t process;
    bool invert;
    bool grey;
  };
  for (const Case& c :
       {Case{1, true, true}, Case{3, true, true}, Case{3, false, false}, Case{2, true, false}, Case{0, true, false}}) {
    PatchFillJob job = patch_job(r, {Spot{r.center_x, 1900.0f, 60.0f, 200.0f, 0.0f}});
    job.preview_params.process = c.process;
    job.preview_params.invert = c.invert;
    const PatchFillResult result = frame_patchfill_images(job);
    ASSERT_EQ(result.patches.size(), 1u);
    bool grey = true, any = false;
    const auto& px = result.patches[0].image.pixels;
    for (size_t i = 0; i < px.size(); i += 4) {
      if (px[i + 3] == 0) continue;
      any = true;
      grey = grey && px[i] == px[i + 1] && px[i + 1] == px[i + 2];
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(grey, c.grey) << "process " << int{c.process} << ", invert " << c.invert;
  }
}

TEST(FramePatchFillJob, TheJobSendsItsResultAndAsksForARepaintAtNiceTen) {
  const HealRoll r = open_heal_roll();
  PatchFillJob job = patch_job(r, {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}});
  auto [tx, rx] = chan::unbounded<PatchFillResult>();
  job.result = std::move(tx);
  testing::JobWatch watch;
  job.repaint = watch.repaint();
  std::thread(frame_patchfill_job_thread, std::move(job)).detach();
  EXPECT_EQ(watch.done.get(), 10);
  auto got = rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key.spots_hash, 99u);
  EXPECT_EQ(got->patches.size(), 1u);
}

}  // namespace
}  // namespace ostrel::gui
