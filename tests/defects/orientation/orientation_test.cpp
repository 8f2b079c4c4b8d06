// The orientation detector: its input checks, the preprocessing to 416 x 416
// and the 384 crop, the softmax, and runs of the tiny stand-in model.
#include "defects/orientation.h"
#include "defects/onnx_runtime.h"
#include "support/tiny_orientation_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace ostrel::defects {
namespace {

// Checks orientation detection from RGBA bytes to class probabilities, using tiny models whose
// scores can be worked out independently. Synthetic pictures from solid_rgba and noise go either
// through the whole detector or into the resampling and tensor functions alone. Results are
// compared with references written here: reference_softmax for probabilities and direct_resample
// for pixels. Probabilities are mostly allowed a small tolerance, but resampled bytes and tensors
// must match exactly, so the references have to keep the same float operations in the same order.
// The remaining tests cover refused buffers, failing models and creation on two threads.
std::vector<uint8_t> solid_rgba(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  // The standard fixes the sequence of mt19937 for a given seed, so a failing picture can be
  // reproduced on any machine.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& v : out) v = static_cast<uint8_t>(rng() & 0xff);
  return out;
}

OrientationDetector tiny_detector() {
  auto d = new_orientation_detector_from(ostrel::testing::tiny_orientation_model());
  // A failed load is reported here, before the value is moved out to the caller.
  EXPECT_TRUE(d.ok()) << d.error().message;
  return std::move(d).value();
}

// The softmax in double precision.
std::array<double, 4> reference_softmax(const std::array<double, 4>& s) {
  // Subtracting the largest score keeps every exponent at or below 0, so nothing overflows and the
  // largest term is exactly 1. For {10, 0, 0, 0} the terms are 1 and three of about 0.0000454,
  // giving about 0.99986 for the first class.
  const double m = *std::max_element(s.begin(), s.end());
  std::array<double, 4> p{};
  double sum = 0;
  for (size_t k = 0; k < 4; ++k) sum += (p[k] = std::exp(s[k] - m));
  for (double& v : p) v /= sum;
  return p;
}

// The normalised value of a sample of channel c, as the input tensor holds it.
double normalised(uint8_t sample, size_t c) {
  // The arithmetic stays in float and is widened only at the end, so the rounding is that of the
  // tensor's own values.
  return static_cast<double>((static_cast<float>(sample) / 255.0f - orientation_mean[c]) / orientation_std[c]);
}

TEST(Orientation, TinyModelNamesTheClassOfSolidColours) {
  struct Case {
    const char* name;
    std::array<uint8_t, 3> rgb;
    uint8_t expected;
  };
  const Case cases[] = {
      {"red", {255, 0, 0}, 0}, {"green", {0, 255, 0}, 1}, {"blue", {0, 0, 255}, 2}, {"black", {0, 0, 0}, 3}};
  OrientationDetector detector = tiny_detector();
  for (const Case& c : cases) {
    // A solid picture stays solid through resampling and cropping, so a single normalised value
    // per channel is enough to predict the scores below.
    const std::vector<uint8_t> px = solid_rgba(96, 64, c.rgb[0], c.rgb[1], c.rgb[2]);
    auto guess = detect_frame_orientation(detector, px.data(), px.size(), 96, 64);
    ASSERT_TRUE(guess.ok()) << c.name << ": " << guess.error().message;
    EXPECT_EQ(guess.value().class_index, c.expected) << c.name;
    // The expected probabilities come from the same three channel values, put through the model's
    // formula and the double precision softmax.
    const std::array<double, 4> p = reference_softmax(
        ostrel::testing::tiny_scores({normalised(c.rgb[0], 0), normalised(c.rgb[1], 1), normalised(c.rgb[2], 2)}));
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(guess.value().probabilities[k], p[k], 1e-6) << c.name << " " << k;
    EXPECT_NEAR(guess.value().confidence, p[c.expected], 1e-6) << c.name;
  }
}

TEST(Orientation, SoftmaxAndChoiceOfClass) {
  struct Case {
    std::array<float, 4> scores;
    uint8_t expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 3},   // all equal: the highest index
      {{10, 0, 0, 0}, 0},  // one far ahead
      {{1, 3, 3, 0}, 2},   // a tie of two: the later
      {{-5, -1, -7, -2}, 1},
  };
  for (const Case& c : cases) {
    const OrientationPrediction p = orientation_from_scores(c.scores);
    const std::array<double, 4> ref = reference_softmax({c.scores[0], c.scores[1], c.scores[2], c.scores[3]});
    EXPECT_EQ(p.class_index, c.expected);
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(p.probabilities[k], ref[k], 1e-7);
    // The confidence must be the chosen class's probability itself, so this is an exact comparison
    // without a tolerance.
    EXPECT_EQ(p.confidence, p.probabilities[c.expected]);
  }
  const OrientationPrediction even = orientation_from_scores({0, 0, 0, 0});
  // Exact equality is possible here: four equal terms of 1 sum to 4, and 0.25 has an exact float
  // representation.
  EXPECT_EQ(even.probabilities, (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(even.confidence, 0.25f);
  EXPECT_GT(orientation_from_scores({10, 0, 0, 0}).confidence, 0.9998f);
}

TEST(Orientation, RefusesABufferOfTheWrongSizeBeforeInference) {
  // A detector whose session is gone: any inference would fail with another
  // message.
  OrientationDetector detector = tiny_detector();
  // The move takes the session away from detector and leaves it in moved, which serves the second
  // half of the test.
  OrientationDetector moved = std::move(detector);
  // One byte less than 300 * 200 * 4 = 240000, the smallest shortfall there can be.
  const std::vector<uint8_t> px(300 * 200 * 4 - 1);
  // The moved-from detector is used on purpose: the size message can only appear if the length is
  // checked before the session is touched.
  auto guess = detect_frame_orientation(detector, px.data(), px.size(), 300, 200);
  ASSERT_FALSE(guess.ok());
  EXPECT_EQ(guess.error().message, "rgba buffer is 239999 bytes, expected 240000 (300x200x4)");

  // With a width of 0 the expected length is also 0 and matches the length given, so a size check
  // alone would let this through; the empty picture needs its own check.
  auto empty = detect_frame_orientation(moved, nullptr, 0, 0, 200);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "empty image");
}

TEST(Orientation, SquareOfTheModelSizeIsNotResampled) {
  const std::vector<uint8_t> rgb = noise(416 * 416 * 3, 7);
  // At 416 the scale is 1 and each output sample falls exactly on a source sample, so the bytes
  // must come back unchanged.
  EXPECT_EQ(resample_rgb8_to_square(rgb, 416, 416), rgb);
  // The tensor is the crop of the picture passed in.
  std::vector<uint8_t> rgba(416 * 416 * 4);
  for (size_t p = 0; p < 416 * 416; ++p) {
    // Only the three colour bytes are copied; alpha stays 0 from the vector's initialisation and
    // must not affect the tensor.
    for (size_t c = 0; c < 3; ++c) rgba[p * 4 + c] = rgb[p * 3 + c];
  }
  const std::vector<float> tensor = orientation_input_tensor(rgba, 416, 416);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 384; ++y) {
      for (size_t x = 0; x < 384; ++x) {
        // The crop is centred: (416 - 384) / 2 = 16 pixels are cut from each side. The tensor's
        // first value thus comes from pixel 16 * 416 + 16 = 6672, byte 20016 for the first
        // channel.
        const uint8_t s = rgb[((y + 16) * 416 + x + 16) * 3 + c];
        // The source interleaves its channels while the tensor holds one whole plane after
        // another, hence the different index. The expected value repeats the same float steps, so
        // exact equality is required.
        ASSERT_EQ(tensor[c * 384 * 384 + y * 384 + x],
                  (static_cast<float>(s) / 255.0f - orientation_mean[c]) / orientation_std[c]);
      }
    }
  }
}

TEST(Orientation, OnePixelBecomesAUniformSquare) {
  const std::vector<uint8_t> rgb = {201, 17, 96};
  // With a single source sample in each direction, every output sample has one tap, whose weight
  // becomes 1 once normalised.
  const std::vector<uint8_t> square = resample_rgb8_to_square(rgb, 1, 1);
  ASSERT_EQ(square.size(), 416u * 416 * 3);
  for (size_t p = 0; p < 416 * 416; ++p) {
    ASSERT_EQ(square[p * 3 + 0], 201);
    ASSERT_EQ(square[p * 3 + 1], 17);
    ASSERT_EQ(square[p * 3 + 2], 96);
  }
}

// The resampling written straight from its definition, one output sample at
// a time.
struct DirectTaps {
  // The first source index that contributes; w[t] is the weight of source sample first + t, so the
  // taps are always consecutive.
  size_t first = 0;
  std::vector<float> w;
};
// Gives the weights of a triangle filter for output sample i of 416, taken from n source samples.
// For n = 832 and i = 0 the ratio and support are 2 and the centre is 1. The range -1 to 3 is
// clamped to samples 0, 1 and 2 with weights 0.75, 0.75 and 0.25, which are then divided by their
// sum, 1.75.
DirectTaps direct_taps(uint32_t n, uint32_t i) {
  const float ratio = static_cast<float>(n) / 416.0f;
  // When shrinking, the triangle widens with the ratio so that all source samples count; when
  // enlarging it stays at 1, which is linear interpolation between neighbours.
  const float support = std::max(1.0f, ratio);
  const float centre = (static_cast<float>(i) + 0.5f) * ratio;
  int64_t first = static_cast<int64_t>(std::floor(centre - support));
  // The start is held within 0 to n - 1 and the end within first + 1 to n, so there is at least
  // one tap and no index leaves the source.
  first = std::min<int64_t>(std::max<int64_t>(first, 0), int64_t{n} - 1);
  int64_t end = static_cast<int64_t>(std::ceil(centre + support));
  end = std::min<int64_t>(std::max<int64_t>(end, first + 1), n);
  DirectTaps t;
  t.first = static_cast<size_t>(first);
  float sum = 0;
  for (int64_t j = first; j < end; ++j) {
    // Source sample j has its centre at j + 0.5, so the distance is measured from centre - 0.5.
    const float v = 1.0f - std::fabs((static_cast<float>(j) - (centre - 0.5f)) / support);
    // Samples in the rounded range can lie on or beyond the triangle's edge. They are kept with
    // weight 0 so that the positions stay consecutive. For n = 416 the inner taps come out as 0,
    // 1, 0, which copies the sample.
    t.w.push_back(v > 0.0f ? v : 0.0f);
    sum += t.w.back();
  }
  // At the borders part of the triangle is cut off; without this division the picture would darken
  // there.
  for (float& v : t.w) v /= sum;
  return t;
}

std::vector<uint8_t> direct_resample(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(416 * 416 * 3);
  std::vector<DirectTaps> across;
  // The horizontal taps depend only on x, so they are computed once and used again for all rows
  // and channels.
  for (uint32_t x = 0; x < 416; ++x) across.push_back(direct_taps(w, x));
  // Holds one output row after the vertical pass, still at the source width and in float. Rounding
  // happens only after the horizontal pass; rounding here as well would change the bytes.
  std::vector<float> column(w);
  for (uint32_t y = 0; y < 416; ++y) {
    const DirectTaps down = direct_taps(h, y);
    for (size_t c = 0; c < 3; ++c) {
      for (uint32_t x = 0; x < w; ++x) {
        float acc = 0;
        for (size_t s = 0; s < down.w.size(); ++s) {
          // Float sums depend on their order, so both the tap order and doing the vertical pass
          // first are part of the definition being matched.
          acc += down.w[s] * static_cast<float>(rgb[((down.first + s) * w + x) * 3 + c]);
        }
        column[x] = acc;
      }
      for (uint32_t x = 0; x < 416; ++x) {
        float acc = 0;
        for (size_t t = 0; t < across[x].w.size(); ++t) acc += across[x].w[t] * column[across[x].first + t];
        // The sum is clamped before it is rounded and narrowed, since converting a float outside
        // the byte range would be undefined. Halves round away from zero, so 127.5 gives 128.
        out[(size_t{y} * 416 + x) * 3 + c] = static_cast<uint8_t>(std::round(std::min(255.0f, std::max(0.0f, acc))));
      }
    }
  }
  return out;
}

TEST(Orientation, ResamplerMatchesItsDefinitionBitForBit) {
  // Each of the sizes once as the width and once as the height.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 5760},   {300, 1},     {416, 300},  {417, 416},
                                                 {1000, 417}, {3840, 1000}, {5760, 3840}};
  uint32_t seed = 1;
  for (const auto& [w, h] : sizes) {
    // The seed changes with each size, so the pictures have different content but stay the same
    // from run to run.
    const std::vector<uint8_t> rgb = noise(size_t{w} * h * 3, seed++);
    EXPECT_EQ(resample_rgb8_to_square(rgb, w, h), direct_resample(rgb, w, h)) << w << "x" << h;
  }
}

TEST(Orientation, TensorIsTheNormalisedCropOfTheResampledPicture) {
  // The detector resamples RGBA itself; its tensor must be the crop of the
  // definition's picture.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1000, 417}, {1, 300}, {5760, 3840}};
  uint32_t seed = 40;
  for (const auto& [w, h] : sizes) {
    const std::vector<uint8_t> rgba = noise(size_t{w} * h * 4, seed++);
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    // Copies three of every four bytes. The alpha left out is noise too, so any of it leaking into
    // the tensor would show up as a mismatch.
    for (size_t p = 0; p < size_t{w} * h; ++p) std::copy_n(&rgba[p * 4], 3, &rgb[p * 3]);
    const std::vector<uint8_t> square = direct_resample(rgb, w, h);
    const std::vector<float> tensor = orientation_input_tensor(rgba, w, h);
    // Mismatches are counted and reported once per size, as a separate message for each of 442368
    // samples would bury the result.
    size_t mismatches = 0;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 384; ++y) {
        for (size_t x = 0; x < 384; ++x) {
          const uint8_t s = square[((y + 16) * 416 + x + 16) * 3 + c];
          const float expected = (static_cast<float>(s) / 255.0f - orientation_mean[c]) / orientation_std[c];
          if (tensor[c * 384 * 384 + y * 384 + x] != expected) ++mismatches;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << w << "x" << h;
  }
}

TEST(Orientation, RowAtATimeResamplingEqualsTheTwoWholePasses) {
  // Sizes that shrink, grow, keep one side and fill a short last chunk of
  // rows; RGB and the RGBA tensor, whose alpha runs through the columns pass.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1500, 1000}, {5760, 3840}, {300, 417}, {416, 9}, {2, 2000}};
  uint32_t seed = 70;
  for (const auto& [w, h] : sizes) {
    const std::vector<uint8_t> rgb = noise(size_t{w} * h * 3, seed++);
    EXPECT_EQ(resample_rgb8_to_square(rgb, w, h), resample_rgb8_to_square_in_passes(rgb, w, h)) << w << "x" << h;
    const std::vector<uint8_t> rgba = noise(size_t{w} * h * 4, seed++);
    const std::vector<float> fast = orientation_input_tensor(rgba, w, h);
    const std::vector<float> reference = orientation_input_tensor_in_passes(rgba, w, h);
    // The sizes must agree first, because memcmp below reads as many bytes as fast holds from both
    // vectors.
    ASSERT_EQ(fast.size(), reference.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different
    // here.
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(float)), 0) << w << "x" << h;
  }
}

TEST(Orientation, AlphaChangesNothing) {
  std::vector<uint8_t> rgba = noise(250 * 170 * 4, 11);
  std::vector<uint8_t> opaque = rgba;
  // Starts at byte 3 and steps by 4, so only alpha is overwritten and both pictures keep the same
  // colours.
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  EXPECT_EQ(orientation_input_tensor(rgba, 250, 170), orientation_input_tensor(opaque, 250, 170));
  OrientationDetector detector = tiny_detector();
  auto a = detect_frame_orientation(detector, rgba.data(), rgba.size(), 250, 170);
  auto b = detect_frame_orientation(detector, opaque.data(), opaque.size(), 250, 170);
  ASSERT_TRUE(a.ok() && b.ok());
  // Identical tensors run on the same detector must give the same class, confidence and
  // probabilities, so the whole prediction is compared.
  EXPECT_EQ(a.value(), b.value());
}

TEST(Orientation, ModelFailuresCarryTheirPrefix) {
  const std::string garbage = "not a model";
  // Bytes that are no model are refused when the detector is created, and the runtime's own
  // message must survive behind the prefix.
  auto bad = new_orientation_detector_from(std::span(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("loading embedded orientation model: ")) << bad.error().message;
  EXPECT_NE(bad.error().message.find("protobuf parsing failed"), std::string::npos) << bad.error().message;

  auto int64 = new_orientation_detector_from(ostrel::testing::tiny_orientation_model_int64());
  // This model loads without complaint; its output type only matters when the scores are read, so
  // the failure belongs to the detection call.
  ASSERT_TRUE(int64.ok()) << int64.error().message;
  const std::vector<uint8_t> px = solid_rgba(40, 30, 255, 0, 0);
  auto guess = detect_frame_orientation(int64.value(), px.data(), px.size(), 40, 30);
  ASSERT_FALSE(guess.ok());
  EXPECT_TRUE(guess.error().message.starts_with("extracting logits: ")) << guess.error().message;
}

TEST(Orientation, ThreeScoresLeaveTheFourthAtZero) {
  auto three = new_orientation_detector_from(ostrel::testing::tiny_orientation_model_three());
  ASSERT_TRUE(three.ok()) << three.error().message;
  const std::vector<uint8_t> px = solid_rgba(40, 30, 0, 255, 0);
  auto guess = detect_frame_orientation(three.value(), px.data(), px.size(), 40, 30);
  ASSERT_TRUE(guess.ok()) << guess.error().message;
  std::array<double, 4> s = ostrel::testing::tiny_scores({normalised(0, 0), normalised(255, 1), normalised(0, 2)}, 3);
  // The missing class gets a score of 0, not a probability of 0: it still takes part in the
  // softmax, where it contributes a term like the others.
  s[3] = 0;
  const std::array<double, 4> p = reference_softmax(s);
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(guess.value().probabilities[k], p[k], 1e-6) << k;
  EXPECT_EQ(guess.value().class_index, 1);
}

TEST(Orientation, BuildWithoutAModelSaysSo) {
  // Guards the test's premise: with a model embedded, the call below could succeed and the
  // expected message would not apply.
  ASSERT_TRUE(embedded_orientation_model().empty());  // the tests' build embeds none
  auto d = new_orientation_detector();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, "loading embedded orientation model: this build carries no orientation model");
}

TEST(Orientation, TwoDetectorsOnTwoThreadsShareOneEnvironment) {
  // Each thread constructs its result in a slot of its own, and the slots are read only after both
  // joins, so the test needs no lock.
  std::optional<Result<OrientationDetector>> a;
  std::optional<Result<OrientationDetector>> b;
  std::thread ta([&] { a.emplace(new_orientation_detector_from(ostrel::testing::tiny_orientation_model())); });
  std::thread tb([&] { b.emplace(new_orientation_detector_from(ostrel::testing::tiny_orientation_model())); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a->ok() && b->ok());
  // Both detectors must hold the same environment, and the count must show a single creation even
  // though the two threads may ask for it at the same moment.
  EXPECT_EQ(a->value().env(), b->value().env());
  EXPECT_EQ(ort::env_creations(), 1u);
}

}  // namespace
}  // namespace ostrel::defects
