// The window's hold on the heal and patch jobs: which keys start a job, a
// replaced heal job's result dropped, a patch job never doubled.
#include "gui/heal/heal_job_slots.h"

#include "heal_roll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HealRoll;
using testing::open_heal_roll;

HealJobKey heal_key(uint64_t level, uint64_t spots) { return HealJobKey{level, 1, {1, 1, 3, 1, 1, 1}, 0, spots}; }

TEST(HealJobSlots, AJobStartsOnlyForAKeyNeitherShownNorRunning) {
  HealJobSlot slot;
  EXPECT_TRUE(heal_job_wanted(slot, heal_key(2, 1)));
  slot.shown = FrameHealResult{{}, {}, heal_key(2, 1)};
  slot.running = heal_key(1, 1);
  struct Case {
    std::string name;
    HealJobKey key;
    bool wanted;
  };
  for (const Case& c : {Case{"the shown key", heal_key(2, 1), false}, Case{"the running key", heal_key(1, 1), false},
                        Case{"other spots", heal_key(2, 2), true}, Case{"another level", heal_key(3, 1), true}})
    EXPECT_EQ(heal_job_wanted(slot, c.key), c.wanted) << c.name;

  PatchJobSlot patches;
  PatchJobKey key;
  key.spots_hash = 5;
  EXPECT_TRUE(patch_job_wanted(patches, key));
  patches.shown = PatchFillResult{{}, key};
  EXPECT_FALSE(patch_job_wanted(patches, key)) << "the patches shown";
  PatchJobKey moved = key;
  moved.center_x = 30.0f;
  EXPECT_TRUE(patch_job_wanted(patches, moved));
  patches.running = key;
  EXPECT_FALSE(patch_job_wanted(patches, moved)) << "while one runs, none other starts";
}

// A job that ends without a result (its thread failed, or ran out of
// memory) is not started again for the same key, however often the window
// asks; other inputs start one again. Both slots, through a job whose
// sending end is dropped unsent.
TEST(HealJobSlots, AJobThatEndedWithoutAResultIsNotStartedAgainForItsKey) {
  {
    HealJobSlot slot;
    auto [tx, rx] = chan::unbounded<FrameHealResult>();
    slot.rx = std::move(rx);
    slot.running = heal_key(2, 1);
    { auto dropped = std::move(tx); }
    EXPECT_FALSE(poll_heal_job(slot));
    EXPECT_FALSE(slot.running);
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(heal_job_wanted(slot, heal_key(2, 1))) << frame;
    EXPECT_TRUE(heal_job_wanted(slot, heal_key(2, 2))) << "other spots";
    EXPECT_TRUE(heal_job_wanted(slot, heal_key(1, 1))) << "another level";
  }
  {
    PatchJobSlot slot;
    PatchJobKey key;
    key.spots_hash = 5;
    auto [tx, rx] = chan::unbounded<PatchFillResult>();
    slot.rx = std::move(rx);
    slot.running = key;
    { auto dropped = std::move(tx); }
    EXPECT_FALSE(poll_patch_job(slot));
    EXPECT_FALSE(slot.running);
    EXPECT_FALSE(patch_job_wanted(slot, key));
    PatchJobKey moved = key;
    moved.center_x = 30.0f;
    EXPECT_TRUE(patch_job_wanted(slot, moved));
  }
}

FrameHealJob spot_job(const HealRoll& r, uint64_t level, testing::JobWatch& watch) {
  FrameHealJob job = testing::first_frame_heal_job(r, level);
  job.spots = {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}};
  job.key = heal_key(level, 9);
  job.repaint = watch.repaint();
  return job;
}

// Polls until the slot's job has sent (its watch fired) and the poll took
// or dropped what came.
bool poll_after(HealJobSlot& slot, testing::JobWatch& watch) {
  watch.done.wait();
  for (int i = 0; i < 1000 && slot.rx; ++i) {
    if (poll_heal_job(slot)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(HealJobSlots, AReplacedJobsResultIsDroppedAndTheLastOneShown) {
  const HealRoll r = open_heal_roll();
  HealJobSlot slot;
  testing::JobWatch first, second;
  ASSERT_TRUE(start_heal_job(slot, spot_job(r, 3, first)).ok());
  ASSERT_TRUE(slot.running);
  EXPECT_EQ(*slot.running, heal_key(3, 9));
  // The first job has sent before the second starts: its result waits on a
  // receiver that the start lets go.
  first.done.wait();
  ASSERT_TRUE(start_heal_job(slot, spot_job(r, 2, second)).ok());
  EXPECT_FALSE(heal_job_wanted(slot, heal_key(2, 9)));
  ASSERT_TRUE(poll_after(slot, second));
  ASSERT_TRUE(slot.shown);
  EXPECT_EQ(slot.shown->key, heal_key(2, 9));
  ASSERT_TRUE(slot.shown->healed);
  EXPECT_EQ(slot.shown->healed->width, 512);
  EXPECT_FALSE(slot.running);
  EXPECT_FALSE(heal_job_wanted(slot, heal_key(2, 9)));
}

TEST(HealJobSlots, APatchJobsResultIsShownUnderItsKey) {
  const HealRoll r = open_heal_roll();
  PatchJobSlot slot;
  PatchFillJob job = testing::first_frame_patch_job(r);
  job.spots = {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}};
  job.key.spots_hash = 4;
  testing::JobWatch watch;
  job.repaint = watch.repaint();
  ASSERT_TRUE(start_patch_job(slot, job).ok());
  EXPECT_FALSE(patch_job_wanted(slot, PatchJobKey{}));
  watch.done.wait();
  bool taken = false;
  for (int i = 0; i < 1000 && !taken; ++i) {
    taken = poll_patch_job(slot);
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(taken);
  ASSERT_TRUE(slot.shown);
  EXPECT_EQ(slot.shown->key, job.key);
  EXPECT_EQ(slot.shown->patches.size(), 1u);
  EXPECT_TRUE(patch_job_wanted(slot, PatchJobKey{}));
}

}  // namespace
}  // namespace ostrel::gui
