#include "defects/inpaint_regions.h"

#include "defects/inpaint.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

void inpaint_navier_stokes_by_regions(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  CV_Assert(image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3));
  CV_Assert(mask.type() == CV_8UC1 && mask.size() == image.size());
  cv::Mat labels;
  const std::vector<InpaintRegion> regions = inpaint_regions(mask, labels);
  cv::Mat out = image.clone();
  const size_t channels = static_cast<size_t>(image.channels());
  std::mutex failure_mutex;
  std::optional<std::exception_ptr> failure;
  // Each region writes only its own group's masked pixels, which no other
  // region owns.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, regions.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t k = range.begin(); k != range.end(); ++k) {
      const InpaintRegion& region = regions[k];
      try {
        const cv::Rect& crop = region.crop;
        cv::Mat part = image(crop).clone();
        cv::Mat part_mask(crop.size(), CV_8UC1);
        for (int r = 0; r < crop.height; ++r) {
          const uint8_t* m = mask.ptr<uint8_t>(crop.y + r) + crop.x;
          const int* l = labels.ptr<int>(crop.y + r) + crop.x;
          uint8_t* to = part_mask.ptr<uint8_t>(r);
          for (int c = 0; c < crop.width; ++c) to[c] = m[c] != 0 && l[c] == region.label ? 255 : 0;
        }
        cv::Mat repaired;
        inpaint_navier_stokes(part, part_mask, repaired);
        for (int r = 0; r < crop.height; ++r) {
          const uint8_t* m = part_mask.ptr<uint8_t>(r);
          const uint8_t* from = repaired.ptr<uint8_t>(r);
          uint8_t* to = out.ptr<uint8_t>(crop.y + r) + static_cast<size_t>(crop.x) * channels;
          for (int c = 0; c < crop.width; ++c) {
            if (m[c] == 0) continue;
            for (size_t k2 = 0; k2 < channels; ++k2)
              to[static_cast<size_t>(c) * channels + k2] = from[static_cast<size_t>(c) * channels + k2];
          }
        }
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  });
  if (failure) std::rethrow_exception(*failure);
  destination = std::move(out);
}

}  // namespace ostrel::defects
