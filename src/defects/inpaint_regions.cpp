#include "defects/inpaint_regions.h"

#include "defects/inpaint.h"
#include "defects/mask_bits.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

namespace ostrel::defects {

namespace {

// The runs of each row, rows in order, found in blocks of rows on the pool.
std::vector<InpaintRun> mask_runs(const cv::Mat& mask) {
  constexpr int kRowsATask = 64;
  const int blocks = (mask.rows + kRowsATask - 1) / kRowsATask;
  std::vector<std::vector<InpaintRun>> found(static_cast<size_t>(blocks));
  const auto width = static_cast<size_t>(mask.cols);
  tbb::parallel_for(tbb::blocked_range<int>(0, blocks), [&](const tbb::blocked_range<int>& range) {
    for (int b = range.begin(); b != range.end(); ++b) {
      for (int y = b * kRowsATask; y < std::min(mask.rows, (b + 1) * kRowsATask); ++y) {
        const uint8_t* row = mask.ptr<uint8_t>(y);
        for (size_t x = next_marked(row, 0, width); x < width;) {
          size_t end = x + 1;
          while (end < width && row[end] != 0) ++end;
          found[static_cast<size_t>(b)].push_back({y, static_cast<int>(x), static_cast<int>(end)});
          x = next_marked(row, end, width);
        }
      }
    }
  });
  std::vector<InpaintRun> runs;
  for (const std::vector<InpaintRun>& f : found) runs.insert(runs.end(), f.begin(), f.end());
  return runs;
}

}  // namespace

std::vector<InpaintRegion> inpaint_regions(const cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  const std::vector<InpaintRun> runs = mask_runs(mask);
  // Where each row's runs begin in `runs`.
  std::vector<size_t> row_start(static_cast<size_t>(mask.rows) + 1, runs.size());
  for (size_t i = runs.size(); i-- > 0;) row_start[static_cast<size_t>(runs[i].y)] = i;
  for (size_t y = static_cast<size_t>(mask.rows); y-- > 0;) row_start[y] = std::min(row_start[y], row_start[y + 1]);

  // Runs within reach of each other join: rows at most `inpaint_reach`
  // apart, and columns that come within it. Each group is named by its
  // earliest run.
  std::vector<size_t> parent(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) parent[i] = i;
  const auto root = [&](size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    const InpaintRun& run = runs[i];
    const int lo = run.x0 - inpaint_reach, hi = run.x1 + inpaint_reach;  // columns a joining run must meet
    for (int y = std::max(0, run.y - inpaint_reach); y <= run.y; ++y) {
      const size_t end = y == run.y ? i : row_start[static_cast<size_t>(y) + 1];
      // The row's first run that ends past `lo`, then those that start before `hi`.
      size_t j = static_cast<size_t>(std::partition_point(runs.begin() + static_cast<ptrdiff_t>(row_start[static_cast<size_t>(y)]),
                                                          runs.begin() + static_cast<ptrdiff_t>(end),
                                                          [&](const InpaintRun& r) { return r.x1 <= lo; }) -
                                     runs.begin());
      for (; j < end && runs[j].x0 < hi; ++j) {
        const size_t a = root(i), b = root(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }

  std::vector<InpaintRegion> regions;
  std::vector<size_t> region_of(runs.size(), SIZE_MAX);
  std::vector<cv::Rect> boxes;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t r = root(i);
    if (region_of[r] == SIZE_MAX) {
      region_of[r] = regions.size();
      regions.emplace_back();
      boxes.emplace_back(runs[i].x0, runs[i].y, 0, 0);
    }
    const size_t k = region_of[r];
    regions[k].runs.push_back(runs[i]);
    cv::Rect& box = boxes[k];
    const int x0 = std::min(box.x, runs[i].x0), x1 = std::max(box.x + box.width, runs[i].x1);
    box = cv::Rect(x0, box.y, x1 - x0, runs[i].y + 1 - box.y);
  }
  // A crop holds its group's box widened by the reach, inside the picture.
  const cv::Rect picture(0, 0, mask.cols, mask.rows);
  for (size_t k = 0; k < regions.size(); ++k) {
    const cv::Rect& box = boxes[k];
    regions[k].crop = cv::Rect(box.x - inpaint_reach, box.y - inpaint_reach, box.width + 2 * inpaint_reach,
                               box.height + 2 * inpaint_reach) &
                      picture;
  }
  return regions;
}

void inpaint_navier_stokes_samples(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  if (image.channels() == 1 ||
      (image.depth() != CV_16U && cv::countNonZero(mask) < inpaint_channels_apart_from)) {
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

// Calls `each(r, c)` for every pixel of the region, in row-major order, at
// row r and column c of its crop.
template <class Each>
void region_pixels(const InpaintRegion& region, Each&& each) {
  for (const InpaintRun& run : region.runs) {
    for (int x = run.x0; x < run.x1; ++x) each(run.y - region.crop.y, x - region.crop.x);
  }
}

}  // namespace

void inpaint_navier_stokes_regions_in_place(cv::Mat& image, const cv::Mat& mask, KeptBits kept) {
  CV_Assert((image.depth() == CV_8U || image.depth() == CV_16U) && (image.channels() == 1 || image.channels() == 3));
  CV_Assert(mask.type() == CV_8UC1 && mask.size() == image.size());
  const std::vector<InpaintRegion> regions = inpaint_regions(mask);
  const size_t pixel_bytes = image.elemSize();
  const bool top_eight = kept == KeptBits::top_eight && image.depth() == CV_16U;
  const auto channels = static_cast<size_t>(image.channels());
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
        const cv::Mat part = image(crop);
        cv::Mat part_mask = cv::Mat::zeros(crop.size(), CV_8UC1);
        region_pixels(region, [&](int r, int c) { part_mask.at<uint8_t>(r, c) = 255; });
        std::vector<uint8_t>& kept_bytes = repaired[k];
        if (top_eight) {
          cv::Mat eight, result;
          cv::convertScaleAbs(part, eight, 1.0 / 256.0, 0.0);  // min(255, nearest(v / 256))
          inpaint_navier_stokes_samples(eight, part_mask, result);
          region_pixels(region, [&](int r, int c) {
            const uint8_t* from = result.ptr<uint8_t>(r) + static_cast<size_t>(c) * channels;
            for (size_t ch = 0; ch < channels; ++ch) {
              const auto widened = static_cast<uint16_t>(from[ch] * 256);
              const auto* bytes = reinterpret_cast<const uint8_t*>(&widened);
              kept_bytes.insert(kept_bytes.end(), bytes, bytes + sizeof widened);
            }
          });
        } else {
          cv::Mat result;
          inpaint_navier_stokes_samples(part.clone(), part_mask, result);
          region_pixels(region, [&](int r, int c) {
            const uint8_t* from = result.ptr<uint8_t>(r) + static_cast<size_t>(c) * pixel_bytes;
            kept_bytes.insert(kept_bytes.end(), from, from + pixel_bytes);
          });
        }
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
      region_pixels(regions[k], [&](int r, int c) {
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
