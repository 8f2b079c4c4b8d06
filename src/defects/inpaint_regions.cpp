#include "defects/inpaint_regions.h"

#include "defects/inpaint.h"
#include "defects/mask_bits.h"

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

int inpaint_coarse_factor(int64_t marked) {
  constexpr int64_t kMostBlocks = 65536;
  int factor = 2;
  while (factor < 16 && marked > kMostBlocks * factor * factor) factor *= 2;
  return factor;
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

int64_t marked_pixels(const InpaintRegion& region) {
  int64_t marked = 0;
  for (const InpaintRun& run : region.runs) marked += run.x1 - run.x0;
  return marked;
}

// Whether a large group may take the coarse fill; the ring that fill
// leaves is itself filled plainly.
enum class LargeGroups : uint8_t { coarse, plain };

void fill_regions_in_place(cv::Mat& image, const cv::Mat& mask, KeptBits kept, LargeGroups large);

// How far the picture is mirrored beyond its edges for a fill that meets
// them (see inpaint_coarse_to_fine).
constexpr int kMirrored = 32;

// From this many marked blocks on, the reduced picture is itself filled
// coarse to fine.
constexpr int kCoarseAgainFrom = 16384;

// inpaint_navier_stokes_samples on the picture mirrored by kMirrored
// pixels beyond each edge, the mirror cut off again.
void inpaint_mirrored(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  cv::Mat wide, wide_mask, filled;
  cv::copyMakeBorder(image, wide, kMirrored, kMirrored, kMirrored, kMirrored, cv::BORDER_REFLECT | cv::BORDER_ISOLATED);
  cv::copyMakeBorder(mask, wide_mask, kMirrored, kMirrored, kMirrored, kMirrored, cv::BORDER_REFLECT | cv::BORDER_ISOLATED);
  inpaint_navier_stokes_samples(wide, wide_mask, filled);
  destination = filled(cv::Rect(kMirrored, kMirrored, image.cols, image.rows)).clone();
}

}  // namespace

void inpaint_coarse_to_fine(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  CV_Assert(mask.type() == CV_8UC1 && mask.size() == image.size());
  const int factor = inpaint_coarse_factor(cv::countNonZero(mask));
  const int ring = factor + inpaint_reach;
  // Navier-Stokes takes the marked pixels' own samples into the fill where
  // they meet the picture's edge (a band across the frame would come back
  // dust-coloured along it), so the fill runs on the picture mirrored
  // beyond its edges and the mirror is cut off again: what the edge
  // spoils reaches about a dozen rows in, all of them in the mirror. Where
  // the group does not meet the edge, its crop's unmarked margin is
  // mirrored, which the fill reads as the surround it is.
  const int pad = ring + kMirrored;
  cv::Mat wide, marks;
  cv::copyMakeBorder(image, wide, pad, pad, pad, pad, cv::BORDER_REFLECT | cv::BORDER_ISOLATED);
  cv::copyMakeBorder(mask != 0, marks, pad, pad, pad, pad, cv::BORDER_REFLECT | cv::BORDER_ISOLATED);
  // Marked pixels farther than `ring` from every unmarked one.
  cv::Mat interior;
  cv::erode(marks, interior, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * ring + 1, 2 * ring + 1)));
  cv::Mat filled;
  if (cv::countNonZero(interior) == 0) {
    inpaint_navier_stokes_samples(wide, marks, filled);
  } else {
    // Whole blocks: the picture padded by its last row and column.
    const int block_cols = (wide.cols + factor - 1) / factor * factor;
    const int block_rows = (wide.rows + factor - 1) / factor * factor;
    cv::Mat blocks_image, blocks_marks;
    cv::copyMakeBorder(wide, blocks_image, 0, block_rows - wide.rows, 0, block_cols - wide.cols, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(marks, blocks_marks, 0, block_rows - wide.rows, 0, block_cols - wide.cols, cv::BORDER_REPLICATE);
    const cv::Size coarse_size(block_cols / factor, block_rows / factor);
    // Each block holds the mean of its unmarked pixels, and is marked when
    // it has none: a thin margin of the surround outlives the reduction.
    cv::Mat known, known_samples, known_share, known_sums, coarse_image, coarse_filled, enlarged;
    cv::Mat(blocks_marks == 0).convertTo(known, CV_32F, 1.0 / 255.0);
    blocks_image.convertTo(known_samples, CV_32F);
    {
      std::vector<cv::Mat> planes;
      cv::split(known_samples, planes);
      for (cv::Mat& plane : planes) plane = plane.mul(known);
      cv::merge(planes, known_samples);
    }
    cv::resize(known, known_share, coarse_size, 0, 0, cv::INTER_AREA);
    cv::resize(known_samples, known_sums, coarse_size, 0, 0, cv::INTER_AREA);
    const cv::Mat coarse_marks = known_share <= 0.0f;
    {
      std::vector<cv::Mat> planes;
      cv::split(known_sums, planes);
      const cv::Mat share = cv::max(known_share, 1e-6f);
      for (cv::Mat& plane : planes) plane = plane / share;
      cv::merge(planes, known_sums);
    }
    known_sums.convertTo(coarse_image, wide.depth());
    // A reduced group still too large for one front is reduced again.
    if (cv::countNonZero(coarse_marks) >= kCoarseAgainFrom) {
      inpaint_coarse_to_fine(coarse_image, coarse_marks, coarse_filled);
    } else {
      inpaint_mirrored(coarse_image, coarse_marks, coarse_filled);
    }
    cv::resize(coarse_filled, enlarged, blocks_image.size(), 0, 0, cv::INTER_LINEAR);
    // The ring starts from the enlarged fill too, not from the defect's
    // own samples, which the fill would otherwise take in where the ring
    // meets the mirror.
    filled = wide.clone();
    enlarged(cv::Rect(0, 0, wide.cols, wide.rows)).copyTo(filled, marks);
    fill_regions_in_place(filled, marks & ~interior, KeptBits::all, LargeGroups::plain);
  }
  cv::Mat out = image.clone();
  filled(cv::Rect(pad, pad, image.cols, image.rows)).copyTo(out, mask);
  destination = std::move(out);
}

void inpaint_navier_stokes_regions_in_place(cv::Mat& image, const cv::Mat& mask, KeptBits kept) {
  fill_regions_in_place(image, mask, kept, LargeGroups::coarse);
}

namespace {

void fill_regions_in_place(cv::Mat& image, const cv::Mat& mask, KeptBits kept, LargeGroups large) {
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
        kept_bytes.reserve(static_cast<size_t>(marked_pixels(region)) * pixel_bytes);
        const bool coarse = large == LargeGroups::coarse && marked_pixels(region) >= inpaint_coarse_from;
        const auto fill = [&](const cv::Mat& from, cv::Mat& result) {
          if (coarse) {
            inpaint_coarse_to_fine(from, part_mask, result);
          } else {
            inpaint_navier_stokes_samples(from, part_mask, result);
          }
        };
        if (top_eight) {
          cv::Mat eight, result;
          cv::convertScaleAbs(part, eight, 1.0 / 256.0, 0.0);  // min(255, nearest(v / 256))
          fill(eight, result);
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
          fill(part.clone(), result);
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

}  // namespace

void inpaint_navier_stokes_by_regions(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  cv::Mat out = image.clone();
  inpaint_navier_stokes_regions_in_place(out, mask);
  destination = std::move(out);
}

}  // namespace ostrel::defects
