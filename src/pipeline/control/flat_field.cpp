/*
 * Turns a decoded flat field into multipliers that grow as the light weakens, and multiplies
 * images by them. Colour planes are enlarged eightfold before their gains are taken, while
 * infrared keeps its size and has its unusable sensels set to 0. Loading runs from the library's
 * copy through the TIFF reader to the gains, and a failure in one plane fails the whole flat
 * field. OpenCV work goes through opencv_result, so that its errors come back as results.
 */
#include "pipeline/control/flat_field.h"

#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/control/calibration_copy.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace ostrel::pipeline {
namespace {

// In pixels of the plane being blurred; the light field and the infrared check share it.
constexpr double smoothing_sigma = 16;

// M / (plane + 0.000001), element by element.
cv::Mat gain_over(double brightest, const cv::Mat& plane) {
  // The small addend avoids a division by zero. With a brightest of 0.8, a pixel of 0.4 gets a
  // gain of about 2, and a pixel of 0 gets 800,000, which the callers then limit.
  cv::Mat lifted, gain;
  plane.convertTo(lifted, CV_32F, 1.0, 0.000001);
  cv::divide(brightest, lifted, gain, CV_32F);
  return gain;
}

// The maximum is taken after enlarging, so it belongs to the same pixels the gains are computed
// for and the brightest of them gets a gain of about 1.
Result<cv::Mat> colour_gain(const cv::Mat& plane, cv::Size full) {
  cv::Mat up = OSTREL_TRY(opencv_result([&] {
    cv::Mat u;
    cv::resize(plane, u, full, 0, 0, cv::INTER_CUBIC);
    return u;
  }));
  double brightest = 0;
  OSTREL_TRY(opencv_result([&] { cv::minMaxLoc(up, nullptr, &brightest); }));
  // Written as a negation so that a maximum that is not a number is refused too.
  if (!(brightest > 0.0001)) return fail("the field is dark all over");
  cv::Mat gain = OSTREL_TRY(opencv_result([&] { return gain_over(brightest, up); }));
  // A gain of 0 or less comes from bicubic overshoot below zero; both it and
  // a huge gain are capped at 20. A value that is not a number becomes 0.
  float* g = reinterpret_cast<float*>(gain.data);
  // The matrix was freshly allocated by the division and is continuous, so one index runs through
  // its rows.
  for (size_t i = 0, n = gain.total(); i < n; ++i) {
    // Must come first: comparisons with NaN are false, so the cap below would let it through.
    if (std::isnan(g[i])) g[i] = 0.0f;
    else if (g[i] <= 0.0f || g[i] > 20.0f) g[i] = 20.0f;
  }
  return gain;
}

Result<cv::Mat> infrared_gain(const cv::Mat& ir) {
  const cv::Mat smooth = OSTREL_TRY(smooth_light_field(ir, 1));
  double brightest = 0;
  OSTREL_TRY(opencv_result([&] { cv::minMaxLoc(smooth, nullptr, &brightest); }));
  if (!(brightest > 0.0001)) return fail("the infrared field is dark all over");
  // The brightest value comes from the smoothed field, so a single hot sensel cannot raise the
  // gains, but the divisor is the raw plane, which corrects each sensel's own response. A sensel
  // above the smooth maximum gets a gain below 1.
  cv::Mat gain = OSTREL_TRY(opencv_result([&] { return gain_over(brightest, ir); }));
  const cv::Mat light = OSTREL_TRY(blur_float_image(ir, smoothing_sigma));
  // With a brightest of 0.5 the floor is 0.1, compared with the blurred neighbourhood rather than
  // the sensel. Where that light is 0.3, a sensel of 0.1 keeps its gain of 5, and one of 0.05
  // would need 10 and gets 0.
  const float floor = static_cast<float>(0.2 * brightest);
  float* g = reinterpret_cast<float*>(gain.data);
  const float* l = reinterpret_cast<const float*>(light.data);
  for (size_t i = 0, n = gain.total(); i < n; ++i) {
    // Outside the lit area the light is too weak to correct by; a gain
    // above 8 means the sensel barely sees the LED.
    if (l[i] < floor || g[i] > 8.0f) g[i] = 0.0f;
  }
  return gain;
}

}  // namespace

Result<cv::Mat> smooth_light_field(const cv::Mat& plane, double divisor) {
  const cv::Mat d = OSTREL_TRY(opencv_result([&] {
    cv::Mat e, positive;
    plane.convertTo(e, CV_32F, 1.0 / divisor);
    // Negative readings become 0, so they cannot pull the blurred averages down.
    cv::threshold(e, positive, 0, 0, cv::THRESH_TOZERO);
    return positive;
  }));
  const cv::Mat around = OSTREL_TRY(blur_float_image(d, smoothing_sigma));
  // Sensels darker than 95 % of their neighbourhood, and a weight that
  // leaves them out of the estimate.
  cv::Mat mask, weight, weighted;
  OSTREL_TRY(opencv_result([&] {
    // Around a neighbourhood of 0.50 the limit is 0.475: 0.47 is masked, 0.48 is kept.
    cv::compare(d, around * 0.95, mask, cv::CMP_LT);
    // The mask holds 255 or 0, which this turns into a weight of 0 for masked sensels and 1 for
    // the rest.
    mask.convertTo(weight, CV_32F, -1.0 / 255, 1.0);
    weighted = d.mul(weight);
  }));
  const cv::Mat weighted_blur = OSTREL_TRY(blur_float_image(weighted, smoothing_sigma));
  const cv::Mat weight_blur = OSTREL_TRY(blur_float_image(weight, smoothing_sigma));
  const cv::Mat filled = OSTREL_TRY(opencv_result([&] {
    // Dividing by the blurred weight makes up for the sensels left out: if half the weight is
    // missing, 0.25 / 0.5 restores 0.5. The addend covers places where the weight is 0.
    cv::Mat estimate = weighted_blur / (weight_blur + 0.000001);
    cv::Mat h = d.clone();
    // Copies through the mask, so unmasked sensels keep their measured values.
    estimate.copyTo(h, mask);
    return h;
  }));
  return blur_float_image(filled, smoothing_sigma);
}

Result<FlatFieldGains> derive_flat_gains(const FlatFieldImage& image) {
  // The infrared plane is not resized to this: planes of 100 × 50 give colour gains of 800 × 400.
  const cv::Size full(image.red.cols * 8, image.red.rows * 8);
  cv::Mat red = OSTREL_TRY(colour_gain(image.red, full));
  cv::Mat green = OSTREL_TRY(colour_gain(image.green, full));
  cv::Mat blue = OSTREL_TRY(colour_gain(image.blue, full));
  FlatFieldGains gains;
  if (image.infrared) gains.infrared_gain = OSTREL_TRY(infrared_gain(*image.infrared));
  gains.colour_gain = OSTREL_TRY(opencv_result([&] {
    cv::Mat merged;
    const cv::Mat channels[] = {red, green, blue};
    cv::merge(channels, 3, merged);
    return merged;
  }));
  // The merge has copied the blue values, so the single plane can be handed over without another
  // copy.
  gains.blue_gain = std::move(blue);
  return gains;
}

Result<FlatFieldGains> load_flat_field_file(const std::filesystem::path& path) {
  const std::string shown = log::escape_outside_text(path.string());
  auto bytes = read_regular_file(path, flat_field_file_max_bytes);
  if (!bytes.ok()) return fail(std::move(bytes).error().context(fmt::format("reading {}", shown)));
  // Decoding and deriving share one lambda so that a failure of either gets the same context,
  // distinct from a failed read.
  auto gains = [&]() -> Result<FlatFieldGains> {
    const FlatFieldImage image = OSTREL_TRY(read_flat_field_tiff(*bytes));
    return derive_flat_gains(image);
  }();
  if (!gains.ok()) return fail(std::move(gains).error().context(fmt::format("the flat field {}", shown)));
  OSTREL_INFO(uniformity_log_target, "uniformity: flat field loaded ({})", shown);
  return gains;
}

Result<cv::Mat> apply_flat_field(cv::Mat image, const cv::Mat& gain) {
  const cv::Mat input = std::move(image);
  return opencv_result([&] {
    cv::Mat product;
    // The input's type is named because the gain is floating point. Integer images are rounded and
    // saturate: 60,000 × 1.5 in 16 bits gives 65,535, not a wrapped value.
    cv::multiply(input, gain, product, 1.0, input.type());
    return product;
  });
}

Result<std::optional<FlatFieldGains>> load_flat_field(const scanners::ScannerUuid& uuid) {
  const auto file = cached_flat_field_file(uuid);
  // Having no image is a success with an empty value; an image that exists but fails to load is an
  // error, so a scan does not silently lose its correction.
  if (!file) return std::optional<FlatFieldGains>();
  FlatFieldGains gains = OSTREL_TRY(load_flat_field_file(*file));
  return std::optional<FlatFieldGains>(std::move(gains));
}

}  // namespace ostrel::pipeline
