// The heal buffers kept from heal to heal: a buffer on loan belongs to its
// borrower alone, a release frees the kept ones and those on loan when they
// come back, and the heal, patch and grid jobs give through kept buffers
// (of other sizes, full of an earlier heal's bytes) the bytes they give
// through new ones.
#include "gui/heal/heal_buffers.h"

#include "gui/frame_view/grid_heal.h"
#include "gui/heal/frame_heal_job.h"
#include "gui/heal/frame_patchfill_job.h"
#include "gui/heal/heal_job_slots.h"
#include "heal_roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HealRoll;
using testing::open_heal_roll;

bool all_of_byte(const defects::PictureBytes& bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

TEST(HealBuffers, ABufferOnLoanIsItsBorrowersAloneUntilItComesBack) {
  const HealBuffers shelf = HealBuffers::keeping(2);
  {
    HealBuffers::Lent first = shelf.lend(100);
    first->assign(100, 0x11);
  }
  ASSERT_EQ(shelf.kept(), 1u) << "a buffer let go did not come back";

  HealBuffers::Lent held = shelf.lend(100);
  EXPECT_EQ(held->size(), 100u) << "the kept buffer was not the one lent";
  EXPECT_EQ(shelf.kept(), 0u) << "a buffer on loan is still on the shelf";
  held->assign(100, 0x22);
  {
    // Another borrower while the first still holds its buffer: a new one,
    // whose writes leave the held bytes alone.
    HealBuffers::Lent other = shelf.lend(100);
    EXPECT_TRUE(other->empty());
    other->assign(100, 0x33);
  }
  EXPECT_TRUE(all_of_byte(*held, 0x22)) << "the held buffer was written by another borrower";
  EXPECT_EQ(shelf.kept(), 1u);

  // Moving a loan hands the same bytes over; the moved-from loan gives
  // nothing back.
  HealBuffers::Lent moved = std::move(held);
  EXPECT_TRUE(all_of_byte(*moved, 0x22));
  EXPECT_EQ(shelf.kept(), 1u);
}

TEST(HealBuffers, TheTightestFitIsLentAndTheSmallestDroppedPastTheLimit) {
  const HealBuffers shelf = HealBuffers::keeping(2);
  {
    HealBuffers::Lent a = shelf.lend(0);
    HealBuffers::Lent b = shelf.lend(0);
    HealBuffers::Lent c = shelf.lend(0);
    a->resize(1000);
    b->resize(5000);
    c->resize(3000);
  }
  // The 1000-byte buffer went: only two are kept.
  EXPECT_EQ(shelf.kept(), 2u);
  EXPECT_EQ(shelf.kept_bytes(), 8000u);
  struct Case {
    size_t wanted;
    size_t lent;
  };
  for (const Case c : {Case{2000, 3000}, Case{4000, 5000}, Case{9000, 5000}, Case{10, 3000}}) {
    HealBuffers::Lent lent = shelf.lend(c.wanted);
    EXPECT_EQ(lent->capacity(), c.lent) << "for " << c.wanted << " bytes";
  }
}

TEST(HealBuffers, AReleaseFreesTheKeptBuffersAndThoseOnLoanWhenTheyComeBack) {
  const HealBuffers shelf = HealBuffers::keeping(4);
  {
    HealBuffers::Lent a = shelf.lend(0);
    HealBuffers::Lent b = shelf.lend(0);
    a->resize(64);
    b->resize(64);
  }
  HealBuffers::Lent on_loan = shelf.lend(64);
  on_loan->resize(64);
  ASSERT_EQ(shelf.kept(), 1u);
  shelf.release();
  EXPECT_EQ(shelf.kept(), 0u);
  on_loan = HealBuffers::Lent{};
  EXPECT_EQ(shelf.kept(), 0u) << "a buffer lent before the release was kept";
  // Lent after the release, it is kept again.
  {
    HealBuffers::Lent later = shelf.lend(64);
    later->resize(64);
  }
  EXPECT_EQ(shelf.kept(), 1u);
  // A handle that keeps nothing, and the slots' own shelves.
  {
    const HealBuffers none;
    HealBuffers::Lent lent = none.lend(64);
    lent->resize(64);
  }
  HealJobSlot slot;
  {
    HealBuffers::Lent lent = slot.buffers.lend(64);
    lent->resize(64);
  }
  EXPECT_EQ(slot.buffers.kept(), 1u);
}

// Takes every kept buffer off the shelf, refills it with `bytes` bytes of
// 0xA5 and puts it back: what an earlier heal of another size left.
void make_stale(const HealBuffers& shelf, size_t bytes) {
  std::vector<HealBuffers::Lent> loans;
  while (shelf.kept() > 0) loans.push_back(shelf.lend(0));
  for (HealBuffers::Lent& loan : loans) loan->assign(bytes, 0xA5);
}

// A mask over the frame's level-0 window at half resolution: a few specks
// and a scratch, or (dense) a block over a tenth of the cells, which the
// whole-image pass heals.
DefectOverlayMask frame_mask(const HealRoll& r, bool dense) {
  DefectOverlayMask m;
  m.first_column = r.center_x - r.frame_width / 2;
  m.end_column = r.center_x + r.frame_width / 2;
  m.width = static_cast<uint64_t>(r.frame_width / 2);
  m.height = 1920;
  m.cells.assign(m.width * m.height, 0);
  m.colour = {40, 200, 255};
  m.heal = true;
  const auto set = [&](uint64_t c, uint64_t row) { m.cells[row * m.width + c] = 255; };
  if (dense) {
    for (uint64_t row = 400; row < 592; ++row)
      for (uint64_t c = 0; c < m.width; ++c) set(c, row);
    return m;
  }
  for (uint64_t row = 300; row < 900; ++row) set(600, row);
  for (uint64_t k = 0; k < 40; ++k) set(50 + k * 21, 100 + k * 37);
  return m;
}

void expect_same_image(const std::optional<RgbaImage>& kept, const std::optional<RgbaImage>& fresh,
                       const std::string& what) {
  ASSERT_EQ(kept.has_value(), fresh.has_value()) << what;
  if (!fresh) return;
  EXPECT_EQ(kept->width, fresh->width) << what;
  EXPECT_EQ(kept->height, fresh->height) << what;
  EXPECT_TRUE(kept->pixels == fresh->pixels) << what << ": the bytes differ";
}

TEST(HealBuffers, TheHealJobGivesThroughKeptBuffersTheBytesOfNewOnes) {
  const HealRoll r = open_heal_roll();
  const HealBuffers shelf = HealBuffers::keeping(2);
  struct Case {
    std::string name;
    uint64_t level;
    float frame_width;
    bool mask;
    bool dense;
    bool spots;
    size_t stale_bytes;
  };
  // Level 1 of the 2048-column window is 1024 × 1920 pixels (5.9 MB of
  // RGB); each case starts from the buffers the one before left, refilled.
  const std::vector<Case> cases = {
      {"level 2, specks and a spot, empty shelf", 2, 2048.0f, true, false, true, 0},
      {"level 1 from smaller stale buffers", 1, 2048.0f, true, false, true, 1000},
      {"level 3 from larger stale buffers", 3, 2048.0f, true, false, false, 7'000'000},
      {"a spot alone, narrower window, larger stale buffers", 2, 1500.0f, false, false, true, 7'000'000},
      {"the whole-image pass at level 2", 2, 2048.0f, true, true, true, 7'000'000},
      {"level 2 again after the whole-image pass", 2, 2048.0f, true, false, true, 3'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_stale(shelf, c.stale_bytes);
    FrameHealJob job = testing::first_frame_heal_job(r, c.level);
    job.frame_width = c.frame_width;
    job.orientation = 1;
    if (c.mask) job.defect_masks[1] = frame_mask(r, c.dense);
    if (c.spots) job.spots = {Spot{r.center_x + 100.0f, 1700.0f, 14.0f, 60.0f, 0.0f}};
    const FrameHealResult fresh = frame_heal_images(job);
    ASSERT_TRUE(fresh.healed) << "the case heals nothing";
    job.buffers = shelf;
    const FrameHealResult kept = frame_heal_images(job);
    expect_same_image(kept.healed, fresh.healed, "healed");
    for (size_t kind = 0; kind < 3; ++kind) expect_same_image(kept.overlays[kind], fresh.overlays[kind], "overlay");
    EXPECT_EQ(shelf.kept(), 2u) << "the job did not give its two buffers back";
  }
}

TEST(HealBuffers, ThePatchJobGivesThroughKeptBuffersTheBytesOfNewOnes) {
  const HealRoll r = open_heal_roll();
  const HealBuffers shelf = HealBuffers::keeping(16);
  PatchFillJob job = testing::first_frame_patch_job(r);
  const DefectOverlayMask m = frame_mask(r, false);
  job.defect_mask = PatchDefectMask{m.cells, m.width, m.height, m.first_column, m.end_column};
  // Rounds of spot groups of other sizes, each from what the last left.
  const std::vector<std::vector<Spot>> rounds = {
      {Spot{1456.0f, 800.0f, 10.0f, 60.0f, 0.0f}, Spot{600.0f, 2400.0f, 30.0f, 0.0f, 90.0f}},
      {Spot{1456.0f, 700.0f, 40.0f, 80.0f, 0.0f}},
      {Spot{1460.0f, 800.0f, 5.0f, 30.0f, 0.0f}, Spot{900.0f, 3000.0f, 8.0f, 0.0f, 30.0f},
       Spot{400.0f, 200.0f, 20.0f, 40.0f, 40.0f}},
  };
  for (size_t round = 0; round < rounds.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    make_stale(shelf, round == 1 ? 10 : 500'000);
    job.spots = rounds[round];
    job.buffers = HealBuffers{};
    const PatchFillResult fresh = frame_patchfill_images(job);
    ASSERT_EQ(fresh.patches.size(), rounds[round].size());
    job.buffers = shelf;
    const PatchFillResult kept = frame_patchfill_images(job);
    ASSERT_EQ(kept.patches.size(), fresh.patches.size());
    for (size_t i = 0; i < fresh.patches.size(); ++i) {
      EXPECT_EQ(kept.patches[i].x0, fresh.patches[i].x0);
      EXPECT_EQ(kept.patches[i].y1, fresh.patches[i].y1);
      expect_same_image(kept.patches[i].image, fresh.patches[i].image, "patch " + std::to_string(i));
    }
    EXPECT_GE(shelf.kept(), 2u) << "the job did not give its buffers back";
  }
}

TEST(HealBuffers, TheGridRepairGivesThroughAKeptBufferTheBytesOfANewOne) {
  const HealBuffers shelf = HealBuffers::keeping(2);
  struct Case {
    size_t width;
    size_t height;
    bool repair;
    size_t stale_bytes;
  };
  for (const Case c : {Case{240, 160, true, 0}, Case{300, 200, true, 1000}, Case{120, 180, false, 1'000'000},
                       Case{240, 160, true, 1'000'000}}) {
    SCOPED_TRACE(std::to_string(c.width) + " × " + std::to_string(c.height));
    make_stale(shelf, c.stale_bytes);
    HealInputs inputs;
    inputs.width = c.width;
    inputs.height = c.height;
    inputs.rgb.resize(c.width * c.height * 3);
    for (size_t i = 0; i < inputs.rgb.size(); ++i) inputs.rgb[i] = static_cast<uint8_t>((i * 7 + i / 97) % 251);
    inputs.repair.assign(c.width * c.height, 0);
    for (size_t y = 20; y < 60; ++y) inputs.repair[y * c.width + 30] = 255;
    inputs.repair_due = c.repair;
    inputs.spots = {{80.0f, 90.0f, 6.0f, 20.0f, 0.0f}};
    const std::optional<RgbaImage> fresh = heal_patch_image(inputs);
    ASSERT_TRUE(fresh);
    inputs.buffers = shelf;
    expect_same_image(heal_patch_image(inputs), fresh, "patch");
    EXPECT_EQ(shelf.kept(), 1u) << "the repair did not give its buffer back";
  }
}

TEST(HealBuffers, TheJobsOfASlotBorrowFromTheSlotsShelf) {
  const HealRoll r = open_heal_roll();
  HealJobSlot slot;
  for (const uint64_t level : {3, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    FrameHealJob job = testing::first_frame_heal_job(r, level);
    job.spots = {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}};
    job.key = HealJobKey{level, 1, {}, 0, 5};
    testing::JobWatch watch;
    job.repaint = watch.repaint();
    ASSERT_TRUE(start_heal_job(slot, std::move(job)).ok());
    // The job gives its buffers back before it sends.
    watch.done.wait();
    EXPECT_EQ(slot.buffers.kept(), 2u) << "the job did not borrow from the slot's shelf";
  }
  // Level 2 of the window is 512 × 960 RGB pixels: the level-3 buffers grew.
  EXPECT_GE(slot.buffers.kept_bytes(), size_t{2} * 512 * 960 * 3);

  PatchJobSlot patches;
  PatchFillJob job = testing::first_frame_patch_job(r);
  job.spots = {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}};
  testing::JobWatch watch;
  job.repaint = watch.repaint();
  ASSERT_TRUE(start_patch_job(patches, std::move(job)).ok());
  watch.done.wait();
  EXPECT_EQ(patches.buffers.kept(), 1u) << "the patch job did not borrow from the slot's shelf";
}

}  // namespace
}  // namespace ostrel::gui
