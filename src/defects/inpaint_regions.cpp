#include "defects/inpaint_regions.h"

#include "defects/inpaint.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

namespace ostrel::defects {

namespace {

// Growing every masked pixel by this many pixels joins two of them when
// they lie at most 2 × grow + 1 rows and columns apart: at least the reach.
constexpr int grow = (inpaint_reach + 1) / 2;
static_assert(2 * grow + 1 >= inpaint_reach);

}  // namespace

std::vector<InpaintRegion> inpaint_regions(const cv::Mat& mask, cv::Mat& labels) {
  CV_Assert(mask.type() == CV_8UC1);
  cv::Mat grown;
  cv::dilate(mask, grown, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * grow + 1, 2 * grow + 1)));
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(grown, labels, stats, centroids, 8, CV_32S);
  std::vector<InpaintRegion> regions;
  regions.reserve(count > 0 ? static_cast<size_t>(count - 1) : 0);
  // A grown component's box holds its pixels' box widened by `grow`; the
  // crop widens that to the reach, inside the picture.
  const cv::Rect picture(0, 0, mask.cols, mask.rows);
  const int widen = inpaint_reach - grow;
  for (int label = 1; label < count; ++label) {
    const cv::Rect box(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                       stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    const cv::Rect crop(box.x - widen, box.y - widen, box.width + 2 * widen, box.height + 2 * widen);
    regions.push_back({crop & picture, label});
  }
  return regions;
}

void inpaint_navier_stokes_samples(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  if (image.depth() != CV_16U || image.channels() == 1) {
    inpaint_navier_stokes(image, mask, destination);
    return;
  }
  // OpenCV inpaints 16-bit samples in one channel only; its three-channel
  // pass treats the channels apart too, so one channel at a time is the
  // same method at full depth.
  // The channels go side by side, which matters when one large group
  // holds most of the marked pixels.
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  std::vector<cv::Mat> repaired(planes.size());
  tbb::parallel_for(size_t{0}, planes.size(), [&](size_t c) { inpaint_navier_stokes(planes[c], mask, repaired[c]); });
  cv::merge(repaired, destination);
}

namespace {

// Calls `each(at, offset)` for every pixel of the region's crop that is
// masked and carries its label, in row-major order: `at` points at the
// pixel's row in the labels' and mask's terms (row, column in the picture).
template <class Each>
void region_pixels(const cv::Mat& mask, const cv::Mat& labels, const InpaintRegion& region, Each&& each) {
  const cv::Rect& crop = region.crop;
  for (int r = 0; r < crop.height; ++r) {
    const uint8_t* m = mask.ptr<uint8_t>(crop.y + r) + crop.x;
    const int* l = labels.ptr<int>(crop.y + r) + crop.x;
    for (int c = 0; c < crop.width; ++c) {
      if (m[c] != 0 && l[c] == region.label) each(r, c);
    }
  }
}

}  // namespace

void inpaint_navier_stokes_regions_in_place(cv::Mat& image, const cv::Mat& mask) {
  CV_Assert((image.depth() == CV_8U || image.depth() == CV_16U) && (image.channels() == 1 || image.channels() == 3));
  CV_Assert(mask.type() == CV_8UC1 && mask.size() == image.size());
  cv::Mat labels;
  const std::vector<InpaintRegion> regions = inpaint_regions(mask, labels);
  const size_t pixel_bytes = image.elemSize();
  // Every crop is inpainted from the picture as it was before any is
  // written back: each keeps the samples of its own group's masked pixels,
  // in row-major order, until all are done.
  std::vector<std::vector<uint8_t>> repaired(regions.size());
  std::mutex failure_mutex;
  std::optional<std::exception_ptr> failure;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, regions.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t k = range.begin(); k != range.end(); ++k) {
      const InpaintRegion& region = regions[k];
      try {
        const cv::Rect& crop = region.crop;
        const cv::Mat part = image(crop).clone();
        cv::Mat part_mask = cv::Mat::zeros(crop.size(), CV_8UC1);
        region_pixels(mask, labels, region, [&](int r, int c) { part_mask.at<uint8_t>(r, c) = 255; });
        cv::Mat result;
        inpaint_navier_stokes_samples(part, part_mask, result);
        std::vector<uint8_t>& kept = repaired[k];
        region_pixels(mask, labels, region, [&](int r, int c) {
          const uint8_t* from = result.ptr<uint8_t>(r) + static_cast<size_t>(c) * pixel_bytes;
          kept.insert(kept.end(), from, from + pixel_bytes);
        });
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  });
  if (failure) std::rethrow_exception(*failure);
  // Each group writes only its own masked pixels, which no other group owns.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, regions.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t k = range.begin(); k != range.end(); ++k) {
      const uint8_t* from = repaired[k].data();
      region_pixels(mask, labels, regions[k], [&](int r, int c) {
        uint8_t* to = image.ptr<uint8_t>(regions[k].crop.y + r) + static_cast<size_t>(regions[k].crop.x + c) * pixel_bytes;
        std::memcpy(to, from, pixel_bytes);
        from += pixel_bytes;
      });
    }
  });
}

void inpaint_navier_stokes_by_regions(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  cv::Mat out = image.clone();
  inpaint_navier_stokes_regions_in_place(out, mask);
  destination = std::move(out);
}

}  // namespace ostrel::defects
