// Tiling an image into patches, blending the patch maps back, and the
// batched forward pass between them, with an in-test back end.
#include "worker/patch_tiling.h"
#include "worker/forward_pass.h"
#include "worker/patch_blending.h"

#include "test_backends.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace ostrel::worker {
namespace {

using testing::ChannelBackend;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A (C, H, W) image whose value at (c, y, x) is f(c, y, x).
template <class F>
FloatArray image_of(size_t channels, size_t rows, size_t columns, F f) {
  // Storage goes plane by plane, then row by row. The loops call f in that same order, which
  // random_image relies on to give the same image for the same seed.
  FloatArray a = FloatArray::zeros({channels, rows, columns});
  for (size_t c = 0; c < channels; ++c)
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < columns; ++x) a.data[(c * rows + y) * columns + x] = f(c, y, x);
  return a;
}

FloatArray random_image(size_t rows, size_t columns, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  return image_of(3, rows, columns, [&](size_t, size_t, size_t) { return u(gen); });
}

// Fields not set here keep their defaults. Tests below count on the default overlap, which gives a
// stride of 460 for patches of 512.
LinterConfig config_with(uint64_t patch, bool half_res) {
  LinterConfig c;
  c.patch_size = patch;
  c.half_res = half_res;
  return c;
}

TEST(PatchTiling, StartsEndFlushWithTheEdge) {
  struct Case {
    uint64_t length;
    std::vector<uint64_t> starts;
  };
  // A last start is added only when the regular steps stop short of the edge. 972 is exactly 460 +
  // 512, so two starts do; for 2000 the patch at 1380 ends at 1892, so one more starts at 2000 -
  // 512 = 1488.
  const Case cases[] = {{512, {0}}, {972, {0, 460}}, {1024, {0, 460, 512}}, {2000, {0, 460, 920, 1380, 1488}}};
  // 512 * 0.9 is 460.8, rounded down.
  EXPECT_EQ(patch_stride(512, 0.1f), 460u);
  for (const auto& c : cases) EXPECT_EQ(patch_starts(c.length, 512, 460), c.starts) << c.length;
}

TEST(PatchTiling, StrideFollowsTheOverlapAndBadOverlapsAreRefused) {
  EXPECT_EQ(patch_stride(512, 0.0f), 512u);
  // 512 * 0.001 is about 0.5 and would round down to 0, with which the starts would never advance,
  // so the stride is at least 1.
  EXPECT_EQ(patch_stride(512, 0.999f), 1u);
  const FloatArray image = FloatArray::zeros({3, 512, 512});
  struct Case {
    float overlap;
    const char* message;
  };
  // An overlap of 1 would leave no stride at all, so the upper bound is excluded, while 0 is
  // allowed.
  const Case refused[] = {{1.0f, "overlap_ratio must be in [0, 1), got 1"},
                          {-0.1f, "overlap_ratio must be in [0, 1), got -0.1"},
                          {nan, "overlap_ratio must be in [0, 1), got NaN"}};
  for (const auto& c : refused) {
    LinterConfig config = config_with(512, false);
    config.overlap_ratio = c.overlap;
    const auto r = extract_patches(image, config);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(PatchTiling, PatchesComeInRasterOrderAsCopiesOfTheirWindow) {
  // Each value is built from its channel, row and column. The largest, 3023971, is below 2^24, so
  // a float holds it exactly and the copies can be compared for equality.
  const FloatArray image = image_of(
      3, 1024, 972, [](size_t c, size_t y, size_t x) { return static_cast<float>(c * 1000000 + y * 1000 + x); });
  const auto r = extract_patches(image, config_with(512, false));
  ASSERT_TRUE(r.ok());
  // Positions are row first, then column, with the column changing fastest: 1024 rows give three
  // starts and 972 columns give two.
  const std::vector<PatchPosition> expected = {{0, 0}, {0, 460}, {460, 0}, {460, 460}, {512, 0}, {512, 460}};
  EXPECT_EQ(r->positions, expected);
  ASSERT_EQ(r->patches.size(), 6u);
  // This patch starts at row 512, column 460, so its row 7, column 9 is row 519, column 469 of the
  // image.
  const FloatArray& last = r->patches[5];
  EXPECT_EQ(last.shape, (std::vector<size_t>{3, 512, 512}));
  // Channel 2, row 7, column 9 of the patch at (512, 460).
  EXPECT_EQ(last.data[(2 * 512 + 7) * 512 + 9], static_cast<float>(2 * 1000000 + 519 * 1000 + 469));
}

TEST(PatchTiling, ImagesSmallerThanAPatchAreRefusedWithoutPadding) {
  struct Case {
    size_t rows, columns;
    bool half_res;
    const char* message;
  };
  // The check comes after halving and reports the halved size. Halves round down: 1023 rows become
  // 511, one too few, and a single column becomes 0.
  const Case cases[] = {
      {511, 600, false, "patch_size (512) cannot exceed tensor dimensions (511, 600)"},
      {1023, 1200, true, "patch_size (512) cannot exceed tensor dimensions (511, 600)"},
      {1200, 1, true, "patch_size (512) cannot exceed tensor dimensions (600, 0)"},
  };
  for (const auto& c : cases) {
    const auto r = prepare_patches(FloatArray::zeros({3, c.rows, c.columns}), config_with(512, c.half_res));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(PatchTiling, MaxPoolLetsNanThroughOnlyWhenTheWholeCellIsNan) {
  struct Case {
    std::array<float, 4> cell;  // a, b (top row), e, f (bottom row)
    float expected;
  };
  // A number beats NaN wherever the NaN stands in the cell. The negative case would fail if the
  // maximum started from zero.
  const Case cases[] = {{{1, 2, 3, 4}, 4},
                        {{nan, 0.5f, 0.1f, 0.2f}, 0.5f},
                        {{0.3f, nan, nan, nan}, 0.3f},
                        {{nan, nan, nan, 0.7f}, 0.7f},
                        {{-1, -2, -3, -4}, -1}};
  for (const auto& c : cases) {
    // 3 x 3: the odd last row and column are dropped.
    FloatArray image = FloatArray::zeros({1, 3, 3});
    // The image is three wide, so the cell's bottom row starts at index 3. The 99s fill the odd
    // edge and would win if they were read.
    image.data = {c.cell[0], c.cell[1], 99, c.cell[2], c.cell[3], 99, 99, 99, 99};
    const FloatArray pooled = max_pool_2x2(image);
    ASSERT_EQ(pooled.shape, (std::vector<size_t>{1, 1, 1}));
    EXPECT_EQ(pooled.data[0], c.expected);
  }
  FloatArray all_nan = FloatArray::zeros({1, 2, 2});
  all_nan.data = {nan, nan, nan, nan};
  // NaN is not equal to itself, so this needs isnan rather than a comparison.
  EXPECT_TRUE(std::isnan(max_pool_2x2(all_nan).data[0]));
}

// With a single patch the weights of each window must cancel out again, for all three channels;
// the tolerance covers only rounding.
TEST(PatchBlending, OnePatchBlendsToItsOwnMap) {
  for (const BlendWindow window :
       {BlendWindow::Gaussian, BlendWindow::Exponential, BlendWindow::Triangular, BlendWindow::Uniform}) {
    LinterConfig config = config_with(64, false);
    config.blend_window = window;
    const FloatArray map = random_image(64, 64, 7);  // three channels, each a map
    // The view points into the storage of map, which must stay alive and unchanged until the blend
    // is done.
    const PatchMap view{map.data.data(), {3, 64, 64}};
    const PatchPosition at{0, 0};
    const auto r = blend_patches(std::span(&view, 1), std::span(&at, 1), {64, 64}, config);
    ASSERT_TRUE(r.ok());
    for (size_t i = 0; i < map.size(); ++i) ASSERT_NEAR(r->data[i], map.data[i], 1e-6f) << i;
  }
}

TEST(PatchBlending, RefusesBadMapsAndWindowWidths) {
  const LinterConfig config = config_with(512, false);
  const std::vector<float> full(512 * 512), narrow(512 * 256);
  const PatchMap good{full.data(), {1, 512, 512}}, slim{narrow.data(), {1, 512, 256}};
  // Serves as the pair of positions here and, cut to length 1 by a span, as the single position
  // further down.
  const std::vector<PatchPosition> two = {{0, 0}, {0, 0}};
  struct Case {
    std::vector<PatchMap> maps;
    std::vector<PatchPosition> positions;
    const char* message;
  };
  // A narrow map on its own is measured against the configured patch size. Behind a good map it
  // gets the message that names its index and full shape.
  const Case cases[] = {
      {{}, {}, "patches list cannot be empty"},
      {{good, good}, {{0, 0}}, "patches and positions must have the same length, got 2 and 1"},
      {{slim}, {{0, 0}}, "Expected patches of 512×512, got 512×256"},
      {{good, slim}, two, "Patch 1 has shape (1, 512, 256), expected (1, 512, 512)"},
  };
  for (const auto& c : cases) {
    const auto r = blend_patches(c.maps, c.positions, {512, 512}, config);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The ratio is checked for each window, Uniform included, so a bad value cannot go unnoticed
  // until the window is changed.
  for (const BlendWindow window :
       {BlendWindow::Gaussian, BlendWindow::Exponential, BlendWindow::Triangular, BlendWindow::Uniform}) {
    for (const auto& [ratio, text] :
         std::vector<std::pair<float, std::string>>{{0.0f, "0"}, {-0.25f, "-0.25"}, {inf, "inf"}, {nan, "NaN"}}) {
      LinterConfig bad = config;
      bad.blend_window = window;
      bad.sigma_ratio = ratio;
      const auto r = blend_patches(std::span(&good, 1), std::span(two.data(), 1), {512, 512}, bad);
      ASSERT_FALSE(r.ok()) << text;
      EXPECT_EQ(r.error().message, "sigma_ratio must be positive and finite, got " + text);
    }
  }
}

TEST(PatchBlending, HalfResolutionComesBackAtTheInputSizeRepeatingTheOddEdge) {
  // Halving 1025 x 2001 drops the odd last row and column and leaves 512 x 1000. Both sizes are
  // kept, because the map must return to the size of the input.
  const LinterConfig config = config_with(512, true);
  const FloatArray image = random_image(1025, 2001, 3);
  const auto prepared = prepare_patches(image, config);
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(prepared->image_sizes, (std::vector<ImageSize>{{512, 1000}}));
  EXPECT_EQ(prepared->input_sizes, (std::vector<ImageSize>{{1025, 2001}}));
  ChannelBackend red(0);
  const auto maps = forward_prepared(red, *prepared, config);
  ASSERT_TRUE(maps.ok());
  ASSERT_EQ(maps->size(), 1u);
  const FloatArray& map = maps->front();
  ASSERT_EQ(map.shape, (std::vector<size_t>{1025, 2001}));
  // The 512 halved rows cover full rows 0 to 1023, so row 1024 has no value of its own and repeats
  // row 1023. Column 2000 repeats column 1999 in the same way.
  for (size_t x = 0; x < 2001; ++x) ASSERT_EQ(map.data[1024 * 2001 + x], map.data[1023 * 2001 + x]) << x;
  for (size_t y = 0; y < 1025; ++y) ASSERT_EQ(map.data[y * 2001 + 2000], map.data[y * 2001 + 1999]) << y;
  // Each full-size pixel holds its 2x2 block's largest red value (the
  // model copies red; blending identical maps gives the map back).
  for (const auto [y, x] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 1}, {600, 1301}, {1022, 1998}}) {
    const size_t y0 = y / 2 * 2, x0 = x / 2 * 2;
    // This pointer hides the back end of the same name. Red is the first plane, so no channel
    // offset is needed.
    const float* red = image.data.data();
    const float top = std::max(
        {red[y0 * 2001 + x0], red[y0 * 2001 + x0 + 1], red[(y0 + 1) * 2001 + x0], red[(y0 + 1) * 2001 + x0 + 1]});
    EXPECT_NEAR(map.data[y * 2001 + x], top, 1e-6f) << y << "," << x;
  }
}

// Adding floats in another order can change the last bits, so the sums must run in an order that
// does not depend on the number of threads.
TEST(PatchBlending, TheBlendedMapIsTheSameOnOneAndOnEightThreads) {
  const LinterConfig config = config_with(512, false);
  const FloatArray image = random_image(1300, 1700, 11);
  std::vector<FloatArray> results;
  for (const int threads : {1, 8}) {
    // The arena limits how many threads the TBB work started inside execute may use.
    tbb::task_arena arena(threads);
    arena.execute([&] {
      const auto prepared = prepare_patches(image, config);
      ASSERT_TRUE(prepared.ok());
      // Maps that differ between patches, so the order of the sums shows.
      std::vector<float> outputs(prepared->patches.size() * 512 * 512);
      // Seeding anew in each round gives both thread counts the same maps.
      std::mt19937 gen(5);
      std::uniform_real_distribution<float> u(0.0f, 1.0f);
      for (float& v : outputs) v = u(gen);
      FloatArray out;
      out.shape = {prepared->patches.size(), 512, 512};
      out.data.assign(outputs.begin(), outputs.end());
      const auto maps = blend_prepared(*prepared, out, config);
      ASSERT_TRUE(maps.ok());
      results.push_back(maps->front());
    });
  }
  // A failed ASSERT inside the lambda leaves only the lambda, so a missing result has to be caught
  // here before the indexing.
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].size(), results[1].size());
  // Compares bits, which is stricter than float equality: 0 and -0 would differ.
  EXPECT_EQ(std::memcmp(results[0].data.data(), results[1].data.data(), results[0].size() * sizeof(float)), 0);
}

// Ten patches of 16 x 16 side by side, without overlap, in a 16 x 160 image.
PreparedPatches ten_patches(LinterConfig& config) {
  // Overwrites the caller's config, so callers set the batch only after this call. Red is 1
  // everywhere and the other channels stay below 0.16, so reading the wrong channel shows at once.
  config = config_with(16, false);
  config.overlap_ratio = 0.0f;
  const FloatArray image = image_of(3, 16, 160, [](size_t c, size_t, size_t x) { return c == 0 ? 1.0f : x * 0.001f; });
  auto prepared = prepare_patches(image, config);
  // ASSERT macros return without a value and do not compile in a function that returns one, hence
  // EXPECT.
  EXPECT_TRUE(prepared.ok());
  EXPECT_EQ(prepared->patches.size(), 10u);
  return std::move(prepared).value();
}

TEST(ForwardPass, FixedBatchesGoInOrderOverTheirOwnOutputRows) {
  LinterConfig config;
  const PreparedPatches prepared = ten_patches(config);
  struct Case {
    uint64_t batch;
    std::vector<size_t> sizes;
  };
  // The last batch takes what is left, and a batch of 0 works like 1, giving ten calls. Each patch
  // fills 16 * 16 = 256 output floats, so a call of 8 moves the next one on by 2048.
  for (const Case& c : {Case{8, {8, 2}}, Case{3, {3, 3, 3, 1}}, Case{10, {10}}, Case{0, std::vector<size_t>(10, 1)}}) {
    config.batch = FixedBatch{c.batch};
    ChannelBackend red(0);
    const auto maps = forward_prepared(red, prepared, config);
    ASSERT_TRUE(maps.ok());
    EXPECT_EQ(red.call_sizes, c.sizes) << c.batch;
    // Each call's rows start where the previous call's ended.
    for (size_t i = 1; i < red.call_rows.size(); ++i)
      EXPECT_EQ(red.call_rows[i] - red.call_rows[i - 1], static_cast<ptrdiff_t>(c.sizes[i - 1] * 256));
    for (const float v : maps->front().data) ASSERT_FLOAT_EQ(v, 1.0f);
  }
  // Three patches: one call.
  LinterConfig three = config_with(16, false);
  // Without overlap 48 columns make exactly three patches; the default overlap would give a
  // fourth. The batch stays at its default.
  three.overlap_ratio = 0.0f;
  auto small = prepare_patches(FloatArray::zeros({3, 16, 48}), three);
  ASSERT_TRUE(small.ok());
  ChannelBackend red(0);
  ASSERT_TRUE(forward_prepared(red, *small, three).ok());
  EXPECT_EQ(red.call_sizes, std::vector<size_t>{3});
}

TEST(ForwardPass, AutoBatchFitsTheMemoryLeftAfterThePatches) {
  struct Case {
    double ram_gb;
    uint64_t batch;
    const char* budget_line;
  };
  // Fifteen patches of 3 x 512 x 512 floats take 45 MiB, which comes off the budget first. From 8
  // GiB far more than 15 patches would fit, so the total is the limit. From 0.05 GiB about 6 MiB
  // remain, less than the 13 MiB for one patch, and the batch is raised to 1.
  const Case cases[] = {
      {8.0, 15,
       "[forward_with_patches] budget=7.96 GiB  patch_footprint=45.0 MiB  bytes_per_patch=13312.0 KiB\n"
       "[forward_prepared] auto batch_patch_size=15 (total_patches=15)\n"},
      {0.05, 1,
       "[forward_with_patches] budget=0.01 GiB  patch_footprint=45.0 MiB  bytes_per_patch=13312.0 KiB\n"
       "[forward_prepared] auto batch_patch_size=1 (total_patches=15)\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const uint64_t b = forward_batch_size(AutoBatch{c.ram_gb, 3.0}, 3, 512, 15);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.budget_line);
    EXPECT_EQ(b, c.batch);
  }
}

TEST(ForwardPass, AFailingBatchEndsThePassAndTheNextModelStillRuns) {
  LinterConfig config;
  const PreparedPatches prepared = ten_patches(config);
  config.batch = FixedBatch{4};
  ChannelBackend failing(0);
  // Ten patches in fours make calls of 4, 4 and 2. The second fails, is still recorded, and the
  // third is never made.
  failing.fail_on_call = 2;
  const auto r = forward_prepared(failing, prepared, config);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the back end failed on call 2");
  EXPECT_EQ(failing.call_sizes, (std::vector<size_t>{4, 4}));
  // Uses the same prepared patches again, so a failed pass must leave nothing behind that affects
  // the next one.
  ChannelBackend next(0);
  const auto maps = forward_prepared(next, prepared, config);
  ASSERT_TRUE(maps.ok());
  EXPECT_EQ(next.call_sizes, (std::vector<size_t>{4, 4, 2}));
  // Column 159 lies in the tenth patch, so this value comes from the last, smaller batch.
  EXPECT_FLOAT_EQ(maps->front().data[159], 1.0f);
}

TEST(ForwardPass, ARowLeftUnwrittenBlendsAsZero) {
  LinterConfig config;
  const PreparedPatches prepared = ten_patches(config);
  ChannelBackend red(0);
  // The back end skips the output of patch 3. That row must read as zero rather than as leftover
  // memory, and without overlap no neighbour covers it, so exactly columns 48 to 63 are 0.
  red.rows_left_alone = {3};
  const auto maps = forward_prepared(red, prepared, config);
  ASSERT_TRUE(maps.ok());
  const FloatArray& map = maps->front();
  for (size_t y = 0; y < 16; ++y)
    for (size_t x = 0; x < 160; ++x) ASSERT_FLOAT_EQ(map.data[y * 160 + x], x / 16 == 3 ? 0.0f : 1.0f) << x;
}

}  // namespace
}  // namespace ostrel::worker
