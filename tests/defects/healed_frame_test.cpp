// A synthetic frame with dust specks and a scratch over a known clean
// picture, healed end to end from its heat map: the heat map becomes a
// defect mask, the mask is carried onto the frame, and the frame is
// inpainted.
#include "defects/heatmap_mask.h"
#include "defects/inpaint.h"
#include "defects/mask_geometry.h"
#include "test_pictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace ostrel::defects {
namespace {

TEST(HealedFrame, SpecksAndAScratchHealTowardsTheCleanPicture) {
  const size_t w = 480, h = 320;
  const auto clean = testing::film_picture<uint8_t>(w, h, 3, 255.0f, 21);

  // Damage: bright dust specks and a dark, slightly slanted scratch.
  std::vector<uint8_t> dirt(w * h, 0);
  for (int k = 0; k < 24; ++k) {
    testing::mark_disc(dirt, w, h, 25.0f + 18.5f * k, 30.0f + 97.0f * (k % 3) + 7.0f * (k % 5), 2.5f + (k % 3));
  }
  for (size_t x = 60; x < 420; ++x) {
    const size_t y = 250 + (x - 60) / 40;
    dirt[y * w + x] = dirt[(y + 1) * w + x] = 255;
  }
  auto damaged = clean;
  for (size_t i = 0; i < dirt.size(); ++i) {
    for (size_t c = 0; c < 3; ++c) {
      damaged[i * 3 + c] = dirt[i] ? static_cast<uint8_t>(i % 7 < 5 ? 245 : 30) : clean[i * 3 + c];
    }
  }

  // The detector's heat map: half resolution, each cell the largest
  // confidence of its 2 × 2 block.
  const size_t mw = w / 2, mh = h / 2;
  std::vector<uint8_t> heat(mw * mh, 0);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (dirt[y * w + x]) heat[(y / 2) * mw + x / 2] = 240;
    }
  }
  const auto params = heatmap_mask_params(HeatmapKind::dust, 1, static_cast<uint32_t>(mw), static_cast<uint32_t>(w));
  ASSERT_TRUE(params.has_value());
  const auto cells = threshold_heatmap_mask(heat, mw, mh, *params);
  ASSERT_TRUE(cells.has_value());
  const auto mask = crop_resample_mask_max(*cells, mw, mh, w, h, {0, 0, w, h});
  for (size_t i = 0; i < dirt.size(); ++i) {
    if (dirt[i]) {
      ASSERT_EQ(mask[i], 255) << "damaged pixel " << i << " is outside the mask";
    }
  }

  const auto healed = inpaint_defects(damaged, w, h, mask);
  ASSERT_TRUE(healed.has_value());
  double error_before = 0, error_after = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    for (size_t k = i * 3; k < i * 3 + 3; ++k) {
      if (!mask[i]) {
        ASSERT_EQ((*healed)[k], damaged[k]) << "byte " << k << " outside the mask changed";
        continue;
      }
      error_before += std::abs(damaged[k] - clean[k]);
      error_after += std::abs((*healed)[k] - clean[k]);
    }
  }
  EXPECT_LT(error_after, error_before / 4) << "mean error inside the mask before " << error_before
                                           << ", after " << error_after;

  // Damaged above, healed below, for a look.
  const std::filesystem::path dir = std::filesystem::path(OSTREL_TEST_OUT) / "defects";
  std::filesystem::create_directories(dir);
  cv::Mat sheet(static_cast<int>(2 * h), static_cast<int>(w), CV_8UC3);
  std::copy(damaged.begin(), damaged.end(), sheet.data);
  std::copy(healed->begin(), healed->end(), sheet.data + damaged.size());
  cv::Mat bgr;
  cv::cvtColor(sheet, bgr, cv::COLOR_RGB2BGR);
  EXPECT_TRUE(cv::imwrite((dir / "healed_frame.png").string(), bgr));
}

}  // namespace
}  // namespace ostrel::defects
