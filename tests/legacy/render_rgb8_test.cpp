// Whole images rendered to 8-bit RGB through the levels conversion.
#include "legacy/pixel_render.h"
#include "legacy/pixel_renderer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::legacy {
namespace {

// The clamp comes before the cast, because converting a float outside the byte's range is
// undefined.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }

TEST(LegacyRenderRgb8, EachPixelAsTheSinglePixelRenderRounded) {
  PreviewParams p;
  p.black = {0.05f, 0.04f, 0.03f};
  p.white = {0.9f, 0.85f, 0.8f};
  p.crossover = {0.1f, 0, -0.1f};
  // Thirteen samples: black, white, two coloured pixels and a lone 7, so four pixels give twelve
  // bytes.
  const std::vector<uint16_t> pixels{0, 0, 0, 65535, 65535, 65535, 30000, 12000, 6000, 8000, 9000, 10000, 7};
  for (uint8_t process : {0, 1, 2, 3}) {
    // The single-pixel render receives no process argument, so the record must carry the same one.
    p.process = process;
    const std::vector<uint8_t> out = legacy_render_rgb8(process, pixels, p);
    ASSERT_EQ(out.size(), 12u);  // the trailing partial pixel is ignored
    const bool mono = process == 1 || process == 3;
    for (size_t i = 0; i < 4; ++i) {
      const Rgb want = legacy_render_pixel(p, pixels[i * 3] / 65535.0f, pixels[i * 3 + 1] / 65535.0f,
                                           pixels[i * 3 + 2] / 65535.0f, mono);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out[i * 3 + c], to_byte(want[c])) << int{process} << " " << i << " " << c;
      // The coloured pixels matter here: 30000, 12000, 6000 must still come out as three equal
      // bytes.
      if (mono) {
        EXPECT_TRUE(out[i * 3] == out[i * 3 + 1] && out[i * 3 + 1] == out[i * 3 + 2]);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::legacy
