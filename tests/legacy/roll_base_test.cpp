// The film base measured between the frames of the test roll, and the
// rules that decide which gaps count.
#include "legacy/roll_base.h"

#include "pipeline/scan_file/scan_file.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace ostrel::legacy {
namespace {

// Measures the film base of one test roll that is built once and shared by the suite's tests
// through a static pointer. Each test opens the scan file anew, derives frame spans from the roll,
// changes the spans or the opened layout, and passes them to the measurement, then checks how many
// gaps counted and what base they gave. The tests outside the fixture need no roll: they feed
// hand-made colours and cells to the rules for a single gap.
class RollBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = ostrel::testing::make_test_roll({});
    ASSERT_TRUE(made.ok()) << made.error().message;
    // The pointer is set only after the assert has passed, so it stays null if the roll could not
    // be made.
    roll_ = new ostrel::testing::TestRoll(std::move(made).value());
  }
  static void TearDownTestSuite() {
    delete roll_;
    roll_ = nullptr;
  }

  static pipeline::ScanFile open() {
    auto scan = pipeline::open_scan_file(roll_->folder / "image.tiff");
    // An EXPECT is used because the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(scan.ok()) << scan.error().message;
    return std::move(scan).value();
  }

  static std::vector<FrameSpan> spans() {
    std::vector<FrameSpan> out;
    // The number is taken from the list's size before the push, so the frames count from 1.
    for (const auto& f : roll_->frames)
      out.push_back({(f.x_start + f.x_end) / 2.0f, f.x_start, f.x_end, static_cast<uint32_t>(out.size() + 1), false});
    return out;
  }

  // An empty result means that no gap counted. A failed measurement also returns empty, but is
  // recorded as a test failure first. The default widest gap sets no limit.
  static std::optional<RollBase> measure(const pipeline::ScanFile& scan, const std::vector<FrameSpan>& frames,
                                         uint32_t widest_gap = std::numeric_limits<uint32_t>::max()) {
    auto base = measure_roll_base(scan, frames, roll_->width, widest_gap);
    EXPECT_TRUE(base.ok()) << base.error().message;
    return base.ok() ? *base : std::nullopt;
  }

  static ostrel::testing::TestRoll* roll_;
};

ostrel::testing::TestRoll* RollBaseTest::roll_ = nullptr;

TEST_F(RollBaseTest, MeasuresTheBaseInEveryGap) {
  const auto scan = open();
  const auto base = measure(scan, spans());
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->gaps, roll_->frames.size() - 1);
  for (int c = 0; c < 3; ++c) {
    // Half a percent of the true base is allowed, so a channel at 200 may be off by 1.
    EXPECT_NEAR(base->base[c], roll_->base[c], roll_->base[c] * 0.005f);
    EXPECT_EQ(base->clip[c], 0.0f);
  }
}

TEST_F(RollBaseTest, FramesInAnyOrderOrOverlappingGiveTheSameBase) {
  const auto scan = open();
  const auto expected = measure(scan, spans());
  ASSERT_TRUE(expected.has_value());
  std::vector<FrameSpan> shuffled = spans();
  std::reverse(shuffled.begin(), shuffled.end());
  // A span that starts inside the frame before it: in list order the gap
  // width would be negative, which must not wrap into a gap of the whole roll.
  std::vector<FrameSpan> overlapping = spans();
  // The extra span starts 10 columns into the second frame and ends with it, so it covers no new
  // film and the true gaps stay as they were.
  overlapping.insert(overlapping.begin() + 2, FrameSpan{0, overlapping[1].x_start + 10, overlapping[1].x_end});
  for (const auto& frames : {shuffled, overlapping}) {
    const auto base = measure(scan, frames);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->gaps, expected->gaps);
    // Equality is exact, without a tolerance: the same gaps must be read whatever the order of the
    // list.
    EXPECT_EQ(base->base, expected->base);
  }
}

TEST_F(RollBaseTest, GapWidthsAndFrameCounts) {
  const auto scan = open();
  const auto all = spans();
  // The second frame starts the given number of columns after the first one ends, and is 1000
  // columns wide.
  auto pair_with_gap = [&](uint32_t width) {
    return std::vector<FrameSpan>{all[0], FrameSpan{0, all[0].x_end + width, all[0].x_end + width + 1000}};
  };
  constexpr uint32_t any = std::numeric_limits<uint32_t>::max();
  struct Case {
    const char* name;
    std::vector<FrameSpan> frames;
    uint64_t gaps;  // 0: no base
    uint32_t widest = any;
  };
  // The cases sit on both sides of each limit: a gap needs more than 32 columns to count, and the
  // widest allowed width is itself still accepted.
  const Case cases[] = {
      {"32 columns", pair_with_gap(32), 0},
      {"33 columns", pair_with_gap(33), 1},
      {"one frame", {all[0]}, 0},
      {"no frames", {}, 0},
      {"touching", {all[0], FrameSpan{0, all[0].x_end, all[0].x_end + 1000}}, 0},
      {"as wide as the widest", pair_with_gap(200), 1, 200},
      {"wider than the widest", pair_with_gap(201), 0, 200},
  };
  for (const Case& c : cases) {
    const auto base = measure(scan, c.frames, c.widest);
    EXPECT_EQ(base ? base->gaps : 0, c.gaps) << c.name;
  }
}

// Frames split where the film has none (half frames found on full frames)
// leave a gap inside a picture: it is measured, but does not read as the
// film's base, and only the true gaps are counted as agreeing with it.
TEST_F(RollBaseTest, AGapInsideAPictureDoesNotAgreeWithTheBase) {
  const auto scan = open();
  const auto all = spans();
  // Cutting 24 columns off each side of the middle leaves a gap of 48, wide enough to be measured.
  const uint32_t middle = (all[0].x_start + all[0].x_end) / 2;
  const FrameSpan left{0, all[0].x_start, middle - 24};
  const FrameSpan right{0, middle + 24, all[0].x_end};
  std::vector<FrameSpan> halved{left, right};
  halved.insert(halved.end(), all.begin() + 1, all.end());
  struct Case {
    const char* name;
    std::vector<FrameSpan> frames;
    uint64_t gaps, agreeing;
  };
  // Halving the first frame adds one gap, so the count rises from size - 1 to size while the
  // agreeing ones stay the same. With two unlike gaps neither reads as the base drawn from both,
  // hence 0; a single gap agrees with itself, hence 1.
  const Case cases[] = {
      {"every gap a true one", all, all.size() - 1, all.size() - 1},
      {"the first frame halved", halved, all.size(), all.size() - 1},
      {"one true gap and one in a picture", {left, right, all[1]}, 2, 0},
      {"the gap in a picture alone", {left, right}, 1, 1},
  };
  for (const Case& c : cases) {
    const auto base = measure(scan, c.frames);
    ASSERT_TRUE(base.has_value()) << c.name;
    EXPECT_EQ(base->gaps, c.gaps) << c.name;
    EXPECT_EQ(base->agreeing, c.agreeing) << c.name;
  }
  // Alone, the gap in a picture is its own median; it reads unlike the film.
  const auto inside = measure(scan, {left, right});
  ASSERT_TRUE(inside.has_value());
  EXPECT_FALSE(gap_reads_as_base(inside->base, roll_->base));
}

TEST(RollBaseGap, AGapReadsAsTheBaseWithinFivePercentOfIt) {
  const Triple base{200.0f, 100.0f, 20.0f};
  struct Case {
    Triple gap;
    bool reads;
  };
  // The limits are inclusive: 210 against 200 and 95 against 100 still read as the base. The low
  // channel has more room, as 22 against 20 passes and 22.5 does not. The last case keeps the
  // base's proportions at 55 % of its level, so matching colour alone is not enough.
  const Case cases[] = {
      {{200.0f, 100.0f, 20.0f}, true}, {{210.0f, 95.0f, 22.0f}, true},   {{210.5f, 100.0f, 20.0f}, false},
      {{200.0f, 94.9f, 20.0f}, false}, {{200.0f, 100.0f, 22.5f}, false}, {{110.0f, 55.0f, 11.0f}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gap_reads_as_base(c.gap, base), c.reads) << c.gap[0] << " " << c.gap[1] << " " << c.gap[2];
}

TEST_F(RollBaseTest, GapsWithMissingOrShortTilesAreSkipped) {
  // The first gap lies in level-3 tile column 0 alone.
  ASSERT_LT(roll_->frames[1].x_start / 8, pipeline::TILE_SIZE);
  struct Case {
    const char* name;
    bool short_tile;
  };
  for (const Case& c : {Case{"unwritten", false}, Case{"short", true}}) {
    // Opened again for each case, so the slot changed for one does not carry over to the next.
    auto scan = open();
    auto* slot = scan.layout->slot(3, 0, 0);
    ASSERT_NE(slot, nullptr);
    // Offset 0 marks a tile as unwritten. The other offset lies half a tile before the end of the
    // file, so only half of the tile's bytes can be read.
    slot->offset = c.short_tile ? scan.file_bytes - pipeline::TILE_BYTES / 2 : 0;
    const auto base = measure(scan, spans());
    ASSERT_TRUE(base.has_value()) << c.name;
    // Exactly one gap fewer than usual: the damaged tile costs the first gap, and the measurement
    // goes on with the others instead of failing.
    EXPECT_EQ(base->gaps, roll_->frames.size() - 2) << c.name;
  }
}

TEST_F(RollBaseTest, WrittenExtentBeyondAScanFileIsRefused) {
  const auto scan = open();
  // One column past the capacity. The call goes around the measure helper, which would record the
  // expected error as a test failure.
  auto base = measure_roll_base(scan, spans(), pipeline::LEVEL0_COLUMN_CAPACITY * pipeline::TILE_SIZE + 1);
  ASSERT_FALSE(base.ok());
  EXPECT_NE(base.error().message.find("more than a scan file holds"), std::string::npos) << base.error().message;
}

TEST(RollBaseGap, ClearFilmIsDroppedWhateverItsClipShare) {
  struct Case {
    float bright;  // 60 % of the cells
    bool kept;
  };
  // The two values lie on either side of the limit: 253.5 is dropped and 253.4 is kept. A plain
  // mean of the cells would be only about 188, so the bright majority decides.
  for (const Case& c : {Case{253.5f, false}, Case{253.4f, true}}) {
    CellGrid grid;
    grid.columns = 10;
    grid.rows = 10;
    for (int i = 0; i < 100; ++i)
      grid.cells.push_back(i < 60 ? Triple{c.bright, c.bright, c.bright} : Triple{90, 90, 90});
    const auto gap = read_gap_cells(grid);
    EXPECT_EQ(gap.has_value(), c.kept) << c.bright;
    // The kept gap has a clip share of zero although it lies just under the limit, so brightness
    // alone accounts for the drop in the other case.
    if (gap) EXPECT_EQ(gap->clip, (Triple{0, 0, 0}));
  }
}

}  // namespace
}  // namespace ostrel::legacy
