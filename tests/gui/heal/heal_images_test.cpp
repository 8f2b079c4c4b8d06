// Masks carried onto a window of the roll: where the window and the mask's
// columns do not meet, at another level, and for rows below the top.
#include "gui/heal/heal_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

// A mask one cell per level-0 column over columns [100, 110), four rows,
// with its cell (c, r) marked for every c and r where c == r + 2.
std::vector<uint8_t> diagonal_cells() {
  std::vector<uint8_t> cells(10 * 4, 0);
  for (size_t r = 0; r < 4; ++r) cells[r * 10 + r + 2] = 255;
  return cells;
}

TEST(HealImages, AMaskLandsOnTheWindowByItsColumns) {
  const std::vector<uint8_t> cells = diagonal_cells();
  const MaskSpan mask{cells, 10, 4, 100.0, 110.0};
  struct Case {
    std::string name;
    double scale;
    defects::CropRect crop;
    std::vector<std::string> rows;  // '#' marked, '.' clean
  };
  const std::vector<Case> cases = {
      {"the window is the mask's columns",
       1.0,
       {100, 0, 10, 4},
       {"..#.......", "...#......", "....#.....", ".....#...."}},
      {"the window starts three columns before the mask",
       1.0,
       {97, 0, 8, 4},
       {".....#..", "......#.", ".......#", "........"}},
      {"the window starts inside the mask and runs past it", 1.0, {104, 1, 8, 3}, {"........", "#.......", ".#......"}},
      {"the window lies past the mask", 1.0, {110, 0, 4, 4}, {"....", "....", "....", "...."}},
      // At level 1 the mask spans columns [50, 55) and two rows; each
      // pixel takes the largest of its 2 × 2 cells.
      {"one level up", 2.0, {49, 0, 7, 2}, {"..#....", "...#..."}},
  };
  for (const Case& c : cases) {
    const size_t rows = c.scale == 1.0 ? 4 : 2;
    const std::vector<uint8_t> out = mask_on_window(mask, c.scale, rows, c.crop);
    ASSERT_EQ(out.size(), c.crop.width * c.crop.height) << c.name;
    std::vector<std::string> seen;
    for (size_t r = 0; r < c.crop.height; ++r) {
      std::string row;
      for (size_t x = 0; x < c.crop.width; ++x) row += out[r * c.crop.width + x] != 0 ? '#' : '.';
      seen.push_back(row);
    }
    EXPECT_EQ(seen, c.rows) << c.name;
  }
}

TEST(HealImages, ACutOutKeepsOnlyTheMarkedPixelsOfItsCrop) {
  // A 4 × 2 picture whose pixel i is (i, 2i, 3i); marked pixels 1, 2 and 6.
  std::vector<uint8_t> rgb;
  for (uint8_t i = 0; i < 8; ++i) rgb.insert(rgb.end(), {i, static_cast<uint8_t>(2 * i), static_cast<uint8_t>(3 * i)});
  const std::vector<uint8_t> mask = {0, 255, 9, 0, 0, 0, 1, 0};
  const RgbaImage out = masked_picture(rgb, mask, 4, 2, {1, 0, 2, 2});
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 2);
  // The clear pixel keeps its colour, so that a scaled drawing blends no
  // black into the marked ones beside it.
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{1, 2, 3, 255, 2, 4, 6, 255, 5, 10, 15, 0, 6, 12, 18, 255}));
  const RgbaImage tinted = tinted_mask(mask, 4, 2, {255, 220, 0, 150});
  for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(tinted.pixels[i * 4 + 3], mask[i] != 0 ? 150 : 0) << i;
}

// A whole frame's cut-out, tint and turn, each made in pieces on the pool,
// are every pixel's own: a frame of 701 × 353 pixels (a cell count that is
// no multiple of any piece), cropped from (3, 2), under every orientation.
TEST(HealImages, AFramesCutOutTintAndTurnHoldEveryPixel) {
  const size_t w = 701, h = 353;
  std::vector<uint8_t> rgb(w * h * 3), mask(w * h);
  for (size_t i = 0; i < w * h; ++i) {
    for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<uint8_t>(i * 7 + c * 91);
    mask[i] = i % 3 != 1 || i % 97 < 3 ? 255 : 0;  // the last cell and most of the pieces' ends marked
  }
  const defects::CropRect crop{3, 2, w - 3, h - 2};
  const RgbaImage cut = masked_picture(rgb, mask, w, h, crop);
  const RgbaImage tinted = tinted_mask(mask, w, h, {255, 40, 40, 150});
  ASSERT_EQ(cut.pixels.size(), crop.width * crop.height * 4);
  ASSERT_EQ(tinted.pixels.size(), w * h * 4);
  size_t wrong = 0;
  for (size_t r = 0; r < crop.height; ++r)
    for (size_t c = 0; c < crop.width; ++c) {
      const size_t from = (r + crop.y) * w + c + crop.x;
      const uint8_t* to = &cut.pixels[(r * crop.width + c) * 4];
      wrong += to[0] != rgb[from * 3] || to[1] != rgb[from * 3 + 1] || to[2] != rgb[from * 3 + 2] ||
               to[3] != (mask[from] != 0 ? 255 : 0);
    }
  for (size_t i = 0; i < w * h; ++i) {
    const std::vector<uint8_t> want = mask[i] != 0 ? std::vector<uint8_t>{255, 40, 40, 150} : std::vector<uint8_t>(4, 0);
    wrong += !std::equal(want.begin(), want.end(), tinted.pixels.begin() + static_cast<long>(i * 4));
  }
  EXPECT_EQ(wrong, 0u);
  for (uint8_t code = 0; code < 16; ++code) {
    const defects::OrientedBuffer want = defects::orient_rgba8_image(tinted.pixels, w, h, code);
    const RgbaImage turned = oriented_image(tinted, code);
    EXPECT_EQ(static_cast<size_t>(turned.width), want.width) << int{code};
    EXPECT_EQ(static_cast<size_t>(turned.height), want.height) << int{code};
    EXPECT_TRUE(turned.pixels == want.data) << int{code};
  }
}

// The heal mask of the healed kinds is written whole: 255 where any kind
// marks its cell (whatever its value), 0 elsewhere, over a buffer still
// full of an earlier heal's bytes and across the runs of cells made on the pool.
TEST(HealImages, TheHealMaskOfSeveralKindsIsWrittenWholeOverStaleBytes) {
  const size_t cells = 3 * 65536 + 17;
  std::vector<uint8_t> dust(cells, 0), scratches(cells, 0);
  for (size_t i = 0; i < cells; i += 5) dust[i] = static_cast<uint8_t>(1 + i % 200);
  for (size_t i = 0; i < cells; i += 7) scratches[i] = 255;
  dust[cells - 1] = 3;
  struct Case {
    std::string name;
    std::vector<std::span<const uint8_t>> kinds;
  };
  const std::vector<Case> cases = {
      {"no healed kind", {}}, {"dust alone", {dust}}, {"dust and scratches", {dust, scratches}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> heal_mask(cells, 7);
    merge_heal_masks(heal_mask, c.kinds);
    size_t wrong = 0;
    for (size_t i = 0; i < cells; ++i) {
      const bool marked =
          std::any_of(c.kinds.begin(), c.kinds.end(), [i](std::span<const uint8_t> kind) { return kind[i] != 0; });
      wrong += heal_mask[i] != (marked ? 255 : 0);
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::gui
