// The film-base search's measures and verdicts on made-up readings.
#include "pipeline/control/autobase_scoring.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::pipeline {
namespace {

using testing::grey;

// A row of columns: `level(i)` for each of `n` columns.
std::vector<ColumnReading> row(size_t n, auto level) {
  std::vector<ColumnReading> out;
  for (size_t i = 0; i < n; ++i) out.push_back(grey(level(i)));
  return out;
}

// A run that passes every test but the one a case changes.
FlatRun good_run(size_t width) {
  FlatRun r;
  r.start = 200;
  r.end = 200 + width;
  r.median = 0.5f;
  r.left_count = r.right_count = 160;
  r.left_near = r.right_near = 0.6f;
  r.left_far = r.right_far = 0.6f;
  return r;
}

TEST(JudgeFlatRun, ThresholdsInTheirOrder) {
  using K = RunVerdict::Kind;
  struct Case {
    const char* what;
    FlatRun run;
    float clearest;
    K kind;
    std::string_view reason;
  };
  auto with = [](auto change) {
    FlatRun r = good_run(130);
    change(r);
    return r;
  };
  const Case cases[] = {
      {"59 columns", good_run(59), 0.5f, K::rejected, "too narrow"},
      {"60 columns", good_run(60), 0.5f, K::accepted, {}},
      {"450 columns", good_run(450), 0.5f, K::accepted, {}},
      {"451 columns", good_run(451), 0.5f, K::rejected, "too wide"},
      // An undecided left flank wins over everything judged after it.
      {"left flank of 92", with([](FlatRun& r) { r.left_count = 92; r.drift = 0.5f; }), 0.5f, K::undecided, {}},
      {"bare on the left", with([](FlatRun& r) { r.left_bare = true; }), 0.5f, K::rejected, "bare backlight beside it"},
      {"clearer near the left", with([](FlatRun& r) { r.left_near = 1.011f; }), 0.5f, K::rejected,
       "clearer film right beside it"},
      {"left flank as clear", with([](FlatRun& r) { r.left_far = 0.986f; }), 0.5f, K::rejected,
       "a flank is no darker than it"},
      {"left flank just darker", with([](FlatRun& r) { r.left_near = 1.01f; r.left_far = 0.985f; }), 0.5f,
       K::accepted, {}},
      {"right flank short", with([](FlatRun& r) { r.right_count = 159; }), 0.5f, K::undecided, {}},
      {"bare on the right", with([](FlatRun& r) { r.right_bare = true; }), 0.5f, K::rejected,
       "bare backlight beside it"},
      {"right flank as clear", with([](FlatRun& r) { r.right_far = 1.0f; }), 0.5f, K::rejected,
       "a flank is no darker than it"},
      {"drifts", with([](FlatRun& r) { r.drift = 0.051f; }), 0.5f, K::rejected, "its level drifts"},
      {"denser than the clearest", good_run(130), 0.55f, K::rejected, "denser than clear film before it"},
      {"within 8 % of the clearest", good_run(130), 0.54f, K::accepted, {}},
  };
  for (const Case& c : cases) {
    const RunVerdict v = judge_flat_run(c.run, c.clearest);
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.reason, c.reason) << c.what;
  }
}

TEST(FindFlatRuns, RunsCloseFourColumnsBeforeAJump) {
  // 0.2 up to column 9, 0.4 for three columns, then 0.6: the middle run
  // shrinks to nothing and is dropped, the next still starts at the jump.
  auto runs = find_flat_runs(row(40, [](size_t i) { return i < 10 ? 0.2f : i < 13 ? 0.4f : 0.6f; }), {}, 1);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].start, 0u);
  EXPECT_EQ(runs[0].end, 6u);
  EXPECT_EQ(runs[1].start, 13u);
  EXPECT_EQ(runs[1].end, 40u);
  EXPECT_FLOAT_EQ(runs[1].median, 0.6f);

  // Busy, dark and bare columns end a run where they stand.
  auto columns = row(100, [](size_t) { return 0.3f; });
  columns[30].variation = 0.04f;
  columns[60] = grey(0.0f);
  columns[80] = grey(0.9f);
  auto cut = find_flat_runs(columns, Rgb{0.95f, 0.95f, 0.95f}, 1);
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut[0].end, 30u);
  EXPECT_EQ(cut[1].start, 31u);
  EXPECT_EQ(cut[1].end, 60u);
  EXPECT_EQ(cut[2].end, 80u);
  EXPECT_EQ(cut[3].start, 81u);
  // Shorter than the least length: not returned.
  EXPECT_EQ(find_flat_runs(columns, Rgb{0.95f, 0.95f, 0.95f}, 30).size(), 1u);
}

TEST(FindFlatRuns, AGapBetweenDenseFlanks) {
  // Dense film at 0.3 on both sides of a clear stretch at 0.5 (columns 200
  // to 299, a run that closes four columns before the jump back, at 296);
  // red and blue trade places in columns the means leave out.
  auto columns = row(700, [](size_t i) { return i >= 200 && i < 300 ? 0.5f : 0.3f; });
  for (size_t i : {200, 207, 292, 299}) {
    columns[i].red = 0.6f;
    columns[i].blue = 0.4f;
  }
  auto runs = find_flat_runs(columns, Rgb{1, 1, 1}, 40);
  ASSERT_EQ(runs.size(), 3u);
  const FlatRun& gap = runs[1];
  EXPECT_EQ(gap.start, 200u);
  EXPECT_EQ(gap.end, 296u);
  EXPECT_FLOAT_EQ(gap.mean_red, 0.5f);
  EXPECT_FLOAT_EQ(gap.mean_blue, 0.5f);
  EXPECT_FLOAT_EQ(gap.drift, 0.0f);
  EXPECT_EQ(gap.left_count, 160u);
  EXPECT_EQ(gap.right_count, 160u);
  EXPECT_FLOAT_EQ(gap.left_near, 0.6f);
  EXPECT_FLOAT_EQ(gap.right_far, 0.6f);
  EXPECT_FALSE(gap.left_bare || gap.right_bare);
  EXPECT_EQ(judge_flat_run(gap, 0.5f).kind, RunVerdict::Kind::accepted);

  // The dense film before it has too short a flank of its own.
  EXPECT_EQ(runs[0].start, 0u);
  EXPECT_EQ(runs[0].left_count, 0u);
  EXPECT_EQ(runs[0].left_near, 0.0f);

  // A run starting at column 100 has a left flank of columns 91 to 0.
  auto early = row(700, [](size_t i) { return i >= 100 && i < 200 ? 0.5f : 0.3f; });
  auto found = find_flat_runs(early, {}, 60);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[1].start, 100u);
  EXPECT_EQ(found[1].left_count, 92u);
  EXPECT_EQ(judge_flat_run(found[1], 0.5f).kind, RunVerdict::Kind::undecided);

  // A bare column in a flank.
  columns[150] = grey(0.98f);
  auto beside_bare = find_flat_runs(columns, Rgb{1, 1, 1}, 40);
  ASSERT_EQ(beside_bare.size(), 4u);
  EXPECT_TRUE(beside_bare[2].left_bare);
  EXPECT_EQ(judge_flat_run(beside_bare[2], 0.5f).reason, "bare backlight beside it");
}

TEST(FindFlatRuns, DriftLeavesAMarginAtEachEnd) {
  // A slow rise of 0.0005 per column, too slow to count as a jump, with a
  // spike in each margin.
  auto columns = row(100, [](size_t i) { return 0.5f + 0.0005f * static_cast<float>(i); });
  columns[3] = grey(columns[3].red * 1.005f);
  auto runs = find_flat_runs(columns, {}, 40);
  ASSERT_EQ(runs.size(), 1u);
  const float expected = (reading_level(columns[75]) - reading_level(columns[24])) / runs[0].median;
  EXPECT_FLOAT_EQ(runs[0].drift, expected);
  EXPECT_FLOAT_EQ(runs[0].median, reading_level(columns[50]));
}

TEST(ClassifyBase, KindsByDensity) {
  const Rgb bare{0.8f, 0.8f, 0.8f};
  auto base_at = [&](float dr, float dg, float db) {
    return Rgb{bare[0] / std::pow(10.0f, dr), bare[1] / std::pow(10.0f, dg), bare[2] / std::pow(10.0f, db)};
  };
  struct Case {
    const char* what;
    Rgb base;
    BaseKind kind;
  };
  const Case cases[] = {
      {"orange mask", base_at(0.26f, 0.52f, 0.80f), BaseKind::colour_negative},
      {"red 0.849, blue 1.499", base_at(0.849f, 1.0f, 1.499f), BaseKind::colour_negative},
      {"red 0.86", base_at(0.86f, 1.0f, 1.3f), BaseKind::not_a_base},
      {"blue 1.51", base_at(0.8f, 1.0f, 1.51f), BaseKind::not_a_base},
      {"grey 0.3", base_at(0.3f, 0.31f, 0.32f), BaseKind::black_and_white_negative},
      {"grey 0.81", base_at(0.81f, 0.8f, 0.8f), BaseKind::not_a_base},
      {"blue a little denser", base_at(0.3f, 0.4f, 0.5f), BaseKind::uncertain},
      {"red denser", base_at(1.6f, 1.0f, 1.0f), BaseKind::not_a_base},
      {"one channel almost bare", base_at(0.02f, 0.3f, 0.6f), BaseKind::not_a_base},
      {"a channel of 0", Rgb{0.4f, 0.0f, 0.2f}, BaseKind::not_a_base},
  };
  for (const Case& c : cases) {
    const BaseReading r = classify_base(bare, c.base);
    EXPECT_EQ(r.kind, c.kind) << c.what << ": " << base_kind_text(r.kind);
  }
  const BaseReading mask = classify_base(bare, base_at(0.26f, 0.52f, 0.80f));
  EXPECT_NEAR(mask.density[0], 0.26f, 1e-5);
  EXPECT_NEAR(mask.density[2], 0.80f, 1e-5);
  EXPECT_TRUE(std::isinf(classify_base(bare, Rgb{0.4f, 0.0f, 0.2f}).density[1]));
  EXPECT_EQ(base_kind_text(BaseKind::black_and_white_negative), "black-and-white negative");
}

TEST(FindLeadingEdge, SixteenColumnsThatAreNotBare) {
  const Rgb bare{0.8f, 0.8f, 0.8f};
  auto edge = [&](auto film) { return find_leading_edge(row(64, [&](size_t i) { return film(i) ? 0.4f : 0.8f; }), bare); };
  EXPECT_EQ(edge([](size_t) { return true; }), std::optional<size_t>{0});
  EXPECT_EQ(edge([](size_t i) { return i < 15; }), std::nullopt);
  // Three columns of dust, then the film from column 30 on.
  EXPECT_EQ(edge([](size_t i) { return (i >= 10 && i < 13) || i >= 30; }), std::optional<size_t>{30});
  // A column just above 0.92 of bare in every channel is bare.
  EXPECT_EQ(find_leading_edge(row(20, [](size_t) { return 0.74f; }), bare), std::nullopt);
}

// A look of 512 columns and 8 × 60 tiles, all at 0.5.
Look even_look() {
  Look look;
  look.columns.assign(512, grey(0.5f));
  look.tiles.assign(480, Rgb{0.5f, 0.5f, 0.5f});
  return look;
}

TEST(MeasureLook, StatisticsOfMadeUpLooks) {
  const LookStats even = measure_look(even_look(), std::nullopt);
  EXPECT_EQ(even.tile_spread, 0.0f);
  EXPECT_EQ(even.tile_low, 1.0f);
  EXPECT_EQ(even.tile_high, 1.0f);
  EXPECT_EQ(even.step, 0.0f);
  EXPECT_EQ(even.range, 0.0f);
  EXPECT_EQ(even.busy, 0.0f);
  EXPECT_EQ(even.median_green, 0.5f);
  EXPECT_FALSE(blank_reason(even));

  // Half the look one step brighter: the median is the upper value (element
  // 256 of 512), the 98th percentile element 501 and the 2nd element 10.
  Look stepped = even_look();
  for (size_t i = 256; i < 512; ++i) stepped.columns[i] = grey(0.51f);
  for (size_t i = 0; i < 10; ++i) stepped.columns[i].variation = 0.04f;
  const LookStats s = measure_look(stepped, std::nullopt);
  EXPECT_FLOAT_EQ(s.step, (0.51f - 0.5f) / 0.51f);
  EXPECT_FLOAT_EQ(s.range, (0.51f - 0.5f) / 0.51f);
  EXPECT_FLOAT_EQ(s.busy, 10.0f / 512.0f);

  // One bright tile: the ratio 1.2 is above the 98th percentile of 480.
  Look patch = even_look();
  patch.tiles[100] = Rgb{0.6f, 0.6f, 0.6f};
  const LookStats p = measure_look(patch, Rgb{0.65f, 0.65f, 0.65f});
  EXPECT_FLOAT_EQ(p.tile_high, 1.2f);
  EXPECT_EQ(p.tile_spread, 0.0f);
  EXPECT_TRUE(p.bare_seen);  // 0.6 ≥ 0.92 × 0.65
  EXPECT_EQ(blank_reason(p), std::optional<std::string_view>{"bare backlight in it"});
  EXPECT_FALSE(measure_look(patch, Rgb{0.7f, 0.7f, 0.7f}).bare_seen);
  EXPECT_FALSE(measure_look(patch, std::nullopt).bare_seen);

  // One tile column darker than the rest: its tiles are even against their
  // own column's median.
  Look column_dark = even_look();
  for (size_t i = 3; i < 480; i += 8) column_dark.tiles[i] = Rgb{0.4f, 0.4f, 0.4f};
  EXPECT_EQ(measure_look(column_dark, std::nullopt).tile_spread, 0.0f);
  EXPECT_FLOAT_EQ(measure_look(column_dark, std::nullopt).tile_low, 0.8f);

  // No columns and no tiles: nothing to divide by zero.
  const LookStats empty = measure_look(Look{}, Rgb{1, 1, 1});
  EXPECT_EQ(empty.busy, 0.0f);
  EXPECT_FALSE(empty.bare_seen);
}

TEST(BlankReason, FirstReasonThatHolds) {
  struct Case {
    void (*change)(LookStats&);
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {[](LookStats&) {}, std::nullopt},
      {[](LookStats& s) { s.bare_seen = true; s.busy = 1; }, "bare backlight in it"},
      {[](LookStats& s) { s.tile_spread = 0.051f; s.tile_high = 2; }, "uneven"},
      {[](LookStats& s) { s.tile_high = 1.071f; }, "a bright patch"},
      {[](LookStats& s) { s.tile_low = 0.849f; }, "a dark patch"},
      {[](LookStats& s) { s.busy = 0.021f; }, "image in it"},
      {[](LookStats& s) { s.step = 0.016f; }, "a step in its level along the film"},
      {[](LookStats& s) { s.range = 0.11f; }, "its level changes along the film"},
      {[](LookStats& s) { s.tile_spread = 0.05f; s.tile_high = 1.07f; s.tile_low = 0.85f; s.busy = 0.02f; }, std::nullopt},
  };
  for (const Case& c : cases) {
    LookStats s{.tile_low = 1, .tile_high = 1};
    c.change(s);
    EXPECT_EQ(blank_reason(s), c.reason);
  }
}

}  // namespace
}  // namespace ostrel::pipeline
