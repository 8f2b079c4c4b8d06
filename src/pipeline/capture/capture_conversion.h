// Capture conversion: a capture's raw 12-bit planes become linear float
// images. Input: a CaptureFrame (one plane per LED colour and exposure,
// samples 0 … 4095 with the black level at 168). Output: CV_32F images,
// 0 at the black level and 1.0 at 4096 above it; values below the black
// level stay negative. Where a colour was taken twice, the base and long
// exposures are merged into one value of high dynamic range.
#pragma once

#include "base/result.h"
#include "pipeline/capture/exposure_ratios.h"
#include "scanners/capture.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::pipeline {

using scanners::CaptureFrame;
using scanners::CaptureKind;
using scanners::PlaneRole;

inline constexpr float sensor_black_level = 168.0f;

// A base-exposure sample as a linear value: (b − 168) / 4096.
inline float base_exposure_value(uint16_t b) {
  return (static_cast<float>(b) - sensor_black_level) * 0.000244140625f;
}

// One merged value. Up to a long sample of 3000 the long exposure scaled
// down by the ratio, from 3800 (near clipping) the base exposure alone, and
// a linear blend between. `long_scale` is 4096 × the ratio.
inline float merged_exposure_value(uint16_t b, uint16_t l, float long_scale) {
  const float f = base_exposure_value(b);
  const float lf = static_cast<float>(l);
  const float u = std::clamp((3800.0f - lf) / 800.0f, 0.0f, 1.0f);  // weight of the long exposure
  return f + ((lf - sensor_black_level) / long_scale - f) * u;
}

// bw, bw-hdr and bw-hdr8.
bool is_grey_kind(CaptureKind kind);

// The capture's plane that holds `role`: the first position of the kind's
// plane table with that role. None when the kind has no such role or the
// capture holds fewer planes.
const std::vector<uint16_t>* plane_for_role(const CaptureFrame& capture, PlaneRole role);

// The red, green and blue ratios a colour kind uses (negative film for
// negative-hdr, slide film otherwise), and the grey ratio of a grey kind
// (bw for bw-hdr, bw8 for bw and bw-hdr8).
std::array<float, 3> colour_kind_ratios(CaptureKind kind, const Ratios& ratios);
float grey_kind_ratio(CaptureKind kind, const Ratios& ratios);

// Every plane must hold width × height samples, then the kind's number of
// planes must be there.
Result<void> validate_capture(const CaptureFrame& capture);

// The capture's size as an OpenCV size; fails when it is beyond what an
// image can hold.
Result<cv::Size> capture_image_size(const CaptureFrame& capture);

// Validates the capture, then makes a height × width image of 1 or 3 float
// channels, contents undefined.
Result<cv::Mat> new_capture_image(const CaptureFrame& capture, int channels);

// Writes one channel: position i is out[i × stride]. Both planes present:
// the merged value; only the base plane: the base value; no base plane:
// zeros.
void pair_planes(const CaptureFrame& capture, PlaneRole base, PlaneRole long_role, std::span<float> out,
                 size_t stride, float ratio);

// The share of samples at the top of the range (4095 or more) over the
// capture's base-exposure red, green and blue planes (the grey plane of a
// grey kind); extended and infrared planes do not count. 0 without any.
double clipped_sample_share(const CaptureFrame& capture);

// CV_32FC3, channels red, green, blue; a grey kind gives its grey three times.
Result<cv::Mat> capture_to_rgb(const CaptureFrame& capture, const Ratios& ratios);
// CV_32FC1; a colour kind gives the equal-weight mean of its three channels.
Result<cv::Mat> capture_to_grey(const CaptureFrame& capture, const Ratios& ratios);
// The infrared plane as CV_32FC1, or none when the capture has none (then
// the capture is not validated).
Result<std::optional<cv::Mat>> capture_infrared_plane(const CaptureFrame& capture);
// capture_to_rgb with the nominal ratios.
Result<cv::Mat> capture_to_rgb_default(const CaptureFrame& capture);
// Three copies of a one-channel image merged into one image.
Result<cv::Mat> grey_to_three_channels(const cv::Mat& image);

}  // namespace ostrel::pipeline
