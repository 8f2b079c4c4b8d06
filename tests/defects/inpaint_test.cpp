/*
 * Pins down how `inpaint_defects` and `inpaint_defects_into` repair the three-byte pixels that a
 * mask of one byte per pixel marks. A synthetic film picture goes in with a mask of known count;
 * the captured log tells whether the whole-image pass ran, and the output is held against OpenCV's
 * own result, a fresh repair or the untouched picture. Refusals are covered too: a mask with no
 * marks is turned down silently, sizes that disagree with one logged line.
 */
#include "defects/inpaint.h"

#include "support/log_capture.h"
#include "test_pictures.h"

#include <gtest/gtest.h>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <numeric>

namespace ostrel::defects {
namespace {

constexpr const char* kPassLine = "[inpaint:navier_stokes] whole-image pass";

// Steps through the pixels by `stride`, wrapping at `length`. The marks fall on `n` different
// pixels as long as `n` is at most `length` and the two share no factor: 37 visits all of 10,000
// pixels before it repeats, whereas 50 would reach only 200.
std::vector<uint8_t> first_n_set(size_t length, size_t n, size_t stride) {
  std::vector<uint8_t> mask(length, 0);
  for (size_t k = 0; k < n; ++k) mask[(k * stride) % length] = 1;
  return mask;
}

// OpenCV's own Navier-Stokes result for the same picture and mask.
std::vector<uint8_t> opencv_ns(const std::vector<uint8_t>& pic, size_t w, size_t h, const std::vector<uint8_t>& mask) {
  // The header borrows the bytes of `pic` without a copy, and cv::Mat takes no const pointer,
  // hence the cast; `cv::inpaint` only reads its source.
  cv::Mat image(static_cast<int>(h), static_cast<int>(w), CV_8UC3, const_cast<uint8_t*>(pic.data()));
  cv::Mat m(static_cast<int>(h), static_cast<int>(w), CV_8UC1);
  for (size_t i = 0; i < mask.size(); ++i) m.data[i] = mask[i] ? 255 : 0;
  cv::Mat out;
  cv::inpaint(image, m, out, 3.0, cv::INPAINT_NS);
  return {out.data, out.data + out.total() * 3};
}

TEST(Inpaint, TwoPercentGoesToThePatchFillAndMoreToOneOpenCvPass) {
  const size_t w = 100, h = 100;
  const auto pic = testing::film_picture<uint8_t>(w, h, 3, 255.0f);
  struct Case {
    size_t defects;
    bool whole_image;
  };
  // Of 10,000 pixels, 200 are exactly 2 % and still go to the patch fill; 201 is the first count
  // past the limit.
  for (const Case c : {Case{200, false}, Case{201, true}, Case{1, false}, Case{5000, true}}) {
    SCOPED_TRACE(c.defects);
    const auto mask = first_n_set(w * h, c.defects, 37);
    // Two marks on one pixel would turn 201 into 200 and test the wrong side of the limit.
    ASSERT_EQ(static_cast<size_t>(std::count(mask.begin(), mask.end(), 1)), c.defects);
    ostrel::testing::LogCapture log;
    const auto out = inpaint_defects(pic, w, h, mask);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(log.matching(kPassLine).size(), c.whole_image ? 1u : 0u);

    const auto reference = opencv_ns(pic, w, h, mask);
    size_t same_as_opencv = 0, masked_values = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      for (size_t k = i * 3; k < i * 3 + 3; ++k) {
        if (!mask[i]) {
          ASSERT_EQ((*out)[k], pic[k]) << "unmasked byte " << k << " changed";
        } else {
          ++masked_values;
          // Counted rather than asserted, since the patch fill may match OpenCV on some bytes by
          // chance; it must only not match on all of them.
          same_as_opencv += (*out)[k] == reference[k];
        }
      }
    }
    // The whole-image pass is OpenCV's result, byte for byte; the patch
    // fill is not.
    if (c.whole_image) EXPECT_EQ(same_as_opencv, masked_values);
    else EXPECT_LT(same_as_opencv, masked_values);
  }
}

TEST(Inpaint, ThePassLogsItsMethodAndDefectCount) {
  const size_t w = 200, h = 200;
  const auto pic = testing::film_picture<uint8_t>(w, h, 3, 255.0f);
  // 1,234 of 40,000 pixels are about 3.1 %, enough for the whole-image pass.
  const auto mask = first_n_set(w * h, 1234, 29);
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(inpaint_defects(pic, w, h, mask).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::info);
  EXPECT_EQ(lines[0].target, "ostrel::inpaint_core");
  EXPECT_EQ(lines[0].message, "    [inpaint:navier_stokes] whole-image pass (1234 defect px)");
}

TEST(Inpaint, NothingToRepairOrSizesThatDoNotFitGiveNone) {
  const size_t w = 20, h = 10;
  const auto pic = testing::film_picture<uint8_t>(w, h, 3, 255.0f);
  const std::vector<uint8_t> some(w * h, 1), none_set(w * h, 0);
  struct Case {
    const char* name;
    size_t picture_bytes, mask_bytes;
    bool any;
    size_t warnings;
  };
  // With `any` set the whole mask is marked, so only the sizes can cause the refusal: 599 picture
  // bytes for 600, or 201 mask bytes for 200.
  for (const Case c : {Case{"an all-zero mask", w * h * 3, w * h, false, 0},
                       Case{"a picture one byte short", w * h * 3 - 1, w * h, true, 1},
                       Case{"a mask one byte long", w * h * 3, w * h + 1, true, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p(pic.begin(), pic.begin() + static_cast<ptrdiff_t>(std::min(c.picture_bytes, pic.size())));
    p.resize(c.picture_bytes, 0);
    std::vector<uint8_t> m(c.mask_bytes, c.any ? 1 : 0);
    ostrel::testing::LogCapture log;
    EXPECT_FALSE(inpaint_defects(p, w, h, m).has_value());
    EXPECT_EQ(log.lines().size(), c.warnings);
  }
}

// A kept buffer of any size and content heals to the bytes a new one gets,
// through the patch fill and through the whole-image pass, and a mask that
// marks nothing says so the same way.
TEST(Inpaint, HealingIntoAKeptBufferGivesTheBytesOfANewOne) {
  const size_t w = 100, h = 100;
  const auto pic = testing::film_picture<uint8_t>(w, h, 3, 255.0f, 3, 0.01f);
  struct Case {
    const char* name;
    size_t defects;
    size_t kept_bytes;
  };
  for (const Case c : {Case{"patch fill, an empty buffer", 150, 0},
                       Case{"patch fill, a smaller buffer", 150, w * h},
                       Case{"patch fill, a larger buffer", 150, w * h * 5},
                       Case{"patch fill, a buffer of the same size", 200, w * h * 3},
                       Case{"whole-image pass, a buffer of the same size", 5000, w * h * 3},
                       Case{"nothing marked", 0, w * h * 3}}) {
    SCOPED_TRACE(c.name);
    const auto mask = first_n_set(w * h, c.defects, 37);
    const auto fresh = inpaint_defects(pic, w, h, mask);
    PictureBytes kept(c.kept_bytes);
    // A byte the repair left unwritten would keep this pattern and show against the fresh result.
    std::fill(kept.begin(), kept.end(), uint8_t{0xA5});
    const bool healed = inpaint_defects_into(pic, w, h, mask, kept);
    ASSERT_EQ(healed, fresh.has_value());
    // With nothing marked, `fresh` holds no picture to compare with.
    if (!healed) continue;
    ASSERT_EQ(kept.size(), pic.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), fresh->begin())) << "the kept buffer's bytes differ";
    EXPECT_FALSE(std::equal(kept.begin(), kept.end(), pic.begin())) << "nothing was repaired";
  }
}

TEST(Inpaint, MethodNames) {
  EXPECT_EQ(inpaint_method_name(InpaintMethod::telea), "telea");
  EXPECT_EQ(inpaint_method_name(InpaintMethod::navier_stokes), "navier_stokes");
  EXPECT_EQ(inpaint_method_name(InpaintMethod::patch_based), "patch_based");
  EXPECT_EQ(inpaint_method_name(InpaintMethod::fsr), "fsr");
}

}  // namespace
}  // namespace ostrel::defects
