#include "defects/pair_screen.h"

#include "defects/patch_search.h"
#include "reference_search.h"
#include "test_pictures.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace ostrel::defects {
namespace {

using testing::reference_search;
using testing::shift_cost_by_definition;

uint8_t sample_at(const std::vector<uint8_t>& picture, size_t picture_width, size_t x, size_t y, size_t c) {
  return picture[(y * picture_width + x) * 3 + c];
}

// A window of an 8-bit RGB picture as the fill makes it: the bytes as
// floats, the given mask bytes, and the words made from the bytes.
struct ByteWindow {
  FillWindow window;
  SearchBuffers buffers;
};

ByteWindow byte_window(const std::vector<uint8_t>& picture, size_t picture_width, size_t x0, size_t y0, size_t width,
                       size_t height) {
  ByteWindow out;
  out.window = {x0, y0, width, height, 3, std::vector<float>(width * height * 3), std::vector<uint8_t>(width * height, 0)};
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        out.window.samples[(y * width + x) * 3 + c] = sample_at(picture, picture_width, x0 + x, y0 + y, c);
      }
    }
  }
  EXPECT_TRUE(fill_pair_planes_rgb8(picture.data(), picture_width, x0, y0, width, height, out.buffers.pairs));
  return out;
}

TEST(PairScreen, WordsHoldEachPixelAndItsRightNeighbourInTheRow) {
  if (!pair_screen_available()) GTEST_SKIP() << "this processor has no AVX2";
  const size_t pw = 41, ph = 7;
  std::vector<uint8_t> picture(pw * ph * 3);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
  struct Case {
    size_t x0, y0, width, height;
  };
  // Whole picture, one column, narrow and wide windows, and windows ending
  // at the picture's right and bottom edges (the last bytes of the picture).
  for (const Case c : {Case{0, 0, 41, 7}, Case{3, 1, 1, 5}, Case{5, 2, 9, 4}, Case{30, 0, 11, 7}, Case{0, 0, 10, 3},
                       Case{22, 6, 19, 1}, Case{1, 1, 17, 6}}) {
    SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " " << c.width << " x " << c.height);
    PairPlanes planes;
    ASSERT_TRUE(fill_pair_planes_rgb8(picture.data(), pw, c.x0, c.y0, c.width, c.height, planes));
    EXPECT_TRUE(planes.current);
    const size_t pixels = c.width * c.height;
    ASSERT_GE(planes.plane, pixels + 8);
    for (size_t ch = 0; ch < 3; ++ch) {
      for (size_t y = 0; y < c.height; ++y) {
        for (size_t x = 0; x < c.width; ++x) {
          const uint32_t next = x + 1 < c.width ? sample_at(picture, pw, c.x0 + x + 1, c.y0 + y, ch) : 0u;
          const uint32_t expected = sample_at(picture, pw, c.x0 + x, c.y0 + y, ch) | next << 16;
          ASSERT_EQ(planes.words[ch * planes.plane + y * c.width + x], expected) << x << "," << y << " channel " << ch;
        }
      }
      for (size_t k = pixels; k < pixels + 8; ++k) EXPECT_EQ(planes.words[ch * planes.plane + k], 0u);
    }
  }
}

TEST(PairScreen, WholeSampleSearchFindsTheCheapestShiftOfItsDefinition) {
  // Tiles of several shapes in windows of an 8-bit picture, some touching
  // its edges, with other defects around (which leave many band pixels
  // without a clean right neighbour) and grain clipped at 0 and 255; in the
  // windows with a planted copy of the tile's surroundings 40 levels
  // brighter, that copy wins although its squared error is large. The
  // search on the words must pick what the plain definition picks, as must
  // the float search of the same window.
  if (!pair_screen_available()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(23);
  const size_t pw = 150, ph = 120;
  struct Case {
    size_t x0, y0, tile_w, tile_h;
    bool planted, scattered;
  };
  for (const Case c : {Case{9, 5, 1, 1, false, false}, Case{0, 0, 7, 7, false, true}, Case{53, 37, 2, 9, false, true},
                       Case{20, 11, 8, 5, true, false}, Case{53, 37, 11, 4, true, false}, Case{31, 2, 3, 3, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "window at " << c.x0 << "," << c.y0 << ", tile " << c.tile_w << " x "
                                      << c.tile_h << (c.planted ? ", planted copy" : "")
                                      << (c.scattered ? ", scattered defects" : ""));
    const size_t w = 97, h = 83;
    std::vector<uint8_t> picture(pw * ph * 3);
    std::uniform_int_distribution<int> grain(-40, 40), field(40, 215);
    for (size_t y = 0; y < ph; ++y) {
      for (size_t x = 0; x < pw; ++x) {
        for (size_t ch = 0; ch < 3; ++ch) {
          // Bright in red and dark in blue, so grain clips at both ends.
          const int base = c.planted ? field(rng) : std::array<int, 3>{235, 128, 20}[ch] + grain(rng);
          picture[(y * pw + x) * 3 + ch] = static_cast<uint8_t>(std::clamp(base, 0, 255));
        }
      }
    }
    const size_t tx = 40, ty = 35;
    FillTile tile{{}, tx - 6, ty - 6, tx + c.tile_w + 6, ty + c.tile_h + 6};
    const PatchOffset planted{-23, 17};
    if (c.planted) {
      for (size_t y = tile.y0; y < tile.y1; ++y) {
        for (size_t x = tile.x0; x < tile.x1; ++x) {
          for (size_t ch = 0; ch < 3; ++ch) {
            const auto at = [&](size_t px, size_t py) { return ((c.y0 + py) * pw + c.x0 + px) * 3 + ch; };
            picture[at(x - 23, y + 17)] = static_cast<uint8_t>(picture[at(x, y)] - 40);
          }
        }
      }
    }
    ByteWindow bw = byte_window(picture, pw, c.x0, c.y0, w, h);
    if (c.scattered) {
      for (int k = 0; k < 60; ++k) bw.window.mask[rng() % bw.window.mask.size()] = 1;
    }
    for (size_t y = ty; y < ty + c.tile_h; ++y) {
      for (size_t x = tx; x < tx + c.tile_w; ++x) {
        tile.cells.push_back(y * w + x);
        bw.window.mask[y * w + x] = 1;
      }
    }
    const ContextBand band = tile_context_band(tile, bw.window);
    ASSERT_GT(band.clean.size(), 5u);
    const auto expected = reference_search(bw.window, tile, band.clean);
    ASSERT_TRUE(expected.has_value());
    if (c.planted) {
      ASSERT_EQ(*expected, planted);
    }
    for (bool fan_out : {false, true}) {
      bw.buffers.whole_rgb8 = picture.data();
      bw.buffers.whole_width = pw;
      EXPECT_EQ(search_offset(bw.window, tile, band.clean, fan_out, bw.buffers), expected)
          << (fan_out ? "fanned out" : "on one thread");
    }
    bw.buffers.whole_rgb8 = nullptr;
    EXPECT_EQ(search_offset(bw.window, tile, band.clean, false, bw.buffers), expected) << "float screen";
  }
}

TEST(PairScreen, DropsOnlyShiftsThatCannotWin) {
  // Grainy film, a speck's band, and rows of shifts in groups of eight:
  // against a lowest cost taken from the row's exact costs, every shift that
  // costs no more must stay; against a lowest cost of 0 none may stay, as
  // grain never matches exactly. The screen stops at each group that keeps
  // a shift and leaves the groups after it as they were.
  if (!pair_screen_available()) GTEST_SKIP() << "this processor has no AVX2";
  const size_t pw = 160, ph = 140;
  const auto picture = testing::film_picture<uint8_t>(pw, ph, 3, 255.0f, 5, 0.02f);
  ByteWindow bw = byte_window(picture, pw, 0, 0, pw, ph);
  const size_t tx = 80, ty = 70;
  FillTile tile{{}, tx - 6, ty - 6, tx + 3 + 6, ty + 2 + 6};
  for (size_t y = ty; y < ty + 2; ++y) {
    for (size_t x = tx; x < tx + 3; ++x) {
      tile.cells.push_back(y * pw + x);
      bw.window.mask[y * pw + x] = 1;
    }
  }
  bw.window.mask[(ty - 3) * pw + tx + 1] = 1;  // one masked band pixel: its neighbours go alone
  const ContextBand band = tile_context_band(tile, bw.window);
  const PairTemplate tmpl = pair_template(bw.window, band.clean);
  ASSERT_GT(tmpl.pairs, 0u);
  ASSERT_LT(tmpl.pairs, tmpl.at.size());
  const auto n = static_cast<float>(band.clean.size());
  const int64_t dx_lo = -48;
  const size_t groups = 11;
  for (int64_t dy = -40; dy <= 40; dy += 5) {
    if (dy == 0) continue;  // the template on itself costs 0
    SCOPED_TRACE(::testing::Message() << "dy " << dy);
    std::vector<double> costs;
    for (size_t k = 0; k < groups * 8; ++k) {
      costs.push_back(shift_cost_by_definition(bw.window, band.clean, dx_lo + static_cast<int64_t>(k), dy));
    }
    std::vector<double> sorted = costs;
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted[5];
    SharedLowest lowest;
    lowest.lower_to(static_cast<float>(low));
    const ptrdiff_t first = dy * static_cast<ptrdiff_t>(pw) + dx_lo;
    std::vector<uint32_t> keep(groups, 0xFF);
    keep[3] = 0x0F;  // cleared bits stay clear
    size_t screened = 0;  // groups before this one are screened
    for (size_t g = screen_pairs_row(bw.buffers.pairs, tmpl, first, keep, 0, n, lowest); g < groups;
         g = screen_pairs_row(bw.buffers.pairs, tmpl, first, keep, g + 1, n, lowest)) {
      ASSERT_GE(g, screened);
      EXPECT_NE(keep[g], 0u);
      for (size_t later = g + 1; later < groups; ++later) EXPECT_EQ(keep[later], later == 3 ? 0x0Fu : 0xFFu);
      for (size_t passed = screened; passed < g; ++passed) EXPECT_EQ(keep[passed], 0u);
      screened = g + 1;
    }
    EXPECT_EQ(keep[3] & 0xF0u, 0u);
    for (size_t k = 0; k < costs.size(); ++k) {
      if (costs[k] <= low && !(k / 8 == 3 && k % 8 >= 4)) {
        EXPECT_NE(keep[k / 8] & (1u << (k % 8)), 0u) << "dx " << dx_lo + static_cast<int64_t>(k);
      }
    }
    SharedLowest zero;
    zero.lower_to(0.0f);
    std::vector<uint32_t> none(groups, 0xFF);
    EXPECT_EQ(screen_pairs_row(bw.buffers.pairs, tmpl, first, none, 0, n, zero), groups);
    EXPECT_EQ(none, std::vector<uint32_t>(groups, 0u));
  }
}

}  // namespace
}  // namespace ostrel::defects
