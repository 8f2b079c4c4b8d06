/*
 * Checks the mask geometry on grids small enough to work out by hand: resampling by maximum,
 * orientation codes and mirroring in place. Where hand-written results would be too long, one
 * function vouches for another: the row-wise resampler must equal the cell-by-cell one on random
 * masks, and turned RGBA pixels must land where `orient_mask8` puts their labels.
 */
#include "defects/mask_geometry.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace ostrel::defects {
namespace {

TEST(MaskGeometry, ResampleByMaximumBothWays) {
  const std::vector<uint8_t> small = {1, 2, 3, 4};
  EXPECT_EQ(crop_resample_mask_max(small, 2, 2, 4, 4, {0, 0, 4, 4}),
            (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

  const std::vector<uint8_t> big = {9, 0, 0, 0,  //
                                    0, 0, 0, 7,  //
                                    0, 5, 0, 0,  //
                                    0, 0, 6, 0};
  // Each target cell takes the largest value of its 2 × 2 block, so a single marked cell survives
  // shrinking: the top right block holds 0, 0, 0, 7 and gives 7.
  EXPECT_EQ(crop_resample_mask_max(big, 4, 4, 2, 2, {0, 0, 2, 2}), (std::vector<uint8_t>{9, 7, 5, 6}));

  // A crop that reaches past the target grid leaves the outside cells 0.
  EXPECT_EQ(crop_resample_mask_max(small, 2, 2, 4, 4, {2, 3, 3, 2}), (std::vector<uint8_t>{4, 4, 0, 0, 0, 0}));
  // Any empty grid gives a zeroed crop.
  EXPECT_EQ(crop_resample_mask_max(small, 2, 2, 0, 4, {0, 0, 2, 1}), (std::vector<uint8_t>{0, 0}));
}

TEST(MaskGeometry, UnevenScalesCoverEverySourceCell) {
  // 5 source columns onto 3: blocks [0,2) [1,4) [3,5).
  const std::vector<uint8_t> row = {1, 2, 3, 4, 5};
  // Target column 1 spans source positions 1.67 to 3.33, widened outwards to whole cells, so it
  // reads 2, 3, 4 and gives 4. The cells holding 2 and 4 each count in two blocks.
  EXPECT_EQ(crop_resample_mask_max(row, 5, 1, 3, 1, {0, 0, 3, 1}), (std::vector<uint8_t>{2, 4, 5}));
}

TEST(MaskGeometry, ResamplingRowsAtOnceGivesTheCellByCellResult) {
  // Sparse masks (long clear stretches, marks at the rows' ends) and dense
  // ones of many byte values; grids stretched by whole and uneven factors
  // both ways, crops inside the target, offset, and reaching past it.
  struct Case {
    size_t sw, sh, tw, th;
    CropRect crop;
  };
  const Case cases[] = {
      {40, 30, 80, 60, {0, 0, 80, 60}},    {40, 30, 80, 60, {13, 7, 50, 40}},  {97, 61, 40, 25, {0, 0, 40, 25}},
      {5, 1, 3, 1, {0, 0, 3, 1}},          {7, 5, 11, 13, {2, 3, 12, 12}},     {300, 8, 899, 23, {0, 0, 899, 23}},
      {64, 64, 64, 64, {0, 0, 64, 64}},    {33, 17, 100, 50, {90, 40, 30, 20}}, {1, 1, 9, 4, {0, 0, 9, 4}},
  };
  // One generator runs through all the cases, so adding or moving a case changes the masks of
  // those after it.
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    for (const unsigned one_in : {60u, 3u}) {
      SCOPED_TRACE(::testing::Message() << c.sw << " x " << c.sh << " onto " << c.tw << " x " << c.th << ", crop "
                                        << c.crop.x << "," << c.crop.y << " " << c.crop.width << " x "
                                        << c.crop.height << ", one cell in " << one_in);
      std::vector<uint8_t> source(c.sw * c.sh, 0);
      for (uint8_t& cell : source) cell = rng() % one_in == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
      // Marks the last cell whatever the draw, so no mask is wholly clear, not even the 1 × 1 one,
      // and the far corner is exercised.
      source.back() = 200;
      EXPECT_EQ(crop_resample_mask_max(source, c.sw, c.sh, c.tw, c.th, c.crop),
                crop_resample_mask_max_by_cell(source, c.sw, c.sh, c.tw, c.th, c.crop));
    }
  }
}

// The 3 × 2 mask   a b c
//                  d e f
const std::vector<uint8_t> kAsym = {'a', 'b', 'c', 'd', 'e', 'f'};

// Cuts rows by the buffer's own width, so a quarter turn that failed to swap width and height
// would put the slashes in the wrong places.
std::string as_text(const OrientedBuffer& b) {
  std::string s;
  for (size_t r = 0; r < b.height; ++r) {
    if (r) s += '/';
    s.append(b.data.begin() + static_cast<ptrdiff_t>(r * b.width), b.data.begin() + static_cast<ptrdiff_t>((r + 1) * b.width));
  }
  return s;
}

TEST(MaskGeometry, OrientationCodesTurnThenMirror) {
  struct Case {
    uint8_t code;
    const char* expected;  // rows separated by '/'
  };
  // The low two bits count clockwise quarter turns, 4 mirrors left to right and 8 top to bottom.
  // Code 5 fixes the order: the turn gives da/eb/fc, then the mirror ad/be/cf; mirroring first
  // would give fc/eb/da.
  for (const Case c : {Case{0, "abc/def"}, Case{1, "da/eb/fc"}, Case{2, "fed/cba"}, Case{3, "cf/be/ad"},
                       Case{4, "cba/fed"}, Case{5, "ad/be/cf"}, Case{8, "def/abc"}, Case{12, "fed/cba"},
                       Case{9, "fc/eb/da"}}) {
    EXPECT_EQ(as_text(orient_mask8(kAsym, 3, 2, c.code)), c.expected) << int(c.code);
  }
}

TEST(MaskGeometry, RgbaImagesMoveWholePixels) {
  // Pixel k of the 3 × 2 image holds bytes 4k .. 4k + 3.
  std::vector<uint8_t> image(24);
  std::iota(image.begin(), image.end(), 0);
  for (uint8_t code = 0; code < 16; ++code) {
    const OrientedBuffer pixels = orient_rgba8_image(image, 3, 2, code);
    // Each label is the index of a source pixel, so after the same turn it names the pixel whose
    // four bytes belong at that place.
    const OrientedBuffer labels = orient_mask8(std::vector<uint8_t>{0, 1, 2, 3, 4, 5}, 3, 2, code);
    ASSERT_EQ(pixels.width, labels.width);
    for (size_t k = 0; k < labels.data.size(); ++k) {
      for (size_t b = 0; b < 4; ++b) EXPECT_EQ(pixels.data[k * 4 + b], labels.data[k] * 4 + b) << int(code);
    }
  }
}

TEST(MaskGeometry, MirrorKeepsTheMiddleAndMovesWholePixels) {
  std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6,  //
                              7, 8, 9, 10, 11, 12};
  mirror_image_in_place(buf, 3, 2, 2, true, false);
  EXPECT_EQ(buf, (std::vector<uint8_t>{5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8}));
  // Works on the buffer already mirrored above, so the expected bytes are the picture turned by
  // 180 degrees.
  mirror_image_in_place(buf, 3, 2, 2, false, true);
  EXPECT_EQ(buf, (std::vector<uint8_t>{11, 12, 9, 10, 7, 8, 5, 6, 3, 4, 1, 2}));
  std::vector<uint8_t> one_column = {1, 2, 3};
  mirror_image_in_place(one_column, 1, 3, 1, true, false);
  EXPECT_EQ(one_column, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace ostrel::defects
