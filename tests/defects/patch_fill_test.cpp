#include "defects/patch_fill.h"

#include "support/log_capture.h"
#include "reference_search.h"
#include "test_pictures.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace ostrel::defects {
namespace {

using testing::film_picture;
using testing::mark_disc;
using testing::mark_scratch;
using testing::reference_search;

// A mask with a corner pixel, a small speck, a region of 40 × 3 (cut into
// tiles) and two pixels that touch at a corner.
std::vector<uint8_t> mixed_mask(size_t w, size_t h) {
  std::vector<uint8_t> mask(w * h, 0);
  mask[0] = 1;
  mark_disc(mask, w, h, 30.0f, 20.0f, 2.5f);
  for (size_t y = 50; y < 53; ++y) {
    for (size_t x = 20; x < 60; ++x) mask[y * w + x] = 200;
  }
  mask[70 * w + 70] = 255;
  mask[71 * w + 71] = 255;
  return mask;
}

TEST(PatchFill, UniformPicturesComeBackExactly) {
  const size_t w = 90, h = 80;
  const auto mask = mixed_mask(w, h);
  {
    std::vector<uint8_t> pic(w * h * 3);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = std::array<uint8_t, 3>{17, 128, 251}[i % 3];
    const auto before = pic;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) std::fill_n(pic.begin() + static_cast<ptrdiff_t>(i * 3), 3, uint8_t{0});
    }
    ASSERT_TRUE(patchfill_defects(pic, w, h, mask));
    EXPECT_EQ(pic, before);
  }
  for (size_t channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    std::vector<uint16_t> pic(w * h * channels);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint16_t>(40000 + 5000 * (i % channels));
    const auto before = pic;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) std::fill_n(pic.begin() + static_cast<ptrdiff_t>(i * channels), channels, uint16_t{65535});
    }
    ASSERT_TRUE(patchfill_defects(pic, w, h, channels, mask));
    EXPECT_EQ(pic, before);
  }
}

TEST(PatchFill, LoneCentreTakesTheRoundedMeanOfItsEdgeNeighbours) {
  // Edge neighbours per channel: (10, 11, 20, 21) → 15.5, (0, 0, 0, 2) → 0.5,
  // (255, 255, 255, 254) → 254.75. Corners are never neighbours.
  std::vector<uint8_t> pic = {99,  99,  99, 10, 0,  255, 99, 99,  99,   //
                              11,  0,   255, 0, 0, 0,   20, 0,  255,  //
                              99,  99,  99, 21, 2,  254, 99, 99,  99};
  const std::vector<uint8_t> mask = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(patchfill_defects(pic, 3, 3, mask));
  EXPECT_EQ(pic[12], 16);
  EXPECT_EQ(pic[13], 1);
  EXPECT_EQ(pic[14], 255);
}

TEST(PatchFill, CopiedTextureIsFoundAndRestoredExactly) {
  // A 24 × 24 block of grainy film is copied elsewhere, within the reach of
  // a speck's search; a speck inside the copy has a perfect, unique source
  // at the original, and with a zero border difference the correction adds
  // nothing.
  const size_t w = 160, h = 120;
  auto pic = film_picture<uint8_t>(w, h, 3, 255.0f, 11);
  for (size_t y = 0; y < 24; ++y) {
    std::copy_n(pic.begin() + static_cast<ptrdiff_t>(((30 + y) * w + 40) * 3), 24 * 3,
                pic.begin() + static_cast<ptrdiff_t>(((54 + y) * w + 60) * 3));
  }
  const auto clean = pic;
  std::vector<uint8_t> mask(w * h, 0);
  mark_disc(mask, w, h, 72.0f, 66.0f, 3.0f);
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) std::fill_n(pic.begin() + static_cast<ptrdiff_t>(i * 3), 3, uint8_t{255});
  }
  ASSERT_TRUE(patchfill_defects(pic, w, h, mask));
  EXPECT_EQ(pic, clean);
}

FillWindow uniform_window(size_t w, size_t h) {
  return {0, 0, w, h, 1, std::vector<float>(w * h, 100.0f), std::vector<uint8_t>(w * h, 0)};
}

FillTile tile_at(const FillWindow& win, size_t x, size_t y) {
  return {{y * win.width + x}, x > 6 ? x - 6 : 0, y > 6 ? y - 6 : 0, std::min(x + 7, win.width), std::min(y + 7, win.height)};
}

TEST(PatchFill, EqualCostsGoToTheHighestThenLeftmostShift) {
  struct Case {
    size_t x, y;
    PatchOffset expected;
  };
  // Mid-window: every shift costs 0, so the one furthest up, then left: the
  // tile's box is 13 pixels across, so 21 each way. Top-left corner: only
  // dx, dy >= 0 exist and (0, 0) is never valid. Top-right corner: a box of
  // 7 reaches 15 to the left.
  for (const Case c : {Case{50, 50, {-21, -21}}, Case{0, 0, {1, 0}}, Case{99, 0, {-15, 0}}}) {
    FillWindow win = uniform_window(100, 100);
    win.mask[c.y * 100 + c.x] = 1;
    const FillTile tile = tile_at(win, c.x, c.y);
    const ContextBand band = tile_context_band(tile, win);
    EXPECT_EQ(search_patch_offset(win, tile, band.clean), c.expected) << c.x << "," << c.y;
  }
}

TEST(PatchFill, SearchReachesEightPastTheBoxsNarrowSideAtMost64) {
  // On a uniform window every clean shift costs 0, so the search ends at the
  // furthest it looks up and left: the box's narrow side plus 8.
  struct Case {
    size_t tile_w, tile_h;
    int64_t reach;
  };
  for (const Case c : {Case{1, 1, 21}, Case{20, 3, 23}, Case{3, 20, 23}, Case{40, 40, 60}, Case{60, 50, 64}}) {
    FillWindow win = uniform_window(240, 240);
    FillTile tile{{}, 100 - 6, 100 - 6, 100 + c.tile_w + 6, 100 + c.tile_h + 6};
    for (size_t y = 100; y < 100 + c.tile_h; ++y) {
      for (size_t x = 100; x < 100 + c.tile_w; ++x) {
        tile.cells.push_back(y * win.width + x);
        win.mask[y * win.width + x] = 1;
      }
    }
    const ContextBand band = tile_context_band(tile, win);
    EXPECT_EQ(search_patch_offset(win, tile, band.clean), (PatchOffset{-c.reach, -c.reach}))
        << c.tile_w << " x " << c.tile_h;
  }
}

TEST(PatchFill, SearchFindsTheCheapestShiftOfItsDefinition) {
  // Windows of every channel count, tiles of several shapes, other defects
  // scattered around; the pruned, lane-wise search must pick what the plain
  // definition picks. In the structureless windows a copy of the tile's
  // surroundings, 40 levels brighter, is planted: its cost is a quarter of
  // its squared error, so it wins although its squared error is large.
  std::mt19937 rng(17);
  struct Case {
    size_t channels, tile_w, tile_h;
    bool planted;
  };
  for (const Case c : {Case{1, 1, 1, false}, Case{2, 5, 3, false}, Case{3, 7, 7, false}, Case{3, 2, 9, false},
                       Case{4, 11, 4, false}, Case{1, 3, 3, true}, Case{3, 1, 1, true}, Case{3, 8, 5, true},
                       Case{4, 4, 6, true}}) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, tile " << c.tile_w << " x " << c.tile_h
                                      << (c.planted ? ", planted copy" : ""));
    const size_t w = 97, h = 83, ch_n = c.channels;
    FillWindow win{0, 0, w, h, ch_n, std::vector<float>(w * h * ch_n), std::vector<uint8_t>(w * h, 0)};
    std::uniform_int_distribution<int> grain(-12, 12), field(0, 200);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        for (size_t ch = 0; ch < ch_n; ++ch) {
          win.samples[(y * w + x) * ch_n + ch] =
              c.planted ? static_cast<float>(field(rng))
                        : static_cast<float>(120 + 60 * std::sin(0.3 * x + 0.2 * y + ch) + grain(rng));
        }
      }
    }
    const size_t tx = 40, ty = 35;
    FillTile tile{{}, tx - 6, ty - 6, tx + c.tile_w + 6, ty + c.tile_h + 6};
    const PatchOffset planted{-21, 17};  // within the reach of the smallest tile's box
    if (c.planted) {
      // Also a noisy copy higher up, searched first on one thread: its cost
      // lies between the brightened copy's cost and its squared error, so a
      // bound that ignored the brightness term would drop the winner.
      std::uniform_int_distribution<int> noise(-49, 49);
      for (size_t y = tile.y0; y < tile.y1; ++y) {
        for (size_t x = tile.x0; x < tile.x1; ++x) {
          const size_t brighter = (y + 17) * w + x - 21, noisy = (y - 20) * w + x + 20;
          for (size_t ch = 0; ch < ch_n; ++ch) {
            const float v = win.samples[(y * w + x) * ch_n + ch];
            win.samples[brighter * ch_n + ch] = v - 40.0f;
            win.samples[noisy * ch_n + ch] = v + static_cast<float>(noise(rng));
          }
        }
      }
    } else {
      for (int k = 0; k < 25; ++k) win.mask[rng() % win.mask.size()] = 1;
    }
    for (size_t y = ty; y < ty + c.tile_h; ++y) {
      for (size_t x = tx; x < tx + c.tile_w; ++x) {
        tile.cells.push_back(y * w + x);
        win.mask[y * w + x] = 1;
      }
    }
    const ContextBand band = tile_context_band(tile, win);
    ASSERT_GT(band.clean.size(), 5u);
    const auto expected = reference_search(win, tile, band.clean);
    ASSERT_TRUE(expected.has_value());
    if (c.planted) {
      ASSERT_EQ(*expected, planted);
    }
    for (size_t threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      EXPECT_EQ(search_patch_offset(win, tile, band.clean), expected) << threads << " threads";
    }
  }
}

TEST(PatchFill, ContextBandIsTheSquareAroundTheTileMinusMaskedPixels) {
  FillWindow win = uniform_window(40, 40);
  win.mask[20 * 40 + 20] = 1;
  win.mask[15 * 40 + 15] = 1;  // inside the band: counted, not clean
  win.mask[30 * 40 + 30] = 1;  // outside the band
  const ContextBand band = tile_context_band(tile_at(win, 20, 20), win);
  EXPECT_EQ(band.total, 13u * 13u - 1u);
  EXPECT_EQ(band.clean.size(), 13u * 13u - 2u);
  EXPECT_TRUE(std::is_sorted(band.clean.begin(), band.clean.end()));
}

TEST(PatchFill, LargeRegionsAreCutIntoTilesOf24) {
  struct Case {
    size_t w, h, tiles;
  };
  for (const Case c : {Case{33, 1, 2}, Case{32, 32, 1}, Case{49, 25, 6}, Case{72, 1, 3}}) {
    const size_t pw = 200, ph = 100;
    std::vector<uint8_t> mask(pw * ph, 0);
    for (size_t y = 0; y < c.h; ++y) {
      for (size_t x = 0; x < c.w; ++x) mask[(10 + y) * pw + 10 + x] = 1;
    }
    const auto regions = find_mask_regions(mask, pw, ph);
    ASSERT_EQ(regions.size(), 1u);
    FillWindow win{0, 0, pw, ph, 1, {}, {}};
    const auto tiles = region_tiles(regions[0], pw, win);
    EXPECT_EQ(tiles.size(), c.tiles) << c.w << " x " << c.h;
    size_t cells = 0;
    for (const FillTile& t : tiles) cells += t.cells.size();
    EXPECT_EQ(cells, c.w * c.h);
  }
}

TEST(PatchFill, RegionsAreEightConnected) {
  // Two pixels touching at a corner are one region; a gap of one pixel parts two.
  const size_t w = 6, h = 3;
  const std::vector<uint8_t> mask = {1, 0, 0, 0, 1, 0,  //
                                     0, 1, 0, 0, 0, 0,  //
                                     0, 0, 0, 0, 1, 1};
  const auto regions = find_mask_regions(mask, w, h);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].cells.size(), 2u);
  EXPECT_EQ((std::array{regions[0].x0, regions[0].y0, regions[0].x1, regions[0].y1}), (std::array<size_t, 4>{0, 0, 2, 2}));
  EXPECT_EQ(regions[1].cells, (std::vector<size_t>{4}));
  EXPECT_EQ(regions[2].cells.size(), 2u);
}

// The regions as a flood fill of the whole mask in scan order finds them:
// a stack, pixels appended as they are popped, neighbours pushed row by
// row, left to right.
std::vector<std::vector<size_t>> reference_regions(const std::vector<uint8_t>& mask, size_t w, size_t h) {
  std::vector<bool> visited(w * h, false);
  std::vector<std::vector<size_t>> out;
  for (size_t start = 0; start < w * h; ++start) {
    if (mask[start] == 0 || visited[start]) continue;
    std::vector<size_t> cells, todo{start};
    visited[start] = true;
    while (!todo.empty()) {
      const size_t i = todo.back();
      todo.pop_back();
      cells.push_back(i);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const auto x = static_cast<int64_t>(i % w) + dx, y = static_cast<int64_t>(i / w) + dy;
          if (x < 0 || y < 0 || x >= static_cast<int64_t>(w) || y >= static_cast<int64_t>(h)) continue;
          const auto n = static_cast<size_t>(y) * w + static_cast<size_t>(x);
          if (mask[n] == 0 || visited[n]) continue;
          visited[n] = true;
          todo.push_back(n);
        }
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

TEST(PatchFill, RegionsAreThoseOfAPlainFloodFillInScanOrder) {
  // Widths that are and are not multiples of 8, set pixels in the first and
  // last bytes and next to long clear stretches; sparse masks of specks and
  // dense ones whose regions wind, branch and wrap round each other.
  std::mt19937 rng(23);
  for (const unsigned one_in : {40u, 3u, 2u}) {
    for (const auto& [w, h] : {std::pair<size_t, size_t>{37, 23}, {64, 16}, {9, 50}, {203, 7}}) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h << ", one pixel in " << one_in);
      std::vector<uint8_t> mask(w * h, 0);
      for (size_t i = 0; i < mask.size(); ++i) {
        mask[i] = rng() % one_in == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
      }
      mask.front() = 7;
      mask.back() = 255;
      const auto regions = find_mask_regions(mask, w, h);
      const auto expected = reference_regions(mask, w, h);
      ASSERT_EQ(regions.size(), expected.size());
      for (size_t r = 0; r < regions.size(); ++r) {
        EXPECT_EQ(regions[r].cells, expected[r]) << "region " << r;
        size_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (size_t i : expected[r]) {
          x0 = std::min(x0, i % w), y0 = std::min(y0, i / w), x1 = std::max(x1, i % w + 1), y1 = std::max(y1, i / w + 1);
        }
        EXPECT_EQ((std::array{regions[r].x0, regions[r].y0, regions[r].x1, regions[r].y1}),
                  (std::array{x0, y0, x1, y1}));
      }
    }
  }
}

TEST(PatchFill, OutputDoesNotDependOnTheNumberOfThreads) {
  const size_t w = 300, h = 200;
  const auto picture = film_picture<uint16_t>(w, h, 3, 65535.0f, 3);
  std::vector<uint8_t> mask(w * h, 0);
  for (int k = 0; k < 12; ++k) mark_disc(mask, w, h, 20.0f + 23.0f * k, 30.0f + 11.0f * (k % 5), 2.0f + k % 4);
  for (size_t x = 40; x < 260; ++x) mask[(150 + x / 40) * w + x] = 1;  // a stepped scratch

  std::vector<std::vector<uint16_t>> results;
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    auto pic = picture;
    ASSERT_TRUE(patchfill_defects(pic, w, h, 3, mask));
    results.push_back(std::move(pic));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0], picture);
}

// The fill as its steps describe it, one region after another in list
// order, one tile after another, every search on the calling thread's pool,
// each region's whole window copied.
template <class T>
std::vector<T> fill_one_region_after_another(std::vector<T> pic, size_t w, size_t h, size_t channels,
                                             const std::vector<uint8_t>& mask) {
  const auto top = static_cast<float>(std::numeric_limits<T>::max());
  std::vector<uint8_t> working(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) working[i] = mask[i] != 0 ? 1 : 0;
  for (const MaskRegion& region : find_mask_regions(working, w, h)) {
    FillWindow win;
    win.x0 = region.x0 > 71 ? region.x0 - 71 : 0;
    win.y0 = region.y0 > 71 ? region.y0 - 71 : 0;
    win.width = std::min(region.x1 + 71, w) - win.x0;
    win.height = std::min(region.y1 + 71, h) - win.y0;
    win.channels = channels;
    for (size_t y = 0; y < win.height; ++y) {
      for (size_t x = 0; x < win.width; ++x) {
        const size_t at = (win.y0 + y) * w + win.x0 + x;
        win.mask.push_back(working[at]);
        for (size_t c = 0; c < channels; ++c) win.samples.push_back(static_cast<float>(pic[at * channels + c]));
      }
    }
    std::vector<FillTile> tiles = region_tiles(region, w, win);
    while (!tiles.empty()) {
      size_t pick = 0;
      float best = -1.0f;
      std::vector<ContextBand> bands;
      for (size_t i = 0; i < tiles.size(); ++i) {
        bands.push_back(tile_context_band(tiles[i], win));
        const float score = static_cast<float>(bands[i].clean.size()) /
                            static_cast<float>(std::max<size_t>(bands[i].total, 1));
        if (score > best) {
          best = score;
          pick = i;
        }
      }
      std::optional<PatchOffset> offset;
      if (bands[pick].clean.size() > 5) offset = search_patch_offset(win, tiles[pick], bands[pick].clean);
      solve_tile_fill(win, tiles[pick], offset);
      for (size_t idx : tiles[pick].cells) win.mask[idx] = 0;
      tiles.erase(tiles.begin() + static_cast<ptrdiff_t>(pick));
    }
    for (size_t cell : region.cells) {
      const size_t x = cell % w - win.x0, y = cell / w - win.y0;
      for (size_t c = 0; c < channels; ++c) {
        const float v = win.samples[(y * win.width + x) * channels + c];
        pic[cell * channels + c] = static_cast<T>(std::clamp(std::round(v), 0.0f, top));
      }
      working[cell] = 0;
    }
  }
  return pic;
}

TEST(PatchFill, RegionsFilledSideBySideGiveTheResultOfOneAfterAnother) {
  struct Case {
    const char* name;
    size_t w, h;
    std::function<void(std::vector<uint8_t>&, size_t, size_t)> mark;
    bool bright;  // the defects' own pixels white, as the dust and scratches of a negative scan
  };
  const Case cases[] = {
      // Dust close enough that most regions lie in each other's windows, a
      // scratch cut into tiles, and specks far apart that can go side by side.
      {"crowded dust, a stepped scratch, far specks", 420, 260,
       [](std::vector<uint8_t>& mask, size_t w, size_t h) {
         std::mt19937 rng(4);
         std::uniform_real_distribution<float> x_at(4.0f, 140.0f), y_at(4.0f, 120.0f), r_at(0.6f, 4.0f);
         for (int k = 0; k < 40; ++k) mark_disc(mask, w, h, x_at(rng), y_at(rng), r_at(rng));
         for (int k = 0; k < 6; ++k) mark_disc(mask, w, h, 200.0f + 40.0f * k, 200.0f + 9.0f * (k % 3), 2.0f);
         for (size_t x = 160; x < 230; ++x) mask[(60 + x / 30) * w + x] = 255;
       },
       false},
      // As a scanned frame has them: two long, thin, wandering scratches,
      // one crossing the other, among specks of many sizes, some on them.
      {"long scratches among specks", 900, 300,
       [](std::vector<uint8_t>& mask, size_t w, size_t h) {
         mark_scratch(mask, w, h, 30, 870, 80.0f, 0.12f, 6.0f, 3.0f);
         mark_scratch(mask, w, h, 100, 800, 250.0f, -0.2f, 4.0f, 2.0f);
         std::mt19937 rng(12);
         std::uniform_real_distribution<float> x_at(5.0f, 895.0f), y_at(5.0f, 295.0f), r_at(0.6f, 9.0f);
         for (int k = 0; k < 30; ++k) mark_disc(mask, w, h, x_at(rng), y_at(rng), r_at(rng));
       },
       true},
  };
  // The fill copies into a window only the part its searches read, and
  // takes the solve's largest sample from the picture: a 16-bit picture
  // whose channels lie far apart, with one sample in ten at full scale (the
  // largest sample then depends on the place and channel it is read at),
  // shows whether those are the window's.
  const auto spread_channels = [](std::vector<uint16_t>& picture) {
    for (size_t i = 0; i < picture.size(); ++i) {
      picture[i] = i % 10 == 7 ? uint16_t{65535} : static_cast<uint16_t>(picture[i] / (1 + 40 * (i % 3)));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> mask(c.w * c.h, 0);
    c.mark(mask, c.w, c.h);
    auto picture = film_picture<uint8_t>(c.w, c.h, 3, 255.0f, 11, 0.01f);
    auto wide = film_picture<uint16_t>(c.w, c.h, 4, 65535.0f, 11, 0.01f);
    spread_channels(wide);
    for (size_t i = 0; i < mask.size() && c.bright; ++i) {
      if (mask[i] != 0) std::fill_n(picture.begin() + static_cast<ptrdiff_t>(i * 3), 3, uint8_t{255});
    }
    const auto expected = fill_one_region_after_another(picture, c.w, c.h, 3, mask);
    const auto expected_wide = fill_one_region_after_another(wide, c.w, c.h, 4, mask);
    ASSERT_NE(expected, picture);
    ASSERT_NE(expected_wide, wide);
    for (size_t threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      auto pic = picture;
      ASSERT_TRUE(patchfill_defects(pic, c.w, c.h, mask));
      EXPECT_EQ(pic, expected) << threads << " threads, 8-bit";
      auto pic_wide = wide;
      ASSERT_TRUE(patchfill_defects(pic_wide, c.w, c.h, 4, mask));
      EXPECT_EQ(pic_wide, expected_wide) << threads << " threads, 16-bit";
    }
  }
}

TEST(PatchFill, AScratchFilledBrighterThanAllAroundGivesTheResultOfOneTileAfterAnother) {
  // Far-apart tiles of a scratch are filled side by side, each taking the
  // solve's largest sample as it is before any tile is filled. Here a part
  // of the scratch runs through a bright patch whose pixels all avoid the
  // places the largest sample is read at, while the scratch's own pixels
  // there do not: once filled, they hold a sample larger than all the
  // others, which changes the largest sample for every later tile.
  const size_t w = 400, h = 60;
  auto picture = film_picture<uint16_t>(w, h, 1, 2000.0f, 5, 0.02f);
  std::vector<uint8_t> mask(w * h, 0);
  for (size_t x = 20; x < 380; ++x) {
    for (size_t y = 30; y < 32; ++y) mask[y * w + x] = 255;
  }
  // The window is the whole picture (the scratch's box widened by 71,
  // clamped), so the largest sample is read at every 97th pixel.
  size_t bright_cells = 0;
  for (size_t y = 18; y < 44; ++y) {
    for (size_t x = 30; x < 140; ++x) {
      const size_t i = y * w + x;
      if (i % 97 == 0) {
        bright_cells += mask[i] != 0 ? 1 : 0;
        continue;
      }
      picture[i] = 60000;
    }
  }
  ASSERT_GT(bright_cells, 0u);
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) picture[i] = 0;
  }
  const auto expected = fill_one_region_after_another(picture, w, h, 1, mask);
  uint16_t largest_unmasked = 0, largest_filled = 0;
  for (size_t i = 0; i < mask.size(); i += 97) {
    (mask[i] != 0 ? largest_filled : largest_unmasked) = std::max(mask[i] != 0 ? largest_filled : largest_unmasked,
                                                                   mask[i] != 0 ? expected[i] : picture[i]);
  }
  ASSERT_GT(largest_filled, largest_unmasked);
  for (size_t threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto pic = picture;
    ASSERT_TRUE(patchfill_defects(pic, w, h, 1, mask));
    EXPECT_EQ(pic, expected) << threads << " threads";
  }
}

TEST(PatchFill, SizesThatDoNotFitChangeNothing) {
  const size_t w = 8, h = 6;
  const std::vector<uint8_t> mask(w * h, 1);
  struct Case {
    const char* name;
    size_t samples, width, height, channels, mask_bytes;
  };
  for (const Case c : {Case{"five channels", w * h * 5, w, h, 5, w * h},
                       Case{"no channels", 0, w, h, 0, w * h},
                       Case{"picture one sample short", w * h * 3 - 1, w, h, 3, w * h},
                       Case{"mask one byte short", w * h * 3, w, h, 3, w * h - 1},
                       Case{"no width", 0, 0, h, 3, 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> pic(c.samples, 1234);
    ostrel::testing::LogCapture log;
    EXPECT_FALSE(patchfill_defects(pic, c.width, c.height, c.channels, std::span(mask).first(c.mask_bytes)));
    EXPECT_TRUE(std::all_of(pic.begin(), pic.end(), [](uint16_t v) { return v == 1234; }));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, log::Level::warn);
  }
  std::vector<uint8_t> rgb(w * h * 3 + 3, 9);
  EXPECT_FALSE(patchfill_defects(rgb, w, h, mask));
  EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v == 9; }));

  // The fill into a copy checks the copy's length too.
  const std::vector<uint8_t> source(w * h * 3, 9);
  for (const size_t copy_bytes : {w * h * 3 - 1, w * h * 3 + 1}) {
    std::vector<uint8_t> copy(copy_bytes, 5);
    ostrel::testing::LogCapture log;
    EXPECT_FALSE(patchfill_copy(source, copy, w, h, mask, [](size_t) { return true; }).has_value());
    EXPECT_TRUE(std::all_of(copy.begin(), copy.end(), [](uint8_t v) { return v == 5; }));
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

TEST(PatchFill, FillingACopyLeavesThePictureAndFillsLikeInPlaceWhenAskedTo) {
  // The copy is made either way; it is filled only when the count of marked
  // pixels passes the caller's test.
  const size_t w = 160, h = 120;
  const auto picture = film_picture<uint8_t>(w, h, 3, 255.0f, 5, 0.01f);
  const auto mask = mixed_mask(w, h);
  const auto marked = static_cast<size_t>(std::count_if(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; }));
  auto in_place = picture;
  ASSERT_TRUE(patchfill_defects(in_place, w, h, mask));
  ASSERT_NE(in_place, picture);
  for (const bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "filled" : "not filled");
    std::vector<uint8_t> copy(picture.size(), 0);
    size_t asked = 0;
    const auto counted = patchfill_copy(picture, copy, w, h, mask, [&](size_t n) {
      asked = n;
      return fill;
    });
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, marked);
    EXPECT_EQ(asked, marked);
    EXPECT_EQ(copy, fill ? in_place : picture);
  }
}

}  // namespace
}  // namespace ostrel::defects
