#include "defects/inpaint_regions.h"
#include "defects/inpaint.h"
#include "test_pictures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <string>

namespace ostrel::defects {
namespace {

struct MaskFixture {
  std::string name;
  int width = 0;
  int height = 0;
  cv::Mat mask;
};

cv::Mat blank(int w, int h) { return cv::Mat::zeros(h, w, CV_8UC1); }

void mark(cv::Mat& m, int x, int y, int w, int h) { m(cv::Rect(x, y, w, h) & cv::Rect(0, 0, m.cols, m.rows)) = 255; }

std::vector<MaskFixture> fixtures() {
  std::vector<MaskFixture> out;
  {
    // Single-pixel and 2 × 2 specks all over.
    cv::Mat m = blank(160, 120);
    std::mt19937 rng(5);
    for (int k = 0; k < 60; ++k)
      mark(m, static_cast<int>(rng() % 160), static_cast<int>(rng() % 120), 1 + k % 2, 1 + k % 2);
    out.push_back({"specks", 160, 120, m});
  }
  {
    // A long thin scratch, slanting across the whole picture, and a
    // straight one along a row.
    cv::Mat m = blank(200, 90);
    for (int x = 0; x < 200; ++x) mark(m, x, 5 + x * 60 / 200, 1, 2);
    mark(m, 10, 80, 180, 1);
    out.push_back({"long scratch", 200, 90, m});
  }
  {
    // Pairs of specks 1 to 14 columns apart, and the same in rows and on
    // the diagonal: near enough to read each other or just too far.
    cv::Mat m = blank(240, 240);
    for (int gap = 1; gap <= 14; ++gap) {
      const int y = 8 + (gap - 1) * 16;
      mark(m, 10, y, 3, 3);
      mark(m, 13 + gap, y, 3, 3);
      mark(m, 80 + (gap % 3), 8 + (gap - 1) * 16, 2, 2);
      mark(m, 80 + (gap % 3), 8 + (gap - 1) * 16 + 2 + gap, 2, 2);
      mark(m, 150, y, 2, 2);
      mark(m, 152 + gap, y + 2 + gap, 2, 2);
    }
    out.push_back({"near each other", 240, 240, m});
  }
  {
    // Components touching every edge and corner, and others one to five
    // pixels inside them.
    cv::Mat m = blank(100, 80);
    mark(m, 0, 0, 2, 2);
    mark(m, 98, 78, 2, 2);
    mark(m, 0, 78, 3, 2);
    mark(m, 97, 0, 3, 3);
    mark(m, 40, 0, 5, 1);
    mark(m, 0, 40, 1, 6);
    for (int d = 1; d <= 5; ++d) {
      mark(m, 10 + d * 12, 79 - d, 2, 1);
      mark(m, 99 - d, 10 + d * 10, 1, 2);
    }
    out.push_back({"near the edges", 100, 80, m});
  }
  {
    // 3 × 3 blobs until 5 % of the pixels are marked, as a dense frame.
    cv::Mat m = blank(300, 200);
    std::mt19937 rng(9);
    while (cv::countNonZero(m) * 20 < m.rows * m.cols)
      mark(m, static_cast<int>(rng() % 298), static_cast<int>(rng() % 198), 3, 3);
    out.push_back({"five percent of blobs", 300, 200, m});
  }
  return out;
}

cv::Mat picture(int w, int h, int channels, int depth = CV_8U) {
  const auto size_w = static_cast<size_t>(w), size_h = static_cast<size_t>(h), size_c = static_cast<size_t>(channels);
  if (depth == CV_16U) {
    auto samples = testing::film_picture<uint16_t>(size_w, size_h, size_c, 65535.0f, 3, 0.06f);
    return cv::Mat(h, w, CV_16UC(channels), samples.data()).clone();
  }
  auto samples = testing::film_picture<uint8_t>(size_w, size_h, size_c, 255.0f, 3, 0.06f);
  return cv::Mat(h, w, CV_8UC(channels), samples.data()).clone();
}

TEST(InpaintRegions, CropsGiveTheWholePictureResultByteForByte) {
  for (const MaskFixture& f : fixtures()) {
    for (const int depth : {CV_8U, CV_16U}) {
      for (const int channels : {3, 1}) {
        SCOPED_TRACE(f.name + ", channels " + std::to_string(channels) + (depth == CV_16U ? ", 16-bit" : ", 8-bit"));
        const cv::Mat image = picture(f.width, f.height, channels, depth);
        // Several crops, or the comparison would not show the cut.
        ASSERT_GT(inpaint_regions(f.mask).size(), 1u);
        cv::Mat whole;
        inpaint_navier_stokes_samples(image, f.mask, whole);
        cv::Mat by_regions;
        inpaint_navier_stokes_by_regions(image, f.mask, by_regions);
        cv::Mat in_place = image.clone();
        inpaint_navier_stokes_regions_in_place(in_place, f.mask);
        // The inpainting changed something, so equality is not two copies.
        EXPECT_GT(cv::norm(whole, image, cv::NORM_L1), 0.0);
        for (const cv::Mat* cut : {&by_regions, &in_place}) {
          ASSERT_EQ(cut->size(), whole.size());
          ASSERT_EQ(cut->type(), whole.type());
          const cv::Mat differs = whole != *cut;
          EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0) << (cut == &in_place ? "in place" : "into a copy");
        }
      }
    }
  }
}

TEST(InpaintRegions, ThreeChannelsInpaintAsThreeSingleOnes) {
  // What lets 16-bit pictures be inpainted a channel at a time with the
  // method of the 8-bit three-channel pass; and at 16 bits the repaired
  // samples are not merely 8-bit values widened.
  const MaskFixture f = fixtures().back();
  const cv::Mat image = picture(f.width, f.height, 3);
  cv::Mat together;
  inpaint_navier_stokes(image, f.mask, together);
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  for (cv::Mat& plane : planes) {
    cv::Mat repaired;
    inpaint_navier_stokes(plane, f.mask, repaired);
    plane = repaired;
  }
  cv::Mat apart;
  cv::merge(planes, apart);
  const cv::Mat differs = together != apart;
  EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);

  const cv::Mat deep = picture(f.width, f.height, 3, CV_16U);
  cv::Mat healed;
  inpaint_navier_stokes_samples(deep, f.mask, healed);
  size_t samples = 0, widened = 0;
  for (int y = 0; y < healed.rows; ++y) {
    for (int x = 0; x < healed.cols; ++x) {
      if (f.mask.at<uint8_t>(y, x) == 0) continue;
      for (int c = 0; c < 3; ++c) {
        ++samples;
        widened += healed.at<cv::Vec3w>(y, x)[c] % 257 == 0 ? 1 : 0;
      }
    }
  }
  EXPECT_LT(widened * 20, samples);
}

// A band wider than the reach and tall enough to hold more pixels than
// are inpainted in one three-channel call, beside a few specks.
MaskFixture wide_band() {
  cv::Mat m = blank(120, 500);
  mark(m, 30, 0, 40, 500);
  mark(m, 90, 30, 3, 3);
  mark(m, 100, 400, 2, 2);
  return {"wide band", 120, 500, m};
}

TEST(InpaintRegions, ManyMarkedPixelsGoChannelByChannelWithTheSameBytes) {
  const MaskFixture f = wide_band();
  ASSERT_GE(cv::countNonZero(f.mask), inpaint_channels_apart_from);
  const cv::Mat image = picture(f.width, f.height, 3);
  cv::Mat together, samples;
  inpaint_navier_stokes(image, f.mask, together);
  inpaint_navier_stokes_samples(image, f.mask, samples);
  EXPECT_GT(cv::norm(together, image, cv::NORM_L1), 0.0);
  const cv::Mat differs = together != samples;
  EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
}

TEST(InpaintRegions, TopEightBitsKeptHealsTheEightBitPictureTheFileHolds) {
  // The reference step by step: the picture cut to eight bits as a JPEG
  // export cuts it, one call on the whole of it, each repaired sample
  // widened by 256; every other sample as it was.
  std::vector<MaskFixture> cases = fixtures();
  cases.push_back(wide_band());
  for (const MaskFixture& f : cases) {
    for (const int channels : {3, 1}) {
      SCOPED_TRACE(f.name + ", channels " + std::to_string(channels));
      const cv::Mat image = picture(f.width, f.height, channels, CV_16U);
      cv::Mat eight, expected;
      cv::convertScaleAbs(image, eight, 1.0 / 256.0, 0.0);
      inpaint_navier_stokes(eight, f.mask, expected);
      cv::Mat healed = image.clone();
      inpaint_navier_stokes_regions_in_place(healed, f.mask, KeptBits::top_eight);
      size_t wrong = 0, changed = 0, repaired = 0;
      for (int y = 0; y < image.rows; ++y) {
        const uint16_t* before = image.ptr<uint16_t>(y);
        const uint16_t* after = healed.ptr<uint16_t>(y);
        const uint8_t* want = expected.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols * channels; ++x) {
          if (f.mask.at<uint8_t>(y, x / channels) == 0) {
            changed += after[x] != before[x];
          } else {
            ++repaired;
            wrong += after[x] != want[x] * 256;
          }
        }
      }
      EXPECT_GT(repaired, 0u);
      EXPECT_EQ(wrong, 0u) << "repaired samples that are not the 8-bit result × 256";
      EXPECT_EQ(changed, 0u) << "unmarked samples that changed";
      // And the 8-bit picture cut from the result is the reference itself.
      cv::Mat cut;
      cv::convertScaleAbs(healed, cut, 1.0 / 256.0, 0.0);
      const cv::Mat differs = cut != expected;
      EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
    }
  }
}

// A picture of smooth film, no grain, so that any step a fill leaves shows
// against the picture's own; a band of `band_columns` over its whole height
// painted white as dust shows in the infrared map, and two specks to its
// right.
struct BandPicture {
  cv::Mat image;
  cv::Mat band;    // the band alone
  cv::Mat specks;  // the specks alone
  cv::Mat mask;    // both
};

BandPicture band_picture(int depth, int channels, int band_columns = 400) {
  constexpr int kWidth = 1000, kHeight = 400, kBandFrom = 250;
  BandPicture p;
  const auto w = static_cast<size_t>(kWidth), h = static_cast<size_t>(kHeight), c = static_cast<size_t>(channels);
  if (depth == CV_16U) {
    auto samples = testing::film_picture<uint16_t>(w, h, c, 65535.0f, 3, 0.0f);
    p.image = cv::Mat(kHeight, kWidth, CV_16UC(channels), samples.data()).clone();
  } else {
    auto samples = testing::film_picture<uint8_t>(w, h, c, 255.0f, 3, 0.0f);
    p.image = cv::Mat(kHeight, kWidth, CV_8UC(channels), samples.data()).clone();
  }
  p.band = blank(kWidth, kHeight);
  mark(p.band, kBandFrom, 0, band_columns, kHeight);
  p.specks = blank(kWidth, kHeight);
  mark(p.specks, 900, 60, 3, 3);
  mark(p.specks, 930, 300, 5, 2);
  p.mask = p.band | p.specks;
  p.image.setTo(cv::Scalar::all(depth == CV_16U ? 65535 : 255), p.mask);
  return p;
}

// The largest step between two neighbouring samples (in a row or a
// column) of which at least one is `where` the mask marks; or, with
// `where` empty, between two that are both unmarked by `mask`.
double largest_step(const cv::Mat& image, const cv::Mat& mask, bool where) {
  cv::Mat wide;
  image.convertTo(wide, CV_32F);
  const int channels = image.channels();
  double largest = 0;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      for (const cv::Point next : {cv::Point(x + 1, y), cv::Point(x, y + 1)}) {
        if (next.x >= image.cols || next.y >= image.rows) continue;
        const bool a = mask.at<uint8_t>(y, x) != 0, b = mask.at<uint8_t>(next) != 0;
        if (where ? !(a || b) : (a || b)) continue;
        for (int ch = 0; ch < channels; ++ch) {
          const float u = wide.ptr<float>(y)[x * channels + ch], v = wide.ptr<float>(next.y)[next.x * channels + ch];
          largest = std::max(largest, static_cast<double>(std::abs(u - v)));
        }
      }
    }
  }
  return largest;
}

TEST(InpaintRegions, ALargeGroupIsFilledCoarseToFineAndSpecksAsBefore) {
  for (const KeptBits kept : {KeptBits::all, KeptBits::top_eight}) {
    for (const int channels : {3, 1}) {
      SCOPED_TRACE(std::string(kept == KeptBits::all ? "16 bits kept" : "top eight kept") + ", channels " +
                   std::to_string(channels));
      const BandPicture p = band_picture(CV_16U, channels);
      ASSERT_GE(cv::countNonZero(p.band), inpaint_coarse_from);
      cv::Mat healed = p.image.clone();
      inpaint_navier_stokes_regions_in_place(healed, p.mask, kept);

      // The band as the coarse fill makes it on its crop, on the picture at
      // the depth the file keeps; the specks as the plain fill makes them.
      cv::Mat source = p.image;
      if (kept == KeptBits::top_eight) cv::convertScaleAbs(p.image, source, 1.0 / 256.0, 0.0);
      cv::Rect crop;
      for (const InpaintRegion& r : inpaint_regions(p.mask))
        if (r.crop.area() > crop.area()) crop = r.crop;
      cv::Mat band_filled, specks_filled;
      inpaint_coarse_to_fine(source(crop), p.band(crop), band_filled);
      inpaint_navier_stokes_samples(source, p.specks, specks_filled);
      if (kept == KeptBits::top_eight) {
        band_filled.convertTo(band_filled, CV_16U, 256.0);
        specks_filled.convertTo(specks_filled, CV_16U, 256.0);
      }
      cv::Mat expected = p.image.clone();
      band_filled.copyTo(expected(crop), p.band(crop));
      specks_filled.copyTo(expected, p.specks);
      EXPECT_GT(cv::norm(expected, p.image, cv::NORM_L1), 0.0);
      const cv::Mat differs = expected != healed;
      EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);

      if (kept == KeptBits::all) {
        // Healed samples of the band keep 16 bits: not 8-bit values widened.
        size_t samples = 0, widened = 0;
        for (int y = 0; y < healed.rows; ++y) {
          for (int x = 0; x < healed.cols * channels; ++x) {
            if (p.band.at<uint8_t>(y, x / channels) == 0) continue;
            ++samples;
            widened += healed.ptr<uint16_t>(y)[x] % 257 == 0 ? 1 : 0;
          }
        }
        EXPECT_LT(widened * 20, samples);
      }
    }
  }
}

TEST(InpaintRegions, CoarseToFineFillMeetsItsSurroundWithoutASeam) {
  // Bands of a few widths (a ring only; a ring and an interior), at both
  // depths, on the whole picture and on the crop the groups hand over
  // (whose surround is a margin of the reach alone): every filled sample
  // lies within the range of the samples beside the band, and no step
  // between neighbours in or at the band is much steeper than the
  // picture's own steepest. (The plain fill of these bands leaves steps of
  // 4 to 18 times the picture's own where its fronts meet and along the
  // edge it meets.)
  struct Case {
    int band_columns;
    int depth;
    bool cropped;
  };
  std::vector<Case> cases;
  for (const int columns : {400, 120, 24})
    for (const int depth : {CV_8U, CV_16U})
      for (const bool cropped : {false, true}) cases.push_back({columns, depth, cropped});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.band_columns) + " columns" + (c.depth == CV_16U ? ", 16-bit" : ", 8-bit") +
                 (c.cropped ? ", cropped" : ""));
    BandPicture p = band_picture(c.depth, 3, c.band_columns);
    const double own = largest_step(p.image, p.mask, false);
    if (c.cropped) {
      const cv::Rect crop(250 - inpaint_reach, 0, c.band_columns + 2 * inpaint_reach, p.image.rows);
      p = {p.image(crop).clone(), p.band(crop).clone(), p.specks(crop).clone(), p.mask(crop).clone()};
    }
    cv::Mat filled;
    inpaint_coarse_to_fine(p.image, p.band, filled);
    const cv::Mat unmarked = p.band == 0;
    // Unmarked pixels as they were.
    cv::Mat kept_unmarked = cv::Mat::zeros(p.image.size(), p.image.type());
    cv::Mat was_unmarked = kept_unmarked.clone();
    filled.copyTo(kept_unmarked, unmarked);
    p.image.copyTo(was_unmarked, unmarked);
    EXPECT_EQ(cv::norm(kept_unmarked, was_unmarked, cv::NORM_INF), 0.0);

    // The surround: unmarked pixels within the reach of the band.
    cv::Mat near;
    cv::dilate(p.band, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * inpaint_reach + 1, 1)));
    const cv::Mat surround = near & unmarked;
    std::vector<cv::Mat> planes, filled_planes;
    cv::split(p.image, planes);
    cv::split(filled, filled_planes);
    for (size_t ch = 0; ch < planes.size(); ++ch) {
      double lo = 0, hi = 0, filled_lo = 0, filled_hi = 0;
      cv::minMaxLoc(planes[ch], &lo, &hi, nullptr, nullptr, surround);
      cv::minMaxLoc(filled_planes[ch], &filled_lo, &filled_hi, nullptr, nullptr, p.band);
      EXPECT_GE(filled_lo, lo) << "channel " << ch;
      EXPECT_LE(filled_hi, hi) << "channel " << ch;
    }
    const double unit = c.depth == CV_16U ? 257.0 : 1.0;
    EXPECT_LE(largest_step(filled, p.band, true), 3 * own + 2 * unit) << "the picture's own steepest step: " << own;
  }
}

TEST(InpaintRegions, CoarseBlocksSpanTheGroupsAtMostSixteenPixels) {
  struct Case {
    int64_t marked;
    int factor;
  };
  // The solid band of a frame's infrared map at its largest: 576 × 3,840.
  for (const Case c : {Case{inpaint_coarse_from, 2}, Case{65536 * 4, 2}, Case{65536 * 4 + 1, 4}, Case{2'211'840, 8},
                       Case{65536 * 64, 8}, Case{65536 * 64 + 1, 16}, Case{int64_t{1} << 40, 16}}) {
    EXPECT_EQ(inpaint_coarse_factor(c.marked), c.factor) << c.marked;
  }
}

bool holds(const InpaintRegion& region, cv::Point p) {
  return std::any_of(region.runs.begin(), region.runs.end(),
                     [&](const InpaintRun& run) { return run.y == p.y && run.x0 <= p.x && p.x < run.x1; });
}

TEST(InpaintRegions, PixelsWithinReachShareAGroupAndItsCrop) {
  struct Case {
    int dx, dy;
    bool within_reach;
  };
  for (const Case c :
       {Case{inpaint_reach, 0, true}, Case{0, inpaint_reach, true}, Case{inpaint_reach, inpaint_reach, true},
        Case{-inpaint_reach, inpaint_reach, true}, Case{1, 1, true}, Case{inpaint_reach + 1, 0, false},
        Case{-inpaint_reach, inpaint_reach + 1, false}, Case{12, 0, false}, Case{9, 9, false}}) {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    cv::Mat mask = blank(64, 64);
    mask.at<uint8_t>(20, 20) = 255;
    mask.at<uint8_t>(20 + c.dy, 20 + c.dx) = 255;
    const std::vector<InpaintRegion> regions = inpaint_regions(mask);
    ASSERT_EQ(regions.size(), c.within_reach ? 1u : 2u);
    for (const cv::Point p : {cv::Point(20, 20), cv::Point(20 + c.dx, 20 + c.dy)}) {
      const auto count = std::count_if(regions.begin(), regions.end(), [&](const InpaintRegion& r) { return holds(r, p); });
      EXPECT_EQ(count, 1) << "groups holding " << p;
    }
    for (const InpaintRegion& r : regions) {
      // Every pixel within reach of the group's pixels is in its crop.
      for (const cv::Point p : {cv::Point(20, 20), cv::Point(20 + c.dx, 20 + c.dy)}) {
        if (!holds(r, p)) continue;
        const cv::Rect reach(p.x - inpaint_reach, p.y - inpaint_reach, 2 * inpaint_reach + 1, 2 * inpaint_reach + 1);
        EXPECT_EQ((reach & r.crop), reach);
      }
    }
  }
}

TEST(InpaintRegions, GroupsHoldEveryMaskedPixelOnceInScanOrder) {
  // Runs that wrap round each other and join further down, runs at the
  // rows' ends, and a dense field of blobs: every masked pixel is in one
  // group, once, each group's runs in row-major order, and groups in the
  // order of their first pixel.
  for (const MaskFixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const std::vector<InpaintRegion> regions = inpaint_regions(f.mask);
    cv::Mat seen = cv::Mat::zeros(f.mask.size(), CV_8UC1);
    std::pair<int, int> last_first{-1, -1};
    for (const InpaintRegion& r : regions) {
      ASSERT_FALSE(r.runs.empty());
      const std::pair<int, int> first{r.runs.front().y, r.runs.front().x0};
      EXPECT_LT(last_first, first);
      last_first = first;
      std::pair<int, int> last{-1, -1};
      for (const InpaintRun& run : r.runs) {
        EXPECT_LT(last, std::make_pair(run.y, run.x0));
        last = {run.y, run.x1};
        for (int x = run.x0; x < run.x1; ++x) {
          EXPECT_NE(f.mask.at<uint8_t>(run.y, x), 0);
          ++seen.at<uint8_t>(run.y, x);
        }
      }
    }
    const cv::Mat once = seen == (f.mask != 0) / 255;
    EXPECT_EQ(cv::countNonZero(once), f.mask.rows * f.mask.cols);
  }
}

TEST(InpaintRegions, AnEmptyMaskCopiesThePicture) {
  const cv::Mat image = picture(40, 30, 3);
  cv::Mat out;
  inpaint_navier_stokes_by_regions(image, blank(40, 30), out);
  const cv::Mat differs = out != image;
  EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
}

}  // namespace
}  // namespace ostrel::defects
