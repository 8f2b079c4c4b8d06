// A frame's defect counts, infrared verdict and combined mask, read from
// heat maps written here: frame 1 lies over scan columns 150..950, map
// columns 75..475 of maps at half resolution, 20 cells high.
#include "gui/roll/frame_defects.h"
#include "base/file_io.h"
#include "defect_roll.h"
#include "gui/frame_view/grid_overlays.h"
#include "records/binary_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::DefectRoll;
using testing::frame1_first_cell;
using testing::Map;
using testing::scan_height;
using testing::scan_width;

Map block(uint32_t column, uint32_t row) {
  Map m;
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t r = 0; r < 2; ++r) m.in_frame(column + c, row + r, 255);
  return m;
}

TEST(FrameDefects, CountsFollowTheComponentRule) {
  struct Case {
    const char* what;
    Map map;
    uint8_t preset;
    uint64_t count;
  };
  Map corners = block(10, 4);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t r = 0; r < 2; ++r) corners.in_frame(12 + c, 6 + r, 255);  // touches (11, 5) at a corner
  const Case cases[] = {
      {"a 2 by 2 block", block(10, 4), 1, 1},
      {"3 strong cells in an L", Map().in_frame(10, 4, 255).in_frame(11, 4, 255).in_frame(10, 5, 255), 1, 0},
      {"two blocks touching at a corner", corners, 1, 2},
      // At "Aggressive" (0.2, 0.5) a cell of 51 is exactly the candidate
      // threshold and completes the fourth cell; 50 does not.
      {"a fourth cell at the threshold",
       Map().in_frame(10, 4, 255).in_frame(11, 4, 255).in_frame(10, 5, 255).in_frame(11, 5, 51), 2, 1},
      {"a fourth cell under the threshold",
       Map().in_frame(10, 4, 255).in_frame(11, 4, 255).in_frame(10, 5, 255).in_frame(11, 5, 50), 2, 0},
      {"a block outside the frame", Map().set(20, 4, 255).set(21, 4, 255).set(20, 5, 255).set(21, 5, 255), 1, 0},
  };
  for (const Case& c : cases) {
    DefectRoll r;
    r.use(0, c.map);
    r.preset(1, 0, c.preset);
    EXPECT_EQ(frame_defect_count(r.roll, 1, 0), c.count) << c.what;
    const auto masks = frame_defect_masks(r.roll, 1);
    EXPECT_EQ(masks.has_value(), c.count > 0) << c.what;
  }
}

TEST(FrameDefects, TheInfraredMapIsRefusedOverMoreThanATenthOfDenseCells) {
  // Frame 1's window is 400 map columns of 20 cells: 800 dense cells are a
  // tenth exactly. The four cells of a defect count among them.
  for (const uint32_t dense : {800u, 801u}) {
    DefectRoll r;
    Map ir = block(200, 8);
    for (uint32_t i = 0; i + 4 < dense; ++i) ir.in_frame(i / 20, i % 20, 64);
    r.use(2, ir);
    r.roll.defect_options[1] = default_defect_options;
    const bool refused = dense > 800;
    EXPECT_EQ(frame_infrared_refused(r.roll, 1), refused) << dense;
    EXPECT_EQ(frame_defect_count(r.roll, 1, 2).has_value(), !refused) << dense;
    EXPECT_EQ(frame_defect_masks(r.roll, 1).has_value(), !refused) << dense;
    EXPECT_FALSE(frame_infrared_refused(r.roll, 2)) << "frame 2 has no dense cells";
    EXPECT_FALSE(frame_infrared_refused(r.roll, 9)) << "a frame not listed";
    EXPECT_FALSE(r.roll.infrared_refused.contains(9)) << "and not cached";
  }
}

TEST(FrameDefects, CombinedMasksAlignTopLeftAtTheLargerSize) {
  DefectRoll r;
  r.use(0, block(0, 0));
  // The infrared map is finer: a quarter of the scan's resolution across,
  // the whole height, so its window is 200 by 40 against dust's 400 by 20.
  Map ir;
  ir.header = {scan_width / 4, scan_height, scan_width, scan_height};
  ir.cells.assign(size_t{scan_width / 4} * scan_height, 0);
  const uint32_t first = 150 / 4;
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t row = 30; row < 34; ++row) ir.set(first + 5 + c, row, 255);
  r.use(2, ir);
  const auto masks = frame_defect_masks(r.roll, 1);
  ASSERT_TRUE(masks.has_value());
  EXPECT_EQ(masks->width, 400u);
  EXPECT_EQ(masks->height, 40u);
  std::vector<std::pair<uint64_t, uint64_t>> set;
  for (uint64_t y = 0; y < masks->height; ++y)
    for (uint64_t x = 0; x < masks->width; ++x)
      if (masks->mask[y * masks->width + x] != 0) set.emplace_back(x, y);
  std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (uint64_t y = 30; y < 34; ++y)
    for (uint64_t x = 5; x < 9; ++x) expected.emplace_back(x, y);
  std::sort(expected.begin(), expected.end(),
            [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
  EXPECT_EQ(set, expected);

  // Repair switched off for every kind: no mask, but still a count.
  DefectOptions off = frame_defect_options(r.roll, 1);
  for (DefectOption& o : off) o.remove = 0;
  r.roll.defect_options[1] = off;
  EXPECT_FALSE(frame_defect_masks(r.roll, 1).has_value());
  EXPECT_EQ(frame_defect_count(r.roll, 1, 0), 1u);
  // Every preset "Off": neither.
  DefectOptions none = default_defect_options;
  for (DefectOption& o : none) o.preset = 3;
  r.roll.defect_options[1] = none;
  EXPECT_FALSE(frame_defect_masks(r.roll, 1).has_value());
  EXPECT_FALSE(frame_defect_count(r.roll, 1, 0).has_value());
  // A code past the table acts as "Moderate": the same mask and count.
  DefectOptions moderate = default_defect_options;
  for (DefectOption& o : moderate) o.preset = 1;
  r.roll.defect_options[1] = moderate;
  const auto at_moderate = frame_defect_masks(r.roll, 1);
  const auto counted = frame_defect_count(r.roll, 1, 0);
  ASSERT_TRUE(at_moderate.has_value());
  for (const uint8_t preset : {uint8_t{4}, uint8_t{255}}) {
    DefectOptions past = default_defect_options;
    for (DefectOption& o : past) o.preset = preset;
    r.roll.defect_options[1] = past;
    const auto masks = frame_defect_masks(r.roll, 1);
    ASSERT_TRUE(masks.has_value()) << int(preset);
    EXPECT_EQ(masks->mask, at_moderate->mask) << int(preset);
    EXPECT_EQ(frame_defect_count(r.roll, 1, 0), counted) << int(preset);
  }
}

TEST(FrameDefects, CountsAreCachedAtTheirPresetAndCountedAgainForAnother) {
  DefectRoll r;
  r.use(0, block(10, 4));
  r.preset(1, 0, 1);
  ASSERT_EQ(frame_defect_count(r.roll, 1, 0), 1u);
  // A second block is written into the open file behind the reader's back:
  // a cached count does not see it, a count at another preset does.
  const std::filesystem::path path = r.folder / "heatmap_dust.raw";
  {
    const uint8_t strong = 255;
    UniqueFd rw(::open(path.c_str(), O_WRONLY));
    ASSERT_GE(rw.get(), 0);
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t row = 0; row < 2; ++row) {
        const uint64_t at = records::HEATMAP_HEADER_BYTES + uint64_t{frame1_first_cell + 100 + c} * 20 + 12 + row;
        ASSERT_EQ(::pwrite(rw.get(), &strong, 1, static_cast<off_t>(at)), 1);
      }
  }
  EXPECT_EQ(frame_defect_count(r.roll, 1, 0), 1u) << "the same preset comes from the cache";
  r.preset(1, 0, 0);
  EXPECT_EQ(frame_defect_count(r.roll, 1, 0), 2u) << "another preset counts again";
  // Reopening the maps empties the caches.
  r.roll.defect_counts[1][0] = DefectCount{true, 0, 99};
  r.roll.heat_maps_open = false;
  open_heat_maps(r.roll, true);
  EXPECT_EQ(frame_defect_count(r.roll, 1, 0), 2u);
}

TEST(FrameDefects, AFrameNearTheRollsStartIsReadFromColumnZero) {
  DefectRoll r;
  r.roll.frames[0].center_x = 100.0f;  // its window would start at -300
  const auto columns = frame_defect_columns(r.roll, 1);
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(*columns, (std::pair<uint64_t, uint64_t>{0, 500}));
  EXPECT_FALSE(frame_defect_columns(r.roll, 7).has_value());
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

// The maps the quick forms are checked against the plain ones on: single
// specks (one at the window's edge), noise, and a window dense enough for the
// infrared map to be refused.
struct FormMaps {
  Map specks = block(0, 0);
  Map noise;
  Map dense = block(100, 4);
  explicit FormMaps(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t& c : noise.cells) c = static_cast<uint8_t>(rng() % 256);
    for (const auto& [c, r] : {std::pair<uint32_t, uint32_t>{199, 9}, {398, 18}, {57, 3}}) {
      const Map more = block(c, r);
      for (size_t i = 0; i < more.cells.size(); ++i) specks.cells[i] = std::max(specks.cells[i], more.cells[i]);
    }
    for (uint32_t i = 0; i < 1200; ++i) dense.in_frame(i / 20, i % 20, 90);
  }
};

TEST(FrameDefects, ThumbnailMasksMatchTheStepByStepForm) {
  // Thumbnails finer and coarser than the window (400 × 20 cells), and of
  // uneven scale.
  const FormMaps maps(17);
  const Map& specks = maps.specks;
  const Map& noise = maps.noise;
  const Map& dense = maps.dense;
  struct Case {
    const char* what;
    size_t kind;
    const Map* map;
  };
  const Case cases[] = {{"specks", 0, &specks}, {"noise", 1, &noise}, {"refused infrared", 2, &dense},
                        {"infrared specks", 2, &specks}};
  struct Size {
    size_t w, h;
  };
  for (const Case& c : cases) {
    DefectRoll r;
    r.use(c.kind, *c.map);
    const defects::HeatmapReader& reader = *r.roll.heat_maps[c.kind];
    for (uint32_t frame = 1; frame <= 3; ++frame) {
      const auto columns = frame_defect_columns(r.roll, frame);
      ASSERT_TRUE(columns);
      for (uint8_t preset = 0; preset < 3; ++preset) {
        const auto params = defect_mask_params(reader, c.kind, preset);
        ASSERT_TRUE(params);
        for (const Size s : {Size{200, 10}, Size{400, 20}, Size{800, 40}, Size{33, 7}, Size{1, 1}}) {
          SCOPED_TRACE(::testing::Message() << c.what << ", frame " << frame << ", preset " << int(preset) << ", "
                                            << s.w << " x " << s.h);
          const auto fast = thumbnail_defect_mask(reader, *columns, *params, s.w, s.h);
          const auto by_steps = thumbnail_defect_mask_by_steps(reader, *columns, *params, s.w, s.h);
          ASSERT_EQ(fast.has_value(), by_steps.has_value());
          if (fast) EXPECT_TRUE(*fast == *by_steps);
        }
      }
    }
  }
}

// The export and the heal jobs take a frame's whole mask: the quick form must
// give the step-by-step form's bytes, kind by kind and in their union.
TEST(FrameDefects, FrameMasksMatchTheStepByStepForm) {
  const FormMaps maps(29);
  const Map& specks = maps.specks;
  const Map& noise = maps.noise;
  const Map& dense = maps.dense;
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, const Map*>> maps;
  };
  const Case cases[] = {{"dust specks", {{0, &specks}}},
                        {"scratch noise", {{1, &noise}}},
                        {"refused infrared", {{2, &dense}}},
                        {"all three kinds", {{0, &specks}, {1, &noise}, {2, &specks}}}};
  for (const Case& c : cases) {
    DefectRoll r;
    for (const auto& [kind, map] : c.maps) r.use(kind, *map);
    for (uint32_t frame = 1; frame <= 3; ++frame) {
      for (uint8_t preset = 0; preset < 3; ++preset) {
        SCOPED_TRACE(::testing::Message() << c.what << ", frame " << frame << ", preset " << int(preset));
        DefectOptions options = default_defect_options;
        for (DefectOption& o : options) {
          o.remove = 1;
          o.preset = preset;
        }
        r.roll.defect_options[frame] = options;
        const auto fast = frame_defect_masks(r.roll, frame);
        const auto by_steps = frame_defect_masks_by_steps(r.roll, frame);
        ASSERT_EQ(fast.has_value(), by_steps.has_value());
        if (!fast) continue;
        EXPECT_EQ(fast->width, by_steps->width);
        EXPECT_EQ(fast->height, by_steps->height);
        EXPECT_TRUE(fast->mask == by_steps->mask);
      }
    }
  }
}

TEST(FrameDefects, ASpeckKeepsACellOnAThumbnailEightTimesCoarser) {
  DefectRoll r;
  r.use(0, block(203, 11));
  const auto columns = frame_defect_columns(r.roll, 1);
  const auto params = defect_mask_params(*r.roll.heat_maps[0], 0, 2);
  ASSERT_TRUE(columns && params);
  // 400 × 20 cells onto 50 × 2: the 2 × 2 speck falls in cell (25, 1).
  const auto mask = thumbnail_defect_mask(*r.roll.heat_maps[0], *columns, *params, 50, 2);
  ASSERT_TRUE(mask);
  std::vector<uint8_t> expected(100, 0);
  expected[1 * 50 + 25] = 255;
  EXPECT_EQ(*mask, expected);
}

}  // namespace
}  // namespace ostrel::gui
