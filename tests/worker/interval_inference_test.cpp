// The stream's fused interval inference against its plain per-step form:
// the heat-map bytes must be the same, whatever the window, resolution,
// frame layout and thread count.
#include "worker/interval_inference.h"
#include "worker/heatmap_bytes.h"
#include "worker/lint_stream_state.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace ostrel::worker {
namespace {

constexpr uint32_t height = 37;  // odd: at half resolution the last row repeats
constexpr uint64_t patch = 16;

// A back end whose map mixes the three channels of every pixel, goes past
// both ends of [0, 1] and is NaN on the brightest red, so that rounding,
// clamping and NaN all reach the heat map. `scale` tells two models apart.
class MixBackend final : public LintBackend {
 public:
  explicit MixBackend(float scale) : scale_(scale) {}
  Result<void> infer_batch(std::span<const PatchView> patches, const OutputRows& output) override {
    for (size_t i = 0; i < patches.size(); ++i) {
      const PatchView& p = patches[i];
      const size_t plane = p.shape[1] * p.shape[2];
      for (size_t k = 0; k < plane; ++k) {
        const float r = p.data[k], g = p.data[plane + k], b = p.data[2 * plane + k];
        output.row(i)[k] =
            r > 0.97f ? std::numeric_limits<float>::quiet_NaN() : scale_ * (1.4f * r - 0.3f * g + b * b) - 0.1f;
      }
    }
    return {};
  }

 private:
  float scale_;
};

LintStreamState mixed_state(const LinterConfig& config) {
  std::vector<LintModel> models;
  models.push_back({"dust", std::make_unique<MixBackend>(1.0f), "heatmap_dust.raw"});
  models.push_back({"scratches", std::make_unique<MixBackend>(0.6f), "heatmap_scratches.raw"});
  LintStreamState state(config, std::move(models), std::nullopt, height);
  // Frames of uneven widths, so that patches and 2x2 blocks straddle them.
  std::mt19937 gen(7);
  uint64_t x = 0;
  for (const uint64_t width : {5u, 16u, 1u, 33u, 24u, 19u, 2u}) {
    std::vector<uint8_t> payload(width * height * 3);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(gen());
    append_columns(state, x, width, payload);
    x += width;
  }
  return state;
}

// (from, to, image_first, image_width), inferred one after the other into
// one state, so that later intervals merge over earlier bytes.
struct Step {
  uint64_t from, to, image_first, image_width;
};
const std::vector<Step> steps = {{0, 60, 0, 60}, {40, 100, 40, 60}, {45, 50, 30, 32}, {3, 100, 3, 97}};

LinterConfig config_of(bool half_res, BlendWindow window, float overlap, float cutoff) {
  LinterConfig config;
  config.patch_size = patch;
  config.half_res = half_res;
  config.blend_window = window;
  config.overlap_ratio = overlap;
  config.gaussian_cutoff = cutoff;
  config.batch = FixedBatch{3};
  return config;
}

const std::vector<LinterConfig> configs = {
    config_of(true, BlendWindow::Exponential, 0.1f, 2.0f),
    config_of(false, BlendWindow::Exponential, 0.1f, 2.0f),
    // A small cutoff leaves pixels without any weight.
    config_of(true, BlendWindow::Gaussian, 0.5f, 0.3f),
    config_of(false, BlendWindow::Gaussian, 0.5f, 0.3f),
    config_of(true, BlendWindow::Triangular, 0.0f, 2.0f),
    config_of(false, BlendWindow::Uniform, 0.7f, 2.0f),
};

using Heatmaps = std::vector<std::vector<std::vector<uint8_t>>>;

template <class Infer>
Heatmaps run_steps(const LinterConfig& config, Infer infer) {
  LintStreamState state = mixed_state(config);
  for (const Step& s : steps) {
    const Result<void> done = infer(state, s.from, s.to, s.image_first, s.image_width);
    EXPECT_TRUE(done.ok()) << done.error().chain();
  }
  Heatmaps maps;
  for (const ModelHeatmap& m : state.models) maps.push_back(m.columns);
  return maps;
}

TEST(IntervalInference, TheFusedFormGivesThePlainFormsBytes) {
  ::testing::internal::CaptureStderr();
  for (size_t c = 0; c < configs.size(); ++c) {
    const Heatmaps plain = run_steps(configs[c], infer_interval_plain);
    const Heatmaps fused = run_steps(configs[c], infer_interval);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(fused, plain) << "configuration " << c;
    // The maps hold real content: many byte values, not all alike.
    std::set<uint8_t> values;
    for (const auto& model : plain)
      for (const auto& column : model) values.insert(column.begin(), column.end());
    EXPECT_GT(values.size(), 40u) << "configuration " << c;
    EXPECT_TRUE(values.count(0) && values.count(255)) << "configuration " << c;
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST(IntervalInference, TheFusedFormGivesTheSameBytesOnOneAndEightThreads) {
  ::testing::internal::CaptureStderr();
  for (size_t c = 0; c < configs.size(); ++c) {
    Heatmaps one, eight;
    tbb::task_arena(1).execute([&] { one = run_steps(configs[c], infer_interval); });
    tbb::task_arena(8).execute([&] { eight = run_steps(configs[c], infer_interval); });
    EXPECT_EQ(one, eight) << "configuration " << c;
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST(IntervalInference, BothFormsRefuseWhatTheTilingAndBlendingRefuse) {
  LinterConfig narrow = config_of(true, BlendWindow::Exponential, 0.1f, 2.0f);
  LinterConfig bad_sigma = config_of(false, BlendWindow::Uniform, 0.1f, 2.0f);
  bad_sigma.sigma_ratio = -1.0f;
  LinterConfig bad_overlap = config_of(false, BlendWindow::Uniform, 1.0f, 2.0f);
  const struct {
    LinterConfig config;
    Step step;
    std::string error;
  } cases[] = {
      {narrow, {0, 31, 0, 31}, "prepare_patches: patch_size (16) cannot exceed tensor dimensions (18, 15)"},
      {bad_sigma, {0, 20, 0, 20}, "inference (dust): sigma_ratio must be positive and finite, got -1"},
      {bad_overlap, {0, 20, 0, 20}, "prepare_patches: overlap_ratio must be in [0, 1), got 1"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    for (const bool fused : {false, true}) {
      LintStreamState state = mixed_state(c.config);
      const Step& s = c.step;
      const Result<void> done = fused ? infer_interval(state, s.from, s.to, s.image_first, s.image_width)
                                      : infer_interval_plain(state, s.from, s.to, s.image_first, s.image_width);
      ASSERT_FALSE(done.ok()) << c.error;
      EXPECT_EQ(done.error().chain(), c.error) << (fused ? "fused" : "plain");
      EXPECT_TRUE(state.models[1].columns.empty()) << c.error;
    }
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST(IntervalInference, TheFastRoundingGivesTheBytesOfThePlainOne) {
  std::vector<float> probabilities = {std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      0.0f,
                                      -0.0f,
                                      std::numeric_limits<float>::denorm_min(),
                                      1.0f,
                                      1.5f,
                                      -0.5f};
  // Every float around each halfway point between two bytes, where the
  // rounding turns.
  for (int b = 0; b <= 255; ++b) {
    float p = (static_cast<float>(b) + 0.5f) / 255.0f;
    for (int step = 0; step < 64; ++step) p = std::nextafter(p, 0.0f);
    for (int step = 0; step < 128; ++step, p = std::nextafter(p, 2.0f)) probabilities.push_back(p);
  }
  for (int i = -1000; i <= 1'001'000; ++i) probabilities.push_back(static_cast<float>(i) / 1e6f);
  size_t rounded_up = 0;
  for (const float p : probabilities) {
    ASSERT_EQ(probability_byte_fast(p), probability_byte(p)) << p;
    if (p >= 0.0f && p <= 1.0f) rounded_up += probability_byte(p) > static_cast<int>(p * 255.0f) ? 1 : 0;
  }
  EXPECT_GT(rounded_up, 1000u);
}

}  // namespace
}  // namespace ostrel::worker
