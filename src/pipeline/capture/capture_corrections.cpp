/*
 * Prepares a scan's corrections once, then applies them to each capture.
 * prepare_capture_corrections takes the gains out of its inputs and leaves a calibration that the
 * later functions only read. correct_capture picks one of two routes: merge_capture goes row by
 * row from raw planes to clamped output, while the image route converts the whole frame first and
 * then corrects it in steps. On both routes the gain comes first, then the clamp, then the
 * rotation, because gains belong to sensor positions. A failed rotation or infrared channel is
 * logged and the capture goes on; other failures are returned.
 */
#include "pipeline/capture/capture_corrections.h"

#include "base/log.h"
#include "base/text.h"
#include "pipeline/capture/capture_rotation.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/capture/infrared_marks.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>

namespace ostrel::pipeline {

Result<FlatFieldPlanes> flat_field_planes(cv::Mat gain) {
  // The loop below reads the pixels as one run of floats, so another depth or gaps between rows
  // would give wrong gains.
  if (gain.depth() != CV_32F || !gain.isContinuous()) {
    return fail_fmt("a flat field must be a float image (type {})", gain.type());
  }
  FlatFieldPlanes out;
  const size_t n = static_cast<size_t>(gain.channels());
  const size_t count = gain.total();
  const float* v = reinterpret_cast<const float*>(gain.data);
  out.planes.assign(n, std::vector<float>(count));
  for (size_t i = 0; i < count; ++i) {
    // Splits interleaved pixels into planes: with 3 channels, pixel 2 of plane 1 comes from v[2 ×
    // 3 + 1] = v[7].
    for (size_t k = 0; k < n; ++k) out.planes[k][i] = v[i * n + k];
  }
  out.rows = static_cast<uint32_t>(gain.rows);
  out.cols = static_cast<uint32_t>(gain.cols);
  // The move comes last because it empties `gain`, whose size and data are read above; the planes
  // hold their own copies.
  out.image = std::move(gain);
  return out;
}

namespace {

Result<void> check_gain_fits(const cv::Mat& gain, const CorrectionInputs& inputs, std::string_view what) {
  // Width and height must each match, so a field with the right number of pixels but swapped sides
  // fails too.
  if (size_t(gain.cols) == inputs.capture_width && size_t(gain.rows) == inputs.capture_height) return {};
  return fail_fmt(
      "the {} flat field is {}x{} sensels but this scanner's captures are {}x{}; measure the flat field again "
      "before scanning",
      what, gain.cols, gain.rows, inputs.capture_width, inputs.capture_height);
}

}  // namespace

Result<PipelineCalibration> prepare_capture_corrections(CorrectionInputs inputs) {
  PipelineCalibration calibration;
  calibration.ratios = inputs.ratios;
  // Capture index 2 never keeps an infrared gain, even when the callback is set.
  const bool infrared_wanted = inputs.capture_index != 2 && inputs.infrared_callback;
  std::optional<cv::Mat> colour_gain, infrared_gain;
  if (inputs.flat_field_wanted) {
    if (!inputs.flat_field) {
      OSTREL_WARN(pipeline_log_target,
                  "uniformity: this scanner has no flat field; scanning WITHOUT uniformity correction");
    } else {
      FlatFieldGains& gains = *inputs.flat_field;
      // Moves the gain out of the inputs, which this function owns because it takes them by value.
      colour_gain = std::move(inputs.capture_index == 2 ? gains.blue_gain : gains.colour_gain);
      OSTREL_TRY(check_gain_fits(*colour_gain, inputs, "colour"));
      if (infrared_wanted && gains.infrared_gain) {
        infrared_gain = std::move(gains.infrared_gain);
        OSTREL_TRY(check_gain_fits(*infrared_gain, inputs, "infrared"));
      } else if (infrared_wanted) {
        OSTREL_WARN(pipeline_log_target,
                    "uniformity: this scanner's flat field has no infrared part; the dust map is made against the "
                    "infrared backlight as it is");
      }
    }
  }
  if (inputs.rotation_degrees) {
    const double degrees = *inputs.rotation_degrees;
    OSTREL_INFO(rotation_log_target, "rotation: {}° (the scanner's calibration)", fixed(degrees, 4));
    calibration.rotation = degrees;
    // The angle is stored even when it is too small to apply, so later steps must test `rotate`
    // and not the angle: 0.01° leaves rotation at 0.01 and rotate false.
    calibration.rotate = rotation_applies(degrees);
  }
  if (infrared_gain) {
    // The mask has to be built from the gain before the move further down empties it.
    calibration.unread_mask = OSTREL_TRY(infrared_unread_mask(*infrared_gain, calibration.rotate, calibration.rotation));
  }
  if (colour_gain) calibration.colour_flat_field = OSTREL_TRY(flat_field_planes(std::move(*colour_gain)));
  if (infrared_gain) calibration.infrared_flat_field = OSTREL_TRY(flat_field_planes(std::move(*infrared_gain)));
  return calibration;
}

ChannelSpec channel_spec(const CaptureFrame& capture, PlaneRole base, std::optional<PlaneRole> long_role, float ratio,
                         bool infrared) {
  ChannelSpec spec;
  spec.ratio = ratio;
  spec.infrared = infrared;
  spec.base = plane_for_role(capture, base);
  spec.long_plane = long_role ? plane_for_role(capture, *long_role) : nullptr;
  // A missing base plane gives an empty channel even if the long plane is there. The planes are
  // borrowed from the capture, so a spec must not outlive it.
  spec.mode = !spec.base ? ChannelMode::empty : !spec.long_plane ? ChannelMode::base_only : ChannelMode::merge;
  return spec;
}

Result<const std::vector<float>*> flat_field_plane_for_channel(const PipelineCalibration& calibration, size_t k,
                                                                size_t width, size_t height) {
  const auto& field = k < 3 ? calibration.colour_flat_field : calibration.infrared_flat_field;
  // A null pointer is a success here and means the channel is filled without a gain.
  if (!field) return static_cast<const std::vector<float>*>(nullptr);
  const size_t plane = k < 3 ? k : 0;
  // fill_channel_row indexes the gain by sample number without a bounds check, so the sizes must
  // agree here. A colour field of one plane passes for channel 0 and fails for channel 1.
  if (field->cols != width || field->rows != height || plane >= field->planes.size()) {
    return fail_fmt("the flat field is {}x{} of {} channel(s), the frame {}x{}", field->cols, field->rows,
                    field->planes.size(), width, height);
  }
  return &field->planes[plane];
}

namespace {

// One row of a channel: value(i), times the gain when there is one, then
// clamped as colour or as an infrared reading.
template <bool Infrared, class Value>
void fill_row(Value value, const float* gain, float* out, size_t n) {
  if (gain) {
    for (size_t i = 0; i < n; ++i) {
      const float v = value(i) * gain[i];
      out[i] = Infrared ? clamp_infrared_reading(v, gain[i]) : clamp_colour_value(v);
    }
  } else {
    // Without a flat field the infrared clamp is given a gain of 1, as in infrared_frame.
    for (size_t i = 0; i < n; ++i) out[i] = Infrared ? clamp_infrared_reading(value(i), 1.0f) : clamp_colour_value(value(i));
  }
}

// Turns the run-time flag into a template argument once per row, so the loops hold no test of it
// for each sample.
template <class Value>
void fill_row_as(bool infrared, Value value, const float* gain, float* out, size_t n) {
  if (infrared) fill_row<true>(value, gain, out, n);
  else fill_row<false>(value, gain, out, n);
}

}  // namespace

void fill_channel_row(const ChannelSpec& spec, size_t start, size_t end, const std::vector<float>* flat,
                      std::span<float> out) {
  // `end` must not be below `start`, or the unsigned difference wraps. For row 2 of a capture 100
  // wide, samples 200 to 299 go to out[0] to out[99].
  const size_t n = std::min(end - start, out.size());
  // Shifted by `start` like the sample pointers, so gain[i] and b[i] belong to the same sensor
  // position.
  const float* gain = flat ? flat->data() + start : nullptr;
  switch (spec.mode) {
    case ChannelMode::empty:
      // No plane: nothing was read (for infrared, every pixel unread).
      std::fill_n(out.data(), n, 0.0f);
      break;
    case ChannelMode::base_only: {
      const uint16_t* b = spec.base->data() + start;
      fill_row_as(spec.infrared, [b](size_t i) { return base_exposure_value(b[i]); }, gain, out.data(), n);
      break;
    }
    case ChannelMode::merge: {
      const uint16_t* b = spec.base->data() + start;
      const uint16_t* l = spec.long_plane->data() + start;
      const float long_scale = 4096.0f * spec.ratio;
      fill_row_as(
          spec.infrared, [b, l, long_scale](size_t i) { return merged_exposure_value(b[i], l[i], long_scale); }, gain,
          out.data(), n);
      break;
    }
  }
}

namespace {

// Rotation of a corrected capture image; a failure leaves it unrotated.
cv::Mat rotated(cv::Mat image, const PipelineCalibration& calibration) {
  if (!calibration.rotate) return image;
  auto turned = rotate_image(image, calibration.rotation);
  if (!turned.ok()) {
    OSTREL_ERROR(pipeline_log_target, "rotation error: {}", turned.error());
    // rotate_image takes its input as const and writes to another image, so the unrotated one is
    // still whole here.
    return image;
  }
  return std::move(turned).value();
}

std::vector<ChannelSpec> merge_specs(const CaptureFrame& capture, const Ratios& ratios, int channels) {
  std::vector<ChannelSpec> specs;
  // The order of the specs is the order of the output channels and also the `k` that selects the
  // flat-field plane. Other channel counts leave the list empty, which merge_capture reports as an
  // error.
  if (channels == 3 || channels == 4) {
    const auto r = colour_kind_ratios(capture.kind, ratios);
    constexpr std::array<std::pair<PlaneRole, PlaneRole>, 3> roles{
        {{PlaneRole::r, PlaneRole::r_plus}, {PlaneRole::g, PlaneRole::g_plus}, {PlaneRole::b, PlaneRole::b_plus}}};
    for (size_t k = 0; k < 3; ++k) specs.push_back(channel_spec(capture, roles[k].first, roles[k].second, r[k], false));
    // The ratio of 0 is never divided by: with no long role the mode is base_only or empty.
    if (channels == 4) specs.push_back(channel_spec(capture, PlaneRole::ir, std::nullopt, 0.0f, true));
  } else if (channels == 1) {
    specs.push_back(
        channel_spec(capture, PlaneRole::b, PlaneRole::b_plus, grey_kind_ratio(capture.kind, ratios), false));
  }
  return specs;
}

// Rows of a capture merged as one task of the pool.
constexpr size_t MERGE_BAND_ROWS = 64;

// Pixel i, channel k of the output row from row buffer k.
template <size_t C>
void interleave(const std::vector<std::vector<float>>& rows, float* out, size_t w) {
  std::array<const float*, C> in;
  for (size_t k = 0; k < C; ++k) in[k] = rows[k].data();
  for (size_t i = 0; i < w; ++i) {
    // With four channels, infrared (k = 3) of pixel 2 lands at out[2 × 4 + 3] = out[11].
    for (size_t k = 0; k < C; ++k) out[i * C + k] = in[k][i];
  }
}

}  // namespace

Result<cv::Mat> merge_capture(const CaptureFrame& capture, const PipelineCalibration& calibration, int channels) {
  const std::vector<ChannelSpec> specs = merge_specs(capture, calibration.ratios, channels);
  // The row loops read planes through bare pointers, so each plane must be known to hold w × h
  // samples before they start.
  OSTREL_TRY(validate_capture(capture));
  const size_t w = capture.width, h = capture.height;
  std::vector<const std::vector<float>*> flats;
  for (size_t k = 0; k < specs.size(); ++k) flats.push_back(OSTREL_TRY(flat_field_plane_for_channel(calibration, k, w, h)));
  if (specs.empty()) return fail_fmt("a strip of {} channels", channels);
  const cv::Size size = OSTREL_TRY(capture_image_size(capture));
  cv::Mat image = OSTREL_TRY(new_float_image(size.height, size.width, channels));
  float* out = reinterpret_cast<float*>(image.data);
  const size_t c = specs.size();
  // Rows are independent: bands of them run on the pool, each with its own
  // row buffers.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, h, MERGE_BAND_ROWS), [&](const tbb::blocked_range<size_t>& band) {
    // Buffers belong to one band, so tasks do not share them. A single channel needs none, as its
    // rows go straight into the image.
    std::vector<std::vector<float>> rows(c == 1 ? 0 : c, std::vector<float>(w));
    for (size_t y = band.begin(); y != band.end(); ++y) {
      const size_t start = y * w;
      // Each row writes only its own w × c floats, which is why bands can run at once without
      // locks.
      float* row = out + start * c;
      if (c == 1) {
        fill_channel_row(specs[0], start, start + w, flats[0], {row, w});
        continue;
      }
      for (size_t k = 0; k < c; ++k) fill_channel_row(specs[k], start, start + w, flats[k], rows[k]);
      // merge_specs yields 1, 3 or 4 specs here and 1 is handled above, so the other case is 4.
      c == 3 ? interleave<3>(rows, row, w) : interleave<4>(rows, row, w);
    }
  });
  // Turned only now, since the gains were matched to samples by sensor position.
  return rotated(std::move(image), calibration);
}

namespace {

Result<cv::Mat> flat_fielded(cv::Mat image, const PipelineCalibration& calibration) {
  if (!calibration.colour_flat_field) return image;
  return apply_flat_field(std::move(image), calibration.colour_flat_field->image).context("uniformity");
}

Result<cv::Mat> clamped_at_zero(const cv::Mat& image) {
  return opencv_result([&] {
    cv::Mat out;
    // Values above 0 pass unchanged and the rest become 0: −0.02 gives 0, while 1.3 stays 1.3 with
    // no upper limit.
    cv::threshold(image, out, 0, 0, cv::THRESH_TOZERO);
    return out;
  });
}

// The infrared channel of the image path; all unread (zeros) when the
// capture has no infrared plane or when making it fails.
cv::Mat infrared_frame(const CaptureFrame& capture, const PipelineCalibration& calibration, cv::Size size) {
  // The inner function lets each step leave early with its error, which the code after it turns
  // into a log line and zeros.
  auto frame = [&]() -> Result<cv::Mat> {
    auto plane = OSTREL_TRY(capture_infrared_plane(capture));
    if (!plane) return cv::Mat(cv::Mat::zeros(size, CV_32FC1));
    cv::Mat f = std::move(*plane);
    const cv::Mat* gain = calibration.infrared_flat_field ? &calibration.infrared_flat_field->image : nullptr;
    if (gain) f = OSTREL_TRY(apply_flat_field(std::move(f), *gain));
    const float* g = gain ? reinterpret_cast<const float*>(gain->data) : nullptr;
    float* v = reinterpret_cast<float*>(f.data);
    // The clamp needs the gain of the same pixel, so it runs before the rotation moves pixels away
    // from their gains.
    for (size_t i = 0, n = f.total(); i < n; ++i) v[i] = clamp_infrared_reading(v[i], g ? g[i] : 1.0f);
    if (calibration.rotate) f = OSTREL_TRY(rotate_image(f, calibration.rotation));
    return f;
  }();
  if (frame.ok()) return std::move(frame).value();
  OSTREL_ERROR(pipeline_log_target, "infrared frame error: {}", frame.error());
  return cv::Mat::zeros(size, CV_32FC1);
}

}  // namespace

Result<cv::Mat> correct_colour_image(const CaptureFrame& capture, const PipelineCalibration& calibration,
                                     bool infrared_wanted) {
  cv::Mat image = OSTREL_TRY(capture_to_rgb(capture, calibration.ratios));
  image = OSTREL_TRY(flat_fielded(std::move(image), calibration));
  // Clamping before the rotation keeps its interpolation from mixing negative values into
  // neighbouring pixels.
  image = rotated(OSTREL_TRY(clamped_at_zero(image)), calibration);
  if (!infrared_wanted) return image;
  // Made before `image` is moved from, as its size is needed for the all-zero frame.
  cv::Mat frame = infrared_frame(capture, calibration, image.size());
  return attach(std::move(image), std::move(frame));
}

Result<cv::Mat> correct_grey_image(const CaptureFrame& capture, const PipelineCalibration& calibration, bool scan) {
  cv::Mat image = OSTREL_TRY(capture_to_grey(capture, calibration.ratios));
  image = OSTREL_TRY(flat_fielded(std::move(image), calibration));
  // Copied to three channels after the flat field, so the gain is applied to a single channel.
  if (!scan) image = OSTREL_TRY(grey_to_three_channels(image));
  return rotated(OSTREL_TRY(clamped_at_zero(image)), calibration);
}

Result<cv::Mat> correct_capture(const CaptureFrame& capture, const PipelineCalibration& calibration,
                                uint8_t capture_index, bool scan, bool infrared_wanted) {
  const bool grey = is_grey_kind(capture.kind);
  if (capture_index == 0 || capture_index == 1) {
    if (!grey) return merge_capture(capture, calibration, infrared_wanted ? 4 : 3);
    return correct_colour_image(capture, calibration, infrared_wanted);
  }
  if (capture_index != 2) return fail_fmt("capture index {} names no kind of scan", capture_index);
  if (scan && grey) return merge_capture(capture, calibration, 1);
  // Reached by previews of either kind and by scans of colour kinds, whose channels are averaged
  // to grey. `infrared_wanted` has no effect for index 2.
  return correct_grey_image(capture, calibration, scan);
}

}  // namespace ostrel::pipeline
