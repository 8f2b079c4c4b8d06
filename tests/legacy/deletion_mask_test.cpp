// The deletion of flat bright and dark regions, the give-backs on faces and
// skin, and the face statistics.
#include "legacy/deletion_mask.h"

#include "legacy/frame_sampling.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel::legacy {
namespace {

constexpr int64_t side = 10;  // a 10 x 10 grid: 100 samples, the fewest the tails allow
constexpr int64_t n = side * side;

struct Grid {
  std::vector<int64_t> p = std::vector<int64_t>(n * 3, 0);
  std::vector<int64_t> luma_p = std::vector<int64_t>(n, 0);
  std::vector<int64_t> luma_h = std::vector<int64_t>(n, 0);
  void set(int64_t i, std::array<int64_t, 3> rgb, int64_t luma) {
    std::copy(rgb.begin(), rgb.end(), p.begin() + i * 3);
    luma_p[static_cast<size_t>(i)] = luma;
    luma_h[static_cast<size_t>(i)] = luma;
  }
  DeletionInputs inputs(const SubjectStepResult* subject = nullptr) const {
    return {p, luma_p, luma_h, side, side, subject, SampleGeometry{0, 0, 1, 1, side, side, n}};
  }
};

// Strongly coloured mid-level samples are never seeds.
Grid colourful(int64_t luma = 1000) {
  Grid g;
  for (int64_t i = 0; i < n; ++i) g.set(i, {luma + 400, luma, luma - 400}, luma);
  return g;
}

int64_t count_of(const std::vector<uint8_t>& mask, uint8_t value) {
  return std::count(mask.begin(), mask.end(), value);
}

TEST(DeletionMask, AFlatFieldIsAbandoned) {
  Grid g;
  for (int64_t i = 0; i < n; ++i) g.set(i, {1500, 1500, 1500}, 1500);
  const auto d = build_deletion_mask(g.inputs(), testing::builtin_tables());
  ASSERT_TRUE(d.ok());
  // 97 seeds, then growth reaches the cap: everything is kept again.
  EXPECT_EQ(count_of(d->mask, mask_kept), n);
  EXPECT_EQ(d->deleted, 0);
  EXPECT_FALSE(d->face);
}

TEST(DeletionMask, ExactlyTheSeedCapStays) {
  // 97 dark grey samples first (all seeds, up to the cap of 97) and three
  // bright ones the dark regions cannot grow into.
  Grid g;
  for (int64_t i = 0; i < n; ++i) g.set(i, {1000, 1000, 1000}, 1000);
  for (int64_t i = 97; i < n; ++i) g.set(i, {3000, 3000, 3000}, 3000);
  const auto d = build_deletion_mask(g.inputs(), testing::builtin_tables());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(count_of(d->mask, mask_dark), 97);
  EXPECT_EQ(count_of(d->mask, mask_kept), 3);
  EXPECT_EQ(d->deleted, 97);
}

TEST(DeletionMask, BrightRegionsGrowIntoTheUpperHalfOnly) {
  // Column 0: bright grey seeds (top 200 of 3000 levels). Column 1: the
  // same colour at level 2250, too low for a seed but in the upper half,
  // so the region grows into it. Column 2: level 600, left alone.
  Grid g = colourful();
  for (int64_t r = 0; r < side; ++r) {
    g.set(r, {3000, 3000, 3000}, 3000);
    g.set(side + r, {3000, 3000, 3000}, 2500);
    g.set(2 * side + r, {3000, 3000, 3000}, 1400);
  }
  const auto d = build_deletion_mask(g.inputs(), testing::builtin_tables());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(count_of(d->mask, mask_bright), 2 * side);
  EXPECT_EQ(d->mask[static_cast<size_t>(side + 3)], mask_bright);
  EXPECT_EQ(d->mask[static_cast<size_t>(2 * side + 3)], mask_kept);
  EXPECT_EQ(d->deleted, 2 * side);
}

TEST(DeletionMask, SkinIsGivenBackWithinStrictBounds) {
  // Scaled colours equal to code - bottom (q_milli 512 over 2^9), and
  // every near-grey bright sample a seed.
  LegacyTables t = testing::builtin_tables();
  t.constants.brightness.q_milli = 512;
  t.params.del_chroma_bright = 1000;
  struct Case {
    int64_t rg, gb;
    bool given_back;
  };
  const std::vector<Case> cases = {
      {100, 0, true}, {50, 100, true}, {250, -100, true},
      {49, 0, false}, {251, 0, false}, {100, 101, false}, {100, -101, false},
  };
  Grid g = colourful();
  for (size_t k = 0; k < cases.size(); ++k) {
    const int64_t base = 1000 + 300;  // q = code - 1000, the bottom mean
    g.set(static_cast<int64_t>(k) * 12, {base + cases[k].rg, base, base - cases[k].gb}, 3000);
  }
  const auto d = build_deletion_mask(g.inputs(), t);
  ASSERT_TRUE(d.ok());
  for (size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(d->mask[k * 12], cases[k].given_back ? mask_kept : mask_bright)
        << "rg " << cases[k].rg << " gb " << cases[k].gb;
  EXPECT_EQ(d->deleted, static_cast<int64_t>(cases.size()));
}

TEST(DeletionMask, FaceRecordsTakeTheirCellsAndWeights) {
  // The map is the grid itself (x = row, y = column). Record 1 covers rows
  // and columns 0..4, record 2 (higher score) 3..6 and wins the overlap,
  // record 3's label is nowhere on the mask.
  Grid g = colourful(700);
  for (int64_t r = 0; r < 2; ++r) g.set(r, {2000, 2000, 2000}, 2000);  // two bright seeds on record 1
  std::vector<uint8_t> mask(n, 0);
  for (int64_t y = 0; y <= 6; ++y)
    for (int64_t x = 0; x <= 6; ++x) mask[static_cast<size_t>(y * side + x)] = 1;
  const std::vector<SubjectRecord> records = {
      {0, 0, 4, 4, 50, 1}, {3, 3, 6, 6, 80, 1 + 256}, {7, 7, 9, 9, 100, 9}};
  SubjectStepResult subject;
  subject.records = records;
  subject.count = records.size();
  subject.mask = mask;
  subject.mask_w = subject.mask_h = subject.frame_w = subject.frame_h = side;
  const auto d = build_deletion_mask(g.inputs(&subject), testing::builtin_tables());
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->face);
  const FaceDiag& f = *d->face;
  EXPECT_EQ(d->deleted, 2);
  EXPECT_EQ(f.restored, 2u);          // both seeds lie on record 1
  EXPECT_EQ(count_of(d->mask, mask_kept), n);
  EXPECT_EQ(f.grid_pixels, 21u + 16u);
  EXPECT_EQ(f.kept_for_weights, 100);
  // Score weights trunc(6.25 + 0.1875 s): 15, 21 and 25. The weight limit
  // is min(21, 3 % of 100) = 3, below every count, so the floor of 100 %
  // applies; record 3 has no sample and keeps its score weight.
  ASSERT_EQ(f.records.size(), 3u);
  EXPECT_EQ(f.records[0], (FaceRecord{1, 21, 50, 15, 210}));
  EXPECT_EQ(f.records[1], (FaceRecord{2, 16, 80, 21, 160}));
  EXPECT_EQ(f.records[2], (FaceRecord{3, 0, 100, 25, 0}));
  EXPECT_EQ(d->face_weights, (std::vector<int64_t>{0, 15, 21, 25}));
  // The two seeds are brighter: record 1's mean is (19 * 700 + 2 * 2000) / 21 = 823.
  EXPECT_EQ(f.mean_luma, (21 * 15 * 823 + 16 * 21 * 700) / (21 * 15 + 16 * 21));
  EXPECT_EQ(d->face_index[0], 1);
  EXPECT_EQ(d->face_index[static_cast<size_t>(4 * side + 4)], 2);
}

TEST(DeletionMask, NoRecordsNoFaces) {
  const auto d = build_deletion_mask(colourful().inputs(), testing::builtin_tables());
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->face);
  EXPECT_TRUE(d->face_weights.empty());
  EXPECT_TRUE(d->face_index.empty());
}

}  // namespace
}  // namespace ostrel::legacy
