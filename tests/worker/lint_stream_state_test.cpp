// The stream's intervals in this process, with in-test back ends that copy
// red (the first model) and green (the second): which columns are
// inferred, merged and freed for each frame message.
#include "worker/lint_stream_state.h"
#include "worker/heatmap_bytes.h"

#include "test_backends.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace ostrel::worker {
namespace {

using testing::ChannelBackend;

constexpr uint32_t strip_height = 16;

// Patches of 16 without half resolution: the narrowest image is 16 wide.
LintStreamState small_state() {
  LinterConfig config;
  config.patch_size = 16;
  config.half_res = false;
  std::vector<LintModel> models;
  models.push_back({"dust", std::make_unique<ChannelBackend>(0), "heatmap_dust.raw"});
  models.push_back({"scratches", std::make_unique<ChannelBackend>(1), "heatmap_scratches.raw"});
  return LintStreamState(config, std::move(models), std::nullopt, strip_height);
}

// Red of scan column x is x mod 251 (the same on every row), green 7.
void send_columns(LintStreamState& state, uint64_t x, uint64_t width) {
  std::vector<uint8_t> payload(width * strip_height * 3);
  for (size_t r = 0; r < strip_height; ++r)
    for (size_t c = 0; c < width; ++c) {
      payload[(r * width + c) * 3] = static_cast<uint8_t>((x + c) % 251);
      payload[(r * width + c) * 3 + 1] = 7;
    }
  append_columns(state, x, width, payload);
}

// The lines infer_lint_intervals writes, less the tiling's timing lines.
std::vector<std::string> handle(LintStreamState& state, uint64_t watermark, std::vector<ScanInterval> intervals) {
  ::testing::internal::CaptureStderr();
  infer_lint_intervals(state, watermark, std::move(intervals));
  std::vector<std::string> lines;
  std::istringstream in(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[linter-worker]", 0) == 0) lines.push_back(line);
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The dust byte the first model left at scan column x (any row), or -1
// when the column holds nothing.
int dust_at(const LintStreamState& state, uint64_t x) {
  const auto& columns = state.models[0].columns;
  if (x >= columns.size() || columns[x].empty()) return -1;
  return columns[x][5];
}

TEST(LintStreamIntervals, InfersWhatIsBufferedAndTheRestOnceItArrives) {
  LintStreamState state = small_state();
  send_columns(state, 0, 512);
  auto lines = handle(state, 0, {{0, 1024}});
  EXPECT_TRUE(has(lines, "[linter-worker] frame inferred [0..512) (512px)"));
  EXPECT_EQ(state.inferred_up_to, 512u);
  send_columns(state, 512, 512);
  lines = handle(state, 0, {{0, 1024}});
  EXPECT_TRUE(has(lines, "[linter-worker] frame inferred [512..1024) (512px)"));
  EXPECT_EQ(state.inferred, (std::vector<ScanInterval>{{0, 512}, {512, 1024}}));
  for (const uint64_t x : {0u, 300u, 511u, 512u, 1023u}) EXPECT_EQ(dust_at(state, x), static_cast<int>(x % 251)) << x;
  EXPECT_EQ(state.models[1].columns[700][0], 7);
}

TEST(LintStreamIntervals, OverlappingAndOutOfOrderIntervalsGoInOrderOfTheirStarts) {
  LintStreamState state = small_state();
  send_columns(state, 0, 1000);
  const auto lines = handle(state, 0, {{500, 1000}, {0, 600}});
  EXPECT_EQ(state.inferred, (std::vector<ScanInterval>{{0, 600}, {600, 1000}}));
  EXPECT_TRUE(has(lines, "[linter-worker] frame inferred [600..1000) (400px)"));
}

TEST(LintStreamIntervals, AnIntervalBelowWhatIsInferredIsSkipped) {
  LintStreamState state = small_state();
  send_columns(state, 0, 512);
  (void)handle(state, 0, {{0, 512}});
  const auto lines = handle(state, 0, {{100, 400}});
  EXPECT_TRUE(
      has(lines, "[linter-worker] interval [100..400) skipped: already inferred up to 512 / buffered [0..512)"));
  EXPECT_EQ(state.inferred.size(), 1u);
  EXPECT_EQ(state.inferred_up_to, 512u);
}

TEST(LintStreamIntervals, WatermarksFreeTheColumnsBelowThem) {
  struct Case {
    uint64_t watermark;
    uint64_t start_after;
    size_t left;
  };
  const Case cases[] = {{0, 100, 400}, {300, 300, 200}, {50, 100, 400}, {10000, 500, 0}};
  for (const auto& c : cases) {
    LintStreamState state = small_state();
    send_columns(state, 100, 400);
    // A message with no intervals still frees and logs its line.
    const auto lines = handle(state, c.watermark, {});
    EXPECT_EQ(state.buffered_start, c.start_after) << c.watermark;
    EXPECT_EQ(state.buffered_columns(), c.left) << c.watermark;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[linter-worker] frame #1: inferred 0 interval(s) in ", 0), 0u) << lines[0];
    if (c.left > 0) {
      EXPECT_EQ(state.buffered_pixel(state.buffered_start, 0)[0], static_cast<uint8_t>(c.start_after % 251));
    }
  }
}

TEST(LintStreamIntervals, TheFirstIntervalFarOutAddsZeroColumnsBeforeIt) {
  LintStreamState state = small_state();
  send_columns(state, 1000, 100);
  (void)handle(state, 0, {{1000, 1100}});
  ASSERT_EQ(state.models[0].columns.size(), 1100u);
  for (uint64_t x = 0; x < 1000; ++x) ASSERT_EQ(dust_at(state, x), -1) << x;
  EXPECT_EQ(dust_at(state, 1000), 1000 % 251);
  EXPECT_EQ(dust_at(state, 1099), 1099 % 251);
}

TEST(LintStreamIntervals, ANarrowIntervalBorrowsBufferedNeighboursAndMergesOnlyItself) {
  LintStreamState state = small_state();
  send_columns(state, 0, 64);
  const auto lines = handle(state, 0, {{60, 64}});
  EXPECT_TRUE(has(lines, "[linter-worker] frame inferred [60..64) (4px)"));
  EXPECT_EQ(dust_at(state, 59), -1);
  EXPECT_EQ(dust_at(state, 60), 60);
  EXPECT_EQ(dust_at(state, 63), 63);
  EXPECT_EQ(state.inferred_up_to, 64u);
  // At the buffer's start the neighbours come from the right.
  LintStreamState left = small_state();
  send_columns(left, 0, 64);
  (void)handle(left, 0, {{0, 3}});
  EXPECT_EQ(dust_at(left, 2), 2);
  EXPECT_EQ(dust_at(left, 3), -1);
}

TEST(LintStreamIntervals, AnIntervalTooNarrowForTheBufferStaysUninferred) {
  LintStreamState state = small_state();
  send_columns(state, 0, 8);
  auto lines = handle(state, 0, {{0, 8}});
  EXPECT_TRUE(has(lines, "[linter-worker] interval [0..8) too narrow to infer (8 columns buffered)"));
  EXPECT_EQ(state.inferred_up_to, 0u);
  EXPECT_TRUE(state.models[0].columns.empty());
  // Once the neighbours arrive the same columns are inferred.
  send_columns(state, 8, 8);
  lines = handle(state, 0, {{0, 16}});
  EXPECT_TRUE(has(lines, "[linter-worker] frame inferred [0..16) (16px)"));
  EXPECT_EQ(dust_at(state, 7), 7);
}

TEST(LintStreamIntervals, AFailingModelIsLoggedAndItsColumnsCountAsInferred) {
  LintStreamState state = small_state();
  static_cast<ChannelBackend&>(*state.models[1].model.backend).fail_on_call = 1;
  send_columns(state, 0, 64);
  const auto lines = handle(state, 0, {{0, 64}});
  EXPECT_TRUE(has(lines, "[linter-worker] frame [0..64) failed: inference (scratches): the back end failed on call 1"));
  EXPECT_EQ(state.inferred_up_to, 64u);
  EXPECT_TRUE(state.inferred.empty());
  EXPECT_EQ(dust_at(state, 10), 10);  // the model before it keeps what it merged
}

TEST(LintStreamIntervals, TheMessageLineCarriesItsElevenFields) {
  LintStreamState state = small_state();
  send_columns(state, 0, 64);
  const auto lines = handle(state, 32, {{0, 64}});
  const std::regex line(
      R"(\[linter-worker\] frame #1: inferred 1 interval\(s\) in \d+ ms \| cycle \d+ ms \(stdin wait \d+ ms\) \| )"
      R"(buffered 32 cols = 0\.0 MiB \| heatmap acc 0\.0 MiB \| in 0\.0 MiB total \| (rss=\d+MiB hwm=\d+MiB)? \| )"
      R"(t\+\d+\.\ds)");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), line)) << lines.back();
}

TEST(LintStreamIntervals, TheIntervalImageMatchesThePlainFormAcrossFrames) {
  // Frames of 3, 1, 17 and 40 columns, 5 rows; byte c of row r of scan
  // column x is (x x 7 + r x 31 + c x 101) mod 256.
  LintStreamState state = small_state();
  state.height = 5;
  uint64_t x = 0;
  for (const uint64_t width : {3u, 1u, 17u, 40u}) {
    std::vector<uint8_t> payload(width * state.height * 3);
    for (size_t r = 0; r < state.height; ++r)
      for (size_t k = 0; k < width; ++k)
        for (size_t c = 0; c < 3; ++c)
          payload[(r * width + k) * 3 + c] = static_cast<uint8_t>(((x + k) * 7 + r * 31 + c * 101) % 256);
    append_columns(state, x, width, payload);
    x += width;
  }
  // The first two columns are freed: the first frame is kept for its third.
  (void)handle(state, 2, {});
  ASSERT_EQ(state.buffered_start, 2u);
  ASSERT_EQ(state.buffered_columns(), 59u);
  const std::pair<uint64_t, uint64_t> intervals[] = {{2, 1}, {2, 59}, {3, 1}, {4, 17}, {20, 41}, {60, 1}, {3, 21}};
  for (const auto& [first, width] : intervals) {
    const FloatArray plain = interval_image_plain(state, first, width);
    const FloatArray image = interval_image(state, first, width);
    EXPECT_EQ(image.shape, (std::vector<size_t>{3, 5, width})) << first;
    EXPECT_EQ(image.data, plain.data) << first << "+" << width;
  }
  // The plain form's element [c][r][k] is byte c of row r of column first + k.
  const FloatArray plain = interval_image_plain(state, 20, 41);
  EXPECT_EQ(plain.data[(2 * 5 + 4) * 41 + 3], static_cast<float>((23 * 7 + 4 * 31 + 2 * 101) % 256) / 255.0f);
}

TEST(LintStreamIntervals, ProbabilitiesBecomeRoundedBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<float, int> cases[] = {{0.5f, 128},   {1.2f, 255},        {-0.1f, 0},  {nan, 0},
                                         {0.998f, 254}, {1.0f / 510.0f, 1}, {1.0f, 255}, {0.0f, 0}};
  for (const auto& [p, byte] : cases) EXPECT_EQ(probability_byte(p), byte) << p;
}

}  // namespace
}  // namespace ostrel::worker
