// Whole frames rendered to 16-bit images and to 8-bit RGB: each pixel as the
// per-pixel reference gives it.
#include "legacy/frame_render.h"

#include "legacy/pixel_render_reference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::legacy {
namespace {

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }

TEST(FrameRender, RendersEveryPixelAsThePixelRenderDoes) {
  const uint32_t width = 7, height = 3;
  std::vector<uint16_t> pixels(width * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>((i * 2719 + 300) % 65536);
  for (uint8_t process : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    PreviewParams params;
    params.process = process;
    params.master_gamma = 1.3f;
    for (bool grey : {false, true}) {
      auto image = render_frame_image(pixels, width, height, params, grey);
      ASSERT_TRUE(image.ok()) << image.error().message;
      ASSERT_EQ(image.value().type(), grey ? CV_16UC1 : CV_16UC3);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          const uint16_t* in = &pixels[(y * width + x) * 3];
          const Rgb want = legacy_render_pixel(params, in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f, grey);
          const auto sample = [](float v) {
            return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
          };
          const auto* out = image.value().ptr<uint16_t>(static_cast<int>(y));
          if (grey) {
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

TEST(FrameRender, GreyForBlackAndWhiteNegativesAndReversalsUnderInversion) {
  struct Case {
    uint8_t process;
    bool invert;
    bool grey;
  };
  for (const Case& c : std::vector<Case>{{0, true, false},
                                         {1, true, true},
                                         {2, true, false},
                                         {3, true, true},
                                         {1, false, false},
                                         {3, false, false}}) {
    PreviewParams params;
    params.process = c.process;
    params.invert = c.invert;
    EXPECT_EQ(renders_in_grey(params), c.grey) << int(c.process) << " " << c.invert;
  }
}

TEST(LegacyRenderRgb8, EachPixelAsTheSinglePixelRenderRounded) {
  PreviewParams p;
  p.black = {0.05f, 0.04f, 0.03f};
  p.white = {0.9f, 0.85f, 0.8f};
  p.crossover = {0.1f, 0, -0.1f};
  const std::vector<uint16_t> pixels{0, 0, 0, 65535, 65535, 65535, 30000, 12000, 6000, 8000, 9000, 10000, 7};
  for (uint8_t process : {0, 1, 2, 3}) {
    p.process = process;
    const std::vector<uint8_t> out = legacy_render_rgb8(process, pixels, p);
    ASSERT_EQ(out.size(), 12u);  // the trailing partial pixel is ignored
    const bool mono = process == 1 || process == 3;
    for (size_t i = 0; i < 4; ++i) {
      const Rgb want = legacy_render_pixel(p, pixels[i * 3] / 65535.0f, pixels[i * 3 + 1] / 65535.0f,
                                           pixels[i * 3 + 2] / 65535.0f, mono);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[i * 3 + c], to_byte(want[c])) << int{process} << " " << i << " " << c;
      if (mono) {
        EXPECT_TRUE(out[i * 3] == out[i * 3 + 1] && out[i * 3 + 1] == out[i * 3 + 2]);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::legacy
