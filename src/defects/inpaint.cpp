#include "defects/inpaint.h"

#include "base/log.h"
#include "base/pixel_buffer_allocator.h"
#include "base/result.h"
#include "defects/inpaint_regions.h"
#include "defects/log_target.h"
#include "defects/patch_fill.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace ostrel::defects {

namespace {

constexpr const char* kInpaintLogTarget = "ostrel::inpaint_core";

struct MethodMask {
  InpaintMethod method;
  int rows = 0;
  int cols = 0;
  std::span<const uint8_t> bytes;
};

// One OpenCV pass over the whole picture with every method mask merged.
// Only pixels under a mask are written back; the others keep their bytes.
Result<PictureBytes> whole_image_pass(std::span<const uint8_t> picture, int width, int height,
                                      std::span<const MethodMask> method_masks) {
  try {
    // The pass works on a 16-bit copy (bytes × 257), which converts back to
    // the same bytes wherever it is not written.
    cv::Mat wide = cv::Mat::zeros(height, width, CV_16UC3);
    for (int r = 0; r < height; ++r) {
      const uint8_t* src = picture.data() + static_cast<size_t>(r) * static_cast<size_t>(width) * 3;
      auto* dst = wide.ptr<uint16_t>(r);
      for (int k = 0; k < width * 3; ++k) dst[k] = static_cast<uint16_t>(src[k] * 257);
    }
    cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
    bool any = false;
    InpaintMethod method = InpaintMethod::navier_stokes;
    for (const MethodMask& m : method_masks) {
      if (m.rows != height || m.cols != width) {
        return fail_fmt("Mask shape ({}×{}) for method '{}' doesn't match image ({}×{})", m.rows, m.cols,
                        inpaint_method_name(m.method), height, width);
      }
      if (m.bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return fail("mask array is not contiguous");
      }
      for (int r = 0; r < height; ++r) {
        const uint8_t* src = m.bytes.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
        uint8_t* dst = mask.ptr<uint8_t>(r);
        for (int c = 0; c < width; ++c) {
          if (src[c] != 0) {
            dst[c] = 255;
            any = true;
          }
        }
      }
      method = m.method;
    }

    if (any) {
      const int n = cv::countNonZero(mask);
      OSTREL_INFO(kInpaintLogTarget, "    [inpaint:{}] whole-image pass ({} defect px)", inpaint_method_name(method),
                  n);
      cv::Mat narrow;
      wide.convertTo(narrow, CV_8UC3, 1.0 / 257.0, 0.0);
      // Region by region: the same bytes as one call on the whole picture,
      // but for a group too large for it (filled coarse to fine).
      cv::Mat repaired;
      inpaint_navier_stokes_by_regions(narrow, mask, repaired);
      tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        for (int r = rows.begin(); r != rows.end(); ++r) {
          const uint8_t* m = mask.ptr<uint8_t>(r);
          const uint8_t* src = repaired.ptr<uint8_t>(r);
          auto* dst = wide.ptr<uint16_t>(r);
          for (int c = 0; c < width; ++c) {
            if (m[c] == 0) continue;
            for (int k = 0; k < 3; ++k) dst[c * 3 + k] = static_cast<uint16_t>(src[c * 3 + k] * 257);
          }
        }
      });
    }

    cv::Mat result;
    wide.convertTo(result, CV_8UC3, 1.0 / 257.0, 0.0);
    if (!result.isContinuous()) result = result.clone();
    PictureBytes bytes(result.data, result.data + result.total() * result.elemSize());
    if (bytes.size() != picture.size()) return fail("the repaired picture has another length");
    return bytes;
  } catch (const cv::Exception& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string_view inpaint_method_name(InpaintMethod method) { return kInpaintMethodNames[static_cast<size_t>(method)]; }

void inpaint_navier_stokes(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination) {
  cv::inpaint(image, mask, destination, inpaint_radius, cv::INPAINT_NS);
}

bool inpaint_defects_into(std::span<const uint8_t> picture, size_t width, size_t height,
                          std::span<const uint8_t> mask, PictureBytes& healed) {
  const bool fits = width != 0 && height != 0 && width <= static_cast<size_t>(INT32_MAX / 3) &&
                    height <= static_cast<size_t>(INT32_MAX) && width <= SIZE_MAX / height / 3 &&
                    picture.size() == width * height * 3 && mask.size() == width * height;
  if (!fits) {
    OSTREL_WARN(kLogTarget,
                "inpaint: a picture of {} bytes with a mask of {} bytes does not fit {} × {} RGB pixels; nothing is "
                "repaired.",
                picture.size(), mask.size(), width, height);
    return false;
  }
  // Small defect areas heal better and faster from nearby texture. The
  // frame is copied on all cores into the (uninitialised or reused) buffer
  // while the mask's regions are found, which also counts the defects.
  const auto small = [&](size_t defects) {
    return static_cast<float>(defects) <= 0.02f * static_cast<float>(mask.size());
  };
  healed.resize(picture.size());
  const std::optional<size_t> defects =
      patchfill_copy(picture, healed, width, height, mask, [&](size_t marked) { return marked != 0 && small(marked); });
  if (defects == size_t{0}) return false;
  if (defects && small(*defects)) return true;
  // The whole-image pass makes a picture of its own: the copy goes first, so
  // that no more than one extra frame is held while it runs.
  healed = PictureBytes{};

  const MethodMask method_masks[] = {
      {InpaintMethod::navier_stokes, static_cast<int>(height), static_cast<int>(width), mask}};
  auto repaired = whole_image_pass(picture, static_cast<int>(width), static_cast<int>(height), method_masks);
  if (!repaired) return false;  // the caller keeps the picture it had
  healed = std::move(repaired).value();
  return true;
}

std::optional<PictureBytes> inpaint_defects(std::span<const uint8_t> picture, size_t width, size_t height,
                                            std::span<const uint8_t> mask) {
  PictureBytes healed;
  if (!inpaint_defects_into(picture, width, height, mask, healed)) return std::nullopt;
  return healed;
}

}  // namespace ostrel::defects
