// The Legacy prescan: level choice, area averages checked against a plain
// overlap-weighted average of the level's pixels, unwritten tiles, frames
// and gaps in prescan columns, and the refusals.
#include "test_roll.h"

#include "legacy/prescan.h"
#include "legacy/roll_analysis.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"
#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {
namespace {

using ostrel::testing::make_test_roll;
using ostrel::testing::TestRoll;
using ostrel::testing::TestRollOptions;
using pipeline::FrameSpan;

std::vector<FrameSpan> spans(const TestRoll& roll) {
  std::vector<FrameSpan> out;
  for (const auto& f : roll.frames) out.push_back({0.0f, f.x_start, f.x_end, 0, false});
  return out;
}

struct Fixture {
  TestRoll roll;
  pipeline::ScanFile scan;
};

Fixture open_roll(const TestRollOptions& options) {
  auto roll = make_test_roll(options);
  EXPECT_TRUE(roll.ok()) << roll.error().message;
  auto scan = pipeline::open_scan_file(roll->folder / "image.tiff");
  EXPECT_TRUE(scan.ok()) << scan.error().message;
  return {*roll, std::move(*scan)};
}

// The share of source interval [i, i + 1) inside [a, b).
double overlap(double a, double b, double i) { return std::max(0.0, std::min(b, i + 1.0) - std::max(a, i)); }

// Level 4 is one tile high; level 2, read when nothing above it is
// written, two tiles, the lower one cut at its height.
TEST(LegacyPrescan, TestRollMatchesAnOverlapWeightedAverageOfTheLevelRead) {
  struct Case {
    uint32_t level;
    uint32_t rows;
  };
  for (const Case& c : {Case{4, 240}, Case{2, 960}}) {
    SCOPED_TRACE(c.level);
    Fixture fx = open_roll({});
    for (uint32_t level = c.level + 1; level < pipeline::SCAN_LEVELS; ++level)
      if (fx.scan.layout->slots[level])
        for (uint64_t i = 0; i < fx.scan.layout->levels[level].slot_count(); ++i)
          fx.scan.layout->slots[level][i].offset = 0;
    const auto prescan = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll));
    ASSERT_TRUE(prescan.ok()) << prescan.error().message;
    EXPECT_EQ(prescan->height, 146u);
    EXPECT_EQ(prescan->width, static_cast<uint64_t>(std::nearbyint(fx.roll.width * 0.038125)));
    EXPECT_EQ(prescan->width, 547u);  // 14,336 columns
    EXPECT_EQ(prescan->level, c.level);
    ASSERT_EQ(prescan->samples.size(), 547u * 146u * 3u);

    // The level: 3840 >> level rows by ceil(14336 / 2^level) columns.
    const uint32_t cols = (14336 + (1u << c.level) - 1) >> c.level, rows = c.rows;
    auto level = pipeline::read_scan_rect_rgb16(fx.scan, c.level, 0, 0, cols, rows);
    ASSERT_TRUE(level.ok());
    const double u = rows / 146.0, v = cols / 547.0;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{546, 145}, std::pair{100, 73}, std::pair{313, 7}, std::pair{50, 120},
                        std::pair{200, 140}}) {
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0.0;
        for (uint32_t i = static_cast<uint32_t>(y * u); i < rows && i < (y + 1) * u + 1; ++i)
          for (uint32_t j = static_cast<uint32_t>(x * v); j < cols && j < (x + 1) * v + 1; ++j)
            sum += overlap(y * u, (y + 1) * u, i) * overlap(x * v, (x + 1) * v, j) * (*level)[(i * cols + j) * 3 + ch];
        const double expected = sum / (u * v);
        EXPECT_NEAR(prescan->pixel(x, y)[ch], expected, 0.51) << x << "," << y << " channel " << ch;
        EXPECT_EQ(prescan->pixel(x, y)[ch], std::nearbyint(prescan->pixel(x, y)[ch]));
      }
    }
    // The film base before the first frame reads as the base.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(prescan->pixel(3, 70)[ch] / 257.0, fx.roll.base[ch], fx.roll.base[ch] * 0.003);
  }
}

// The samples in which a stream differs from the prescan's picture, read
// twice: up to column `first_stop`, then after a restart to the end. A
// column the stream cannot give counts all its samples.
size_t stream_differences(PrescanStream& stream, const LegacyPrescan& prescan, uint64_t first_stop) {
  std::vector<double> column(prescan.height * 3);
  size_t differing = 0;
  for (const uint64_t stop : {first_stop, prescan.width}) {
    stream.restart();
    for (uint64_t x = 0; x < stop; ++x) {
      if (!stream.next(column).ok()) {
        differing += column.size();
        continue;
      }
      for (uint64_t y = 0; y < prescan.height; ++y)
        for (size_t c = 0; c < 3; ++c) differing += column[y * 3 + c] != prescan.pixel(x, y)[c];
    }
  }
  return differing;
}

TEST(LegacyPrescan, TheStreamGivesThePicturesColumnsAgainAfterARestart) {
  const Fixture fx = open_roll({});
  const auto prescan = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll));
  ASSERT_TRUE(prescan.ok()) << prescan.error().message;
  auto stream = PrescanStream::open(fx.scan, fx.roll.width, spans(fx.roll));
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  EXPECT_TRUE(stream->shape().samples.empty());
  EXPECT_EQ(stream->shape().width, prescan->width);
  EXPECT_EQ(stream->shape().height, prescan->height);
  EXPECT_EQ(stream->shape().frames, prescan->frames);
  EXPECT_EQ(stream->shape().gaps, prescan->gaps);
  // Twice through, the second pass after a restart half-way into the first.
  EXPECT_EQ(stream_differences(*stream, *prescan, prescan->width / 2), 0u);
  std::vector<double> column(prescan->height * 3);
  // Past the last column: black.
  ASSERT_TRUE(stream->next(column).ok());
  EXPECT_EQ(std::count(column.begin(), column.end(), 0.0), static_cast<std::ptrdiff_t>(column.size()));
}

// A roll of frames 1600 columns wide that grow denser along it, with only
// the reduced levels the prescan reads.
TestRollOptions analysis_roll(const char* name, uint32_t frames) {
  TestRollOptions o;
  o.name = name;
  o.frame_count = frames;
  o.frame_width = 1600;
  o.reduced_only = true;
  return o;
}

Int3 velket_gains(const LegacyTables& tables) {
  return {tables.velket_gains[0], tables.velket_gains[1], tables.velket_gains[2]};
}

// Tile columns read side by side, and rows averaged across side by side,
// give the columns read one after another and laid column by column, bit
// for bit, in every batch size, a stream restarted half-way included.
TEST(LegacyPrescan, TileColumnsReadSideBySideGiveTheSameColumns) {
  const Fixture fx = open_roll(analysis_roll("prescan-side-by-side", 24));
  const auto one_by_one = legacy_prescan_roll_column_by_column(fx.scan, fx.roll.width, spans(fx.roll));
  ASSERT_TRUE(one_by_one.ok()) << one_by_one.error().message;
  for (const size_t at_once : {size_t{1}, size_t{2}, size_t{3}, prescan_tiles_at_once, size_t{1000}}) {
    const auto side_by_side = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll), at_once);
    ASSERT_TRUE(side_by_side.ok()) << side_by_side.error().message;
    EXPECT_EQ(side_by_side->width, one_by_one->width);
    EXPECT_TRUE(side_by_side->samples == one_by_one->samples) << at_once << " at once";
  }
  {
    auto level = prescan_level(*fx.scan.layout);
    EXPECT_GT((fx.roll.width >> level) / pipeline::TILE_SIZE, 4u) << "too few tile columns to read side by side";
  }
  auto stream = PrescanStream::open(fx.scan, fx.roll.width, spans(fx.roll), 3);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  EXPECT_EQ(stream_differences(*stream, *one_by_one, one_by_one->width / 3), 0u);
}

// The picture reads each tile in runs of its rows and skips the rows below
// the level's height; the plain form reads every tile whole. The same
// values bit for bit: a level one tile high, a level two tiles high whose
// lower tile is cut, a tile never written; and the same failure for a
// tile whose rows the file holds but not its end.
TEST(LegacyPrescan, TilesReadInRunsOfRowsGiveTheWholeTilesValues) {
  struct Case {
    const char* name;
    uint32_t level;
    bool unwritten_tile;
  };
  for (const Case& c : {Case{"level 4", 4, false}, Case{"level 2", 2, false}, Case{"a tile never written", 4, true}}) {
    SCOPED_TRACE(c.name);
    Fixture fx = open_roll({});
    for (uint32_t level = c.level + 1; level < pipeline::SCAN_LEVELS; ++level)
      if (fx.scan.layout->slots[level])
        for (uint64_t i = 0; i < fx.scan.layout->levels[level].slot_count(); ++i)
          fx.scan.layout->slots[level][i].offset = 0;
    if (c.unwritten_tile) fx.scan.layout->slot(c.level, 0, 0)->offset = 0;
    const auto whole = legacy_prescan_roll_column_by_column(fx.scan, fx.roll.width, spans(fx.roll));
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    const auto in_runs = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll));
    ASSERT_TRUE(in_runs.ok()) << in_runs.error().message;
    EXPECT_EQ(in_runs->level, c.level);
    EXPECT_TRUE(in_runs->samples == whole->samples);
  }
  Fixture fx = open_roll({});
  // Level 4's 240 rows of 512 columns lie inside the file, and 100 bytes more.
  fx.scan.layout->slot(4, 0, 0)->offset = fx.scan.file_bytes - (240 * 512 * 6 + 100);
  const std::string want = "short read of tile (0, 0) at level 4: 737380 of 1572864 bytes";
  EXPECT_EQ(legacy_prescan_roll_column_by_column(fx.scan, fx.roll.width, {}).error().message, want);
  EXPECT_EQ(legacy_prescan_roll(fx.scan, fx.roll.width, {}).error().message, want);
}

TEST(LegacyPrescan, TheRollAnalysedFromTheStreamIsDecidedAsFromThePicture) {
  // Frames that grow denser along the roll, and a roll base: the passes
  // over the stream read every frame's columns again, in turn.
  const TestRollOptions o = analysis_roll("stream-analysis", 9);
  const Fixture fx = open_roll(o);
  const LegacyTables& tables = testing::builtin_tables();
  const Int3 gains = velket_gains(tables);
  const std::array<double, 3> roll_base{o.base[0] * 257.0, o.base[1] * 257.0, o.base[2] * 257.0};
  auto picture = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll));
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  const auto expected = analyse_legacy_roll(*picture, roll_base, std::nullopt, gains, tables);
  ASSERT_TRUE(expected.ok()) << expected.error().message;
  ASSERT_EQ(expected->frames.size(), 9u);
  auto stream = PrescanStream::open(fx.scan, fx.roll.width, spans(fx.roll));
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  const auto streamed = analyse_legacy_roll(*stream, roll_base, std::nullopt, gains, tables);
  ASSERT_TRUE(streamed.ok()) << streamed.error().message;
  EXPECT_EQ(roll_decisions_to_pretty_json(*streamed), roll_decisions_to_pretty_json(*expected));
  // The handed-over picture, made into codes at once, decides the same.
  const auto handed = analyse_legacy_roll(std::move(*picture), roll_base, std::nullopt, gains, tables);
  ASSERT_TRUE(handed.ok()) << handed.error().message;
  EXPECT_EQ(*handed, *expected);
}

TEST(LegacyPrescan, EveryFormOfTheAnalysisDecidesAsTheFormulaDoes) {
  // The plain form takes every column through the logarithm on every pass;
  // the picture, the handed-over picture, the stream and the stream read
  // once into codes look their codes up. Several frames of different densities, with and without a roll
  // base, so that the gaps, the grids and the subject step all read codes.
  const TestRollOptions o = analysis_roll("formula-analysis", 7);
  const Fixture fx = open_roll(o);
  const LegacyTables& tables = testing::builtin_tables();
  const Int3 gains = velket_gains(tables);
  const std::optional<std::array<double, 3>> bases[] = {
      std::array<double, 3>{o.base[0] * 257.0, o.base[1] * 257.0, o.base[2] * 257.0}, std::nullopt};
  for (const auto& roll_base : bases) {
    SCOPED_TRACE(roll_base ? "roll base" : "zero anchor");
    auto picture = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll));
    ASSERT_TRUE(picture.ok()) << picture.error().message;
    const auto expected = analyse_legacy_roll_by_formula(*picture, roll_base, 47000.0, gains, tables);
    ASSERT_TRUE(expected.ok()) << expected.error().message;
    ASSERT_EQ(expected->frames.size(), 7u);
    const std::string want = roll_decisions_to_pretty_json(*expected);

    const auto held = analyse_legacy_roll(*picture, roll_base, 47000.0, gains, tables);
    ASSERT_TRUE(held.ok()) << held.error().message;
    EXPECT_EQ(roll_decisions_to_pretty_json(*held), want);
    auto stream = PrescanStream::open(fx.scan, fx.roll.width, spans(fx.roll));
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    const auto streamed = analyse_legacy_roll(*stream, roll_base, 47000.0, gains, tables);
    ASSERT_TRUE(streamed.ok()) << streamed.error().message;
    EXPECT_EQ(roll_decisions_to_pretty_json(*streamed), want);
    const auto handed = analyse_legacy_roll(std::move(*picture), roll_base, 47000.0, gains, tables);
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_EQ(roll_decisions_to_pretty_json(*handed), want);
    // Read once into the codes, a tile column at a time and in batches.
    for (const size_t at_once : {size_t{1}, prescan_tiles_at_once}) {
      auto once = PrescanStream::open(fx.scan, fx.roll.width, spans(fx.roll), at_once);
      ASSERT_TRUE(once.ok()) << once.error().message;
      const auto read_once = analyse_legacy_roll_read_once(*once, roll_base, 47000.0, gains, tables);
      ASSERT_TRUE(read_once.ok()) << read_once.error().message;
      EXPECT_EQ(roll_decisions_to_pretty_json(*read_once), want) << at_once << " at once";
    }
  }
}

TEST(LegacyPrescan, FramesAndGapsInPrescanColumns) {
  const Fixture fx = open_roll({});
  const auto prescan = legacy_prescan_roll(fx.scan, fx.roll.width, spans(fx.roll));
  ASSERT_TRUE(prescan.ok());
  ASSERT_EQ(prescan->frames.size(), 6u);
  // Frame k starts at 256 + 2304 k and is 2048 wide.
  EXPECT_EQ(prescan->frames[0], (PrescanFrame{10, 88, 1}));    // rint(9.76), rint(87.84)
  EXPECT_EQ(prescan->frames[5], (PrescanFrame{449, 527, 6}));  // rint(448.96), rint(527.04)
  ASSERT_EQ(prescan->gaps.size(), 5u);
  EXPECT_EQ(prescan->gaps[0], (PrescanGap{88, 98}));  // 2304 → 87.84, 2560 → 97.6

  // Out of order, 32 and 33 columns apart.
  const std::vector<FrameSpan> frames{
      {0.0f, 5000, 7000, 0, false}, {0.0f, 100, 2000, 0, false}, {0.0f, 2032, 4967, 0, false}};
  const auto sorted = legacy_prescan_roll(fx.scan, fx.roll.width, frames);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->frames, (std::vector<PrescanFrame>{{4, 76, 1}, {77, 189, 2}, {191, 267, 3}}));
  EXPECT_EQ(sorted->gaps, (std::vector<PrescanGap>{{189, 191}}));
}

TEST(LegacyPrescan, PositionsRoundHalfToEven) {
  EXPECT_EQ(prescan_position(12), 0u);  // rint(0.4575)
  EXPECT_EQ(prescan_position(26), 1u);  // rint(0.99125)
  EXPECT_EQ(prescan_position(13), 0u);  // rint(0.495625)
  EXPECT_EQ(prescan_position(-100), 0u);
  EXPECT_EQ(prescan_position(1e30), UINT64_MAX);
}

TEST(LegacyPrescan, TinyRollsHaveOneColumn) {
  const Fixture fx = open_roll({});
  for (uint32_t columns : {13u, 26u, 17u}) {
    const auto prescan = legacy_prescan_roll(fx.scan, columns, {});
    ASSERT_TRUE(prescan.ok()) << columns;
    EXPECT_EQ(prescan->width, 1u);
    EXPECT_EQ(prescan->height, 146u);
  }
}

TEST(LegacyPrescan, LevelFollowsTheWrittenLevels) {
  struct Case {
    std::vector<uint32_t> written;
    uint32_t level;
  };
  for (const Case& c : {Case{{}, 0}, Case{{0}, 0}, Case{{0, 1}, 1}, Case{{0, 1, 2}, 2}, Case{{0, 1, 3}, 1},
                        Case{{0, 1, 2, 3, 4, 5}, 4}, Case{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 4}, Case{{1, 2, 3}, 0}}) {
    auto layout = pipeline::scan_file_layout(3840);
    for (uint32_t level : c.written) layout->slot(level, 0, 0)->offset = 4096;
    EXPECT_EQ(prescan_level(*layout), c.level) << c.written.size();
  }
}

TEST(LegacyPrescan, UnwrittenTilesReadAsBlack) {
  Fixture fx = open_roll({});
  // Level 4's second tile column (level-0 columns 8192 onwards) was never written.
  fx.scan.layout->slot(4, 1, 0)->offset = 0;
  const auto prescan = legacy_prescan_roll(fx.scan, fx.roll.width, {});
  ASSERT_TRUE(prescan.ok()) << prescan.error().message;
  EXPECT_EQ(prescan->level, 4u);
  for (uint64_t x = 314; x < prescan->width; ++x)
    for (uint64_t y = 0; y < 146; y += 29) ASSERT_EQ(prescan->pixel(x, y)[1], 0.0) << x;
  for (uint64_t x = 0; x < 311; x += 10) ASSERT_GT(prescan->pixel(x, 70)[1], 1000.0) << x;
}

TEST(LegacyPrescan, Refusals) {
  Fixture fx = open_roll({});
  auto message = [&](uint32_t columns) { return legacy_prescan_roll(fx.scan, columns, {}).error().message; };
  EXPECT_EQ(message(0), "the scan has no columns");
  EXPECT_EQ(message(4'194'305), "the roll length 4194305 exceeds the scan file (4194304 columns)");

  const Fixture short_roll = open_roll(ostrel::testing::short_roll_options());
  EXPECT_EQ(legacy_prescan_roll(short_roll.scan, short_roll.roll.width, {}).error().message,
            "the Legacy conversion is set up for rolls 3840 px high, and this one is 1920");

  // A tile that runs past the end of the file.
  fx.scan.layout->slot(4, 0, 0)->offset = fx.scan.file_bytes - 100;
  EXPECT_EQ(message(fx.roll.width), "short read of tile (0, 0) at level 4: 100 of 1572864 bytes");
}

}  // namespace
}  // namespace ostrel::legacy
