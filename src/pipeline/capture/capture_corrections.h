// The corrections a scan prepares once at its start and applies to every
// capture before stitching: the exposure merge with the flat field folded
// in, the sensor rotation, and the infrared channel with its unread marks.
// Output values are linear, 0 at the black level and 1.0 at the scan file's
// full scale; colour is clamped at 0, infrared readings stay positive.
#pragma once

#include "base/result.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/capture/exposure_ratios.h"
#include "pipeline/control/flat_field.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::pipeline {

inline constexpr const char* pipeline_log_target = "ostrel::pipeline";
inline constexpr const char* rotation_log_target = "ostrel::pipeline::rotation";

// One gain image split into a run of floats per channel, made once at the
// start so that no per-capture image of the flat field is built.
struct FlatFieldPlanes {
  std::vector<std::vector<float>> planes;  // per channel, row after row
  cv::Mat image;                           // the gain image itself
  uint32_t rows = 0, cols = 0;
};

// The gain image must be a continuous float image of any channel count;
// else "a flat field must be a float image (type {})".
Result<FlatFieldPlanes> flat_field_planes(cv::Mat gain);

// The per-scan corrections, fixed for the whole scan.
struct PipelineCalibration {
  std::optional<cv::Mat> unread_mask;  // CV_8UC1 of the sensor's size, 255 = infrared not to be trusted
  bool rotate = false;
  double rotation = 0;  // degrees, from the scanner's calibration
  std::optional<FlatFieldPlanes> colour_flat_field;    // colour_gain, or blue_gain for black and white
  std::optional<FlatFieldPlanes> infrared_flat_field;  // only when the infrared channel is wanted
  Ratios ratios = nominal_ratios();
};

// What a scan's start has gathered for its corrections.
struct CorrectionInputs {
  bool flat_field_wanted = true;             // off for the live preview
  std::optional<FlatFieldGains> flat_field;  // none: the scanner has none in the library
  std::optional<double> rotation_degrees;    // the calibration record's rotation, when it has one
  Ratios ratios = nominal_ratios();
  uint8_t capture_index = 0;                 // 0 colour negative, 1 slide, 2 black and white
  bool infrared_callback = false;            // the strip sink takes infrared strips
  size_t capture_width = 0, capture_height = 0;  // the scanner model's capture size
};

// Keeps the gains the scan needs, checks that they fit the scanner's
// captures (a flat field of another size fails with a sentence rather than
// correcting wrongly), sets the rotation (applied from 0.02°), builds the
// unread mask and splits the gains into planes. Logs the warnings of a
// missing flat field or infrared part and the rotation's INFO line.
Result<PipelineCalibration> prepare_capture_corrections(CorrectionInputs inputs);

// How one output channel of the merge path is made.
enum class ChannelMode : uint8_t { merge, base_only, empty };

struct ChannelSpec {
  ChannelMode mode = ChannelMode::empty;
  float ratio = 0;
  const std::vector<uint16_t>* base = nullptr;
  const std::vector<uint16_t>* long_plane = nullptr;
  bool infrared = false;  // clamped as an infrared reading, not as colour
};

// The channel of base role `base` and long role `long_role` (none for a
// channel without a long exposure) in this capture.
ChannelSpec channel_spec(const CaptureFrame& capture, PlaneRole base, std::optional<PlaneRole> long_role, float ratio,
                         bool infrared);

// The flat-field plane to multiply channel k (0 to 2 colour, 3 infrared)
// of a width × height capture with, or none.
Result<const std::vector<float>*> flat_field_plane_for_channel(const PipelineCalibration& calibration, size_t k,
                                                                size_t width, size_t height);

// Fills out[0, end − start) from samples [start, end) of the channel's
// planes: merged or base value, times the flat-field plane's gain at the
// same index, then clamped.
void fill_channel_row(const ChannelSpec& spec, size_t start, size_t end, const std::vector<float>* flat,
                      std::span<float> out);

// The merge path: the capture's planes straight into a 1-, 3- or 4-channel
// image (red, green, blue, infrared), flat field folded in, then rotated.
Result<cv::Mat> merge_capture(const CaptureFrame& capture, const PipelineCalibration& calibration, int channels);

// The image path of a grey capture in a colour scan: its grey in three
// channels, flat field, clamp, rotation and, when infrared is wanted, an
// infrared channel (all unread, since grey captures have no infrared plane).
Result<cv::Mat> correct_colour_image(const CaptureFrame& capture, const PipelineCalibration& calibration,
                                     bool infrared_wanted);

// The image path of a black-and-white scan or preview: grey, flat field,
// one channel (scan) or three (preview), clamp, rotation.
Result<cv::Mat> correct_grey_image(const CaptureFrame& capture, const PipelineCalibration& calibration, bool scan);

// A capture turned into its corrected image by the case of the scan:
// capture index 0 or 1 merge colour kinds (3 or 4 channels) and take grey
// kinds through the image path; index 2 merges grey kinds of a scan into
// one channel and takes everything else through the grey image path.
Result<cv::Mat> correct_capture(const CaptureFrame& capture, const PipelineCalibration& calibration,
                                uint8_t capture_index, bool scan, bool infrared_wanted);

}  // namespace ostrel::pipeline
