// Whole frames rendered to 16-bit images and to 8-bit RGB: each pixel as the
// per-pixel reference gives it.
#include "legacy/frame_render.h"

#include "base/num.h"
#include "legacy/pixel_render_reference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ostrel::legacy {
namespace {

// Rounding comes before the clamp, so the cast only meets whole numbers from 0 to 255; halves go
// away from zero: 0.5 scales to 127.5 and gives 128.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }

TEST(FrameRender, RendersEveryPixelAsThePixelRenderDoes) {
  const uint32_t width = 7, height = 3;
  std::vector<uint16_t> pixels(width * height * 3);
  // The ramp wraps at 65536 to mix dark and bright values: sample 23 is 62837 and sample 24 is 20.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>((i * 2719 + 300) % 65536);
  for (uint8_t process : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    PreviewParams params;
    params.process = process;
    params.master_gamma = 1.3f;
    // Grey is passed to both renderers apart from the process, so each process is compared in
    // colour and in grey.
    for (bool grey : {false, true}) {
      auto image = render_frame_image(pixels, width, height, params, grey);
      ASSERT_TRUE(image.ok()) << image.error().message;
      ASSERT_EQ(image.value().type(), grey ? CV_16UC1 : CV_16UC3);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          // The input is row by row with three interleaved values a pixel: pixel (2, 1) starts at
          // (1 * 7 + 2) * 3 = 27.
          const uint16_t* in = &pixels[(y * width + x) * 3];
          const Rgb want = legacy_render_pixel(params, in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f, grey);
          // Here the clamp comes first and the rounding last; for 0.5 the product 32767.5 rounds
          // up to 32768.
          const auto sample = [](float v) {
            return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
          };
          // The row pointer is taken anew for each y, so this check holds even if the image's rows
          // have padding between them.
          const auto* out = image.value().ptr<uint16_t>(static_cast<int>(y));
          if (grey) {
            // A grey image has one value a pixel, compared with the reference's first channel
            // alone.
            EXPECT_EQ(out[x], sample(want[0])) << x << "," << y;
          } else {  // stored blue, green, red
            EXPECT_EQ(out[x * 3 + 0], sample(want[2])) << x << "," << y;
            EXPECT_EQ(out[x * 3 + 1], sample(want[1])) << x << "," << y;
            EXPECT_EQ(out[x * 3 + 2], sample(want[0])) << x << "," << y;
          }
        }
      }
    }
  }
}

// The sample of a rendered channel, by its definition.
uint16_t defined_sample(float v) { return sat_cast<uint16_t>(std::round(v * 65535.0f)); }

// Every value of every channel, in a frame large enough to be rendered
// through the channels' tables where its conversion allows: each sample is
// the per-pixel reference's, rounded and clamped, in levels with and
// without a master gamma, unconverted, as a slide, as a coupled negative
// (whose channels meet, so no table) and in grey.
TEST(FrameRender, ALargeFrameHasThePixelRendersBitsForEveryValue) {
  // 307200 pixels are more than four full rounds of the 65536 possible values, so each channel
  // meets every value at least four times.
  const uint32_t width = 1024, height = 300;
  std::vector<uint16_t> pixels(size_t{width} * height * 3);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    // Odd multipliers visit every 16-bit value in each channel.
    pixels[i * 3] = static_cast<uint16_t>(i);
    // The cast keeps the low 16 bits: pixel 9 gives 71271, stored as 5735.
    pixels[i * 3 + 1] = static_cast<uint16_t>(i * 7919);
    pixels[i * 3 + 2] = static_cast<uint16_t>(i * 104729 + 13);
  }
  struct Case {
    const char* what;
    PreviewParams params;
    bool grey;
  };
  PreviewParams levels;
  levels.black = {0.05f, 0.04f, 0.03f};
  levels.white = {0.9f, 0.85f, 0.8f};
  levels.gamma = {1.1f, 0.9f, 1.0f};
  // Each variant copies the settings as they stand at that point. The slide and grey cases start
  // from this one and so inherit its master gamma and master black; the unconverted and coupled
  // cases start from the plain levels.
  PreviewParams gamma = levels;
  gamma.master_gamma = 1.3f;
  gamma.master_black = 0.02f;
  PreviewParams unconverted = levels;
  unconverted.invert = false;
  PreviewParams slide = gamma;
  slide.process = 2;
  PreviewParams coupled = levels;
  coupled.coupling = 0.4f;
  PreviewParams grey = gamma;
  grey.process = 1;
  for (const Case& c : std::vector<Case>{{"levels", levels, false},
                                         {"master gamma", gamma, false},
                                         {"unconverted", unconverted, false},
                                         {"slide", slide, false},
                                         {"coupled negative", coupled, false},
                                         {"grey", grey, true}}) {
    SCOPED_TRACE(c.what);
    auto image = render_frame_image(pixels, width, height, c.params, c.grey);
    ASSERT_TRUE(image.ok()) << image.error().message;
    // Mismatches are counted rather than expected one by one, so a broken conversion does not
    // flood the log with hundreds of thousands of failures.
    size_t wrong = 0;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
      const uint16_t* in = &pixels[i * 3];
      const Rgb want = legacy_render_pixel(c.params, in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f, c.grey);
      // The index i runs through the whole image from row 0, which needs the rows to lie in memory
      // without gaps.
      const auto* out = image.value().ptr<uint16_t>(0);
      // In colour the whole chain of three comparisons belongs to the second branch, with the
      // stored blue, green, red order set against the reference's red, green, blue.
      const bool same = c.grey ? out[i] == defined_sample(want[0])
                               : out[i * 3] == defined_sample(want[2]) && out[i * 3 + 1] == defined_sample(want[1]) &&
                                     out[i * 3 + 2] == defined_sample(want[0]);
      // The short circuit raises the count only for a mismatch; the first three are reported with
      // their input, and later ones still count towards the total.
      if (!same && ++wrong <= 3) ADD_FAILURE() << "pixel " << i << " (" << in[0] << ", " << in[1] << ", " << in[2] << ")";
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The inline rounding gives the bits of std::round and the clamp: on both
// sides of every half-way point, at the ends, and for NaN and infinities.
TEST(FrameRender, ChannelSamplesRoundAsTheDefinition) {
  std::vector<float> values = {0.0f, -0.0f, -1.0f, 1.0f, 2.0f, 1e30f, -1e30f, std::nanf(""),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min()};
  // Starting at -1 and ending at 65536 puts half-way points beyond both ends of the range, at -0.5
  // and 65536.5 in sample units, where the clamp decides.
  for (int n = -1; n <= 65536; ++n) {
    float v = (static_cast<float>(n) + 0.5f) / 65535.0f;
    // Three steps down, then seven values pushed on the way up: three floats below the computed
    // half-way point, the point itself and three above. The targets -1 and 2 lie outside the
    // tested range, so the direction holds for negative values too.
    for (int step = 0; step < 3; ++step) v = std::nextafter(v, -1.0f);
    for (int step = 0; step < 7; ++step, v = std::nextafter(v, 2.0f)) values.push_back(v);
    // The float nearest each whole sample is tested as well, away from the rounding boundary.
    values.push_back(static_cast<float>(n) / 65535.0f);
  }
  for (const float v : values) EXPECT_EQ(render_channel_sample(v), defined_sample(v)) << v;
}

TEST(FrameRender, GreyForBlackAndWhiteNegativesAndReversalsUnderInversion) {
  struct Case {
    uint8_t process;
    bool invert;
    bool grey;
  };
  // Under inversion processes 1 and 3 are grey while 0 and 2 are not; without inversion 1 and 3
  // lose their grey.
  for (const Case& c : std::vector<Case>{{0, true, false},
                                         {1, true, true},
                                         {2, true, false},
                                         {3, true, true},
                                         {1, false, false},
                                         {3, false, false}}) {
    PreviewParams params;
    params.process = c.process;
    params.invert = c.invert;
    // The process is widened to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(renders_in_grey(params), c.grey) << int(c.process) << " " << c.invert;
  }
}

TEST(LegacyRenderRgb8, EachPixelAsTheSinglePixelRenderRounded) {
  PreviewParams p;
  p.black = {0.05f, 0.04f, 0.03f};
  p.white = {0.9f, 0.85f, 0.8f};
  p.crossover = {0.1f, 0, -0.1f};
  // Thirteen values make four whole pixels, among them both ends of the range, and one value left
  // over.
  const std::vector<uint16_t> pixels{0, 0, 0, 65535, 65535, 65535, 30000, 12000, 6000, 8000, 9000, 10000, 7};
  for (uint8_t process : {0, 1, 2, 3}) {
    // The process is given twice, as an argument and inside the parameters; both are kept equal,
    // and the other settings carry over between rounds.
    p.process = process;
    const std::vector<uint8_t> out = legacy_render_rgb8(process, pixels, p);
    ASSERT_EQ(out.size(), 12u);  // the trailing partial pixel is ignored
    const bool mono = process == 1 || process == 3;
    for (size_t i = 0; i < 4; ++i) {
      const Rgb want = legacy_render_pixel(p, pixels[i * 3] / 65535.0f, pixels[i * 3 + 1] / 65535.0f,
                                           pixels[i * 3 + 2] / 65535.0f, mono);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[i * 3 + c], to_byte(want[c])) << int{process} << " " << i << " " << c;
      if (mono) {
        // Grey output still has three bytes a pixel, and they must be equal to each other, not
        // only close to the reference.
        EXPECT_TRUE(out[i * 3] == out[i * 3 + 1] && out[i * 3 + 1] == out[i * 3 + 2]);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::legacy
