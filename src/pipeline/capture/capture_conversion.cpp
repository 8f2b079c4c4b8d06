/*
 * Turns a frame's raw planes into float images. plane_for_role finds a plane by its role, and
 * pair_planes writes one channel from a base plane and an optional long one into every stride-th
 * float of a flat buffer. new_capture_image validates the frame before it allocates, so the
 * writers behind it can count on full planes. Grey kinds fill one channel; colour kinds fill
 * three, and their grey is averaged from that result.
 */
#include "pipeline/capture/capture_conversion.h"

#include "base/num.h"
#include "pipeline/capture/float_image.h"

#include <limits>

namespace ostrel::pipeline {

bool is_grey_kind(CaptureKind kind) {
  return kind == CaptureKind::bw || kind == CaptureKind::bw_hdr || kind == CaptureKind::bw_hdr8;
}

const std::vector<uint16_t>* plane_for_role(const CaptureFrame& capture, PlaneRole role) {
  const auto table = scanners::capture_kind_planes(capture.kind);
  const auto it = std::find(table.begin(), table.end(), role);
  if (it == table.end()) return nullptr;
  const auto position = static_cast<size_t>(it - table.begin());
  // The pointer leads into capture.planes and is good only while that vector stays unchanged.
  return position < capture.planes.size() ? &capture.planes[position] : nullptr;
}

std::array<float, 3> colour_kind_ratios(CaptureKind kind, const Ratios& ratios) {
  return kind == CaptureKind::negative_hdr ? ratios.negative : ratios.colour;
}

float grey_kind_ratio(CaptureKind kind, const Ratios& ratios) {
  return kind == CaptureKind::bw_hdr ? ratios.bw : ratios.bw8;
}

Result<void> validate_capture(const CaptureFrame& capture) {
  const auto name = scanners::capture_kind_name(capture.kind);
  const auto pixels = checked_mul(capture.width, capture.height);
  for (size_t i = 0; i < capture.planes.size(); ++i) {
    // Without a usable pixel count the first plane fails here; a frame with no planes skips the
    // loop and is left to the count check below.
    if (!pixels || capture.planes[i].size() != *pixels) {
      return fail_fmt("plane {} of a {} frame holds {} pixels, not {}x{}", i, name, capture.planes[i].size(),
                      capture.width, capture.height);
    }
  }
  const size_t expected = scanners::frames_per_position(capture.kind);
  if (capture.planes.size() != expected) {
    return fail_fmt("a {} frame holds {} planes, not {}", name, capture.planes.size(), expected);
  }
  return {};
}

Result<cv::Size> capture_image_size(const CaptureFrame& capture) {
  constexpr size_t limit = std::numeric_limits<int>::max();
  // cv::Size holds ints, so the comparison comes before the casts, which would otherwise cut off
  // large values.
  if (capture.width > limit || capture.height > limit) {
    return fail_fmt("a {}x{} frame is larger than an image can be", capture.width, capture.height);
  }
  return cv::Size(static_cast<int>(capture.width), static_cast<int>(capture.height));
}

Result<cv::Mat> new_capture_image(const CaptureFrame& capture, int channels) {
  OSTREL_TRY(validate_capture(capture));
  const cv::Size size = OSTREL_TRY(capture_image_size(capture));
  cv::Mat image = OSTREL_TRY(opencv_result([&] { return cv::Mat(size, channels == 1 ? CV_32FC1 : CV_32FC3); }));
  // The writers treat the image as one flat run of floats; padding between rows would shift every
  // later row.
  if (!image.isContinuous()) return fail("frame image is not continuous");
  return image;
}

void pair_planes(const CaptureFrame& capture, PlaneRole base, PlaneRole long_role, std::span<float> out,
                 size_t stride, float ratio) {
  const auto* b = plane_for_role(capture, base);
  const auto* l = plane_for_role(capture, long_role);
  // Rounds up, since a channel's span can end in a partial pixel: blue of a 4-pixel image has 12 −
  // 2 = 10 floats, giving (10 + 2) / 3 = 4 positions, the last at index 9.
  const size_t positions = stride == 0 ? 0 : (out.size() + stride - 1) / stride;
  if (!b) {
    for (size_t i = 0; i < positions; ++i) out[i * stride] = 0.0f;
    return;
  }
  if (!l) {
    const size_t n = std::min(b->size(), positions);
    for (size_t i = 0; i < n; ++i) out[i * stride] = base_exposure_value((*b)[i]);
    return;
  }
  const size_t n = std::min({b->size(), l->size(), positions});
  // Brings both exposures to one scale. With ratio 4 the scale is 16384, so a long sample of 2216
  // gives 2048 / 16384 = 0.125, the same as a base sample of 680, 512 / 4096.
  const float long_scale = 4096.0f * ratio;
  for (size_t i = 0; i < n; ++i) out[i * stride] = merged_exposure_value((*b)[i], (*l)[i], long_scale);
}

namespace {

std::span<float> image_floats(cv::Mat& image) {
  // total() counts pixels, so it is multiplied by the channels; the span borrows the image's
  // memory.
  return {reinterpret_cast<float*>(image.data), image.total() * static_cast<size_t>(image.channels())};
}

Result<cv::Mat> grey_kind_to_grey(const CaptureFrame& capture, const Ratios& ratios) {
  cv::Mat image = OSTREL_TRY(new_capture_image(capture, 1));
  pair_planes(capture, PlaneRole::b, PlaneRole::b_plus, image_floats(image), 1, grey_kind_ratio(capture.kind, ratios));
  return image;
}

}  // namespace

double clipped_sample_share(const CaptureFrame& capture) {
  uint64_t clipped = 0, samples = 0;
  const auto roles = scanners::capture_kind_planes(capture.kind);
  for (size_t i = 0; i < roles.size() && i < capture.planes.size(); ++i) {
    if (roles[i] != PlaneRole::r && roles[i] != PlaneRole::g && roles[i] != PlaneRole::b) continue;
    for (uint16_t v : capture.planes[i]) clipped += v >= 4095 ? 1 : 0;
    samples += capture.planes[i].size();
  }
  // The divisor is at least 1, so a frame without counted samples gives 0 and not 0 / 0.
  return static_cast<double>(clipped) / static_cast<double>(std::max<uint64_t>(samples, 1));
}

Result<cv::Mat> capture_to_rgb(const CaptureFrame& capture, const Ratios& ratios) {
  if (is_grey_kind(capture.kind)) {
    const cv::Mat grey = OSTREL_TRY(grey_kind_to_grey(capture, ratios));
    return grey_to_three_channels(grey);
  }
  const auto r = colour_kind_ratios(capture.kind, ratios);
  cv::Mat image = OSTREL_TRY(new_capture_image(capture, 3));
  const auto out = image_floats(image);
  pair_planes(capture, PlaneRole::r, PlaneRole::r_plus, out, 3, r[0]);
  // The offset picks the channel within each pixel. It is capped at the span's size because
  // subspan past the end is undefined, as it would be for an empty image.
  pair_planes(capture, PlaneRole::g, PlaneRole::g_plus, out.subspan(std::min<size_t>(1, out.size())), 3, r[1]);
  pair_planes(capture, PlaneRole::b, PlaneRole::b_plus, out.subspan(std::min<size_t>(2, out.size())), 3, r[2]);
  return image;
}

Result<cv::Mat> capture_to_grey(const CaptureFrame& capture, const Ratios& ratios) {
  if (is_grey_kind(capture.kind)) return grey_kind_to_grey(capture, ratios);
  const cv::Mat rgb = OSTREL_TRY(capture_to_rgb(capture, ratios));
  cv::Mat grey = OSTREL_TRY(new_float_image(rgb.rows, rgb.cols, 1));
  const float* in = reinterpret_cast<const float*>(rgb.data);
  float* out = reinterpret_cast<float*>(grey.data);
  // Three neighbouring floats make one grey value: 0.3, 0.6 and 0.9 give 0.6.
  for (size_t i = 0, n = grey.total(); i < n; ++i) out[i] = (in[3 * i] + in[3 * i + 1] + in[3 * i + 2]) / 3.0f;
  return grey;
}

Result<std::optional<cv::Mat>> capture_infrared_plane(const CaptureFrame& capture) {
  const auto* ir = plane_for_role(capture, PlaneRole::ir);
  if (!ir) return std::optional<cv::Mat>();
  // This validates the whole frame, so a colour plane of the wrong size also fails the infrared
  // image.
  cv::Mat image = OSTREL_TRY(new_capture_image(capture, 1));
  const auto out = image_floats(image);
  const size_t n = std::min(ir->size(), out.size());
  for (size_t i = 0; i < n; ++i) out[i] = base_exposure_value((*ir)[i]);
  return std::optional<cv::Mat>(std::move(image));
}

Result<cv::Mat> capture_to_rgb_default(const CaptureFrame& capture) { return capture_to_rgb(capture, nominal_ratios()); }

Result<cv::Mat> grey_to_three_channels(const cv::Mat& image) {
  return opencv_result([&] {
    cv::Mat out;
    // These are three headers over the same pixels; the merge does the copying.
    const cv::Mat copies[] = {image, image, image};
    cv::merge(copies, 3, out);
    return out;
  });
}

}  // namespace ostrel::pipeline
