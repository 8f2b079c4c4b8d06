// End to end on the emulated scanner: a flat field measured on the bare
// gate, loaded from the library as a scan loads it, evens out a
// negative-hdr capture of the same bare gate to within 1 %.
#include "calibration_test_support.h"
#include "emulated_calibration.h"
#include "pipeline/capture/capture_corrections.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/flat_field.h"
#include "pipeline/control/flat_field_measure.h"
#include "scanners/capture_requests.h"
#include "scanners/stream_silence.h"
#include "scanners/session_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;
using namespace std::chrono_literals;

// (largest − smallest) / mean of a channel's 32 × 32 block means: the
// sensor's read noise averages out, the light's fall-off does not.
double block_spread(const cv::Mat& channel) {
  cv::Mat blocks;
  cv::resize(channel, blocks, cv::Size(channel.cols / 32, channel.rows / 32), 0, 0, cv::INTER_AREA);
  double lo = 0, hi = 0;
  cv::minMaxLoc(blocks, &lo, &hi);
  return (hi - lo) / cv::mean(blocks)[0];
}

class FlatFieldEndToEnd : public ostrel::testing::EmulatedScannerTest {};

TEST_F(FlatFieldEndToEnd, BareGateCaptureIsFlatWithinOnePercent) {
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  ASSERT_NO_FATAL_FAILURE(ostrel::testing::calibrate_emulated_flat_field());

  auto record = load_cached_calibration({});
  ASSERT_TRUE(record && record->uniformity);
  auto gains = load_flat_field({});
  ASSERT_TRUE(gains.ok()) << gains.error().chain();
  ASSERT_TRUE(gains->has_value());
  CorrectionInputs inputs;
  inputs.flat_field = std::move(**gains);
  inputs.capture_index = 0;
  inputs.capture_width = 512;
  inputs.capture_height = 3840;
  auto corrections = prepare_capture_corrections(std::move(inputs));
  ASSERT_TRUE(corrections.ok()) << corrections.error().chain();

  // A negative-hdr capture of the bare gate at the flat field's own exposure.
  auto session = scanners::open_velket_session({}, true);
  ASSERT_TRUE(session.ok()) << session.error().text();
  scanners::VelketSession& s = **session;
  ASSERT_TRUE(scanners::velket_set_led_pulses(s, record->uniformity->pulse_us).ok());
  auto request = scanners::velket_start_stream(s, static_cast<uint8_t>(scanners::CaptureKind::negative_hdr), false);
  ASSERT_TRUE(request.ok());
  ASSERT_TRUE(scanners::velket_wait_capture_unless_silent(s, *request, 10s));  // may have begun before the pulses
  auto capture = scanners::velket_wait_capture_unless_silent(s, *request, 10s);
  ASSERT_TRUE(capture);
  scanners::velket_flush_stream(s);

  const double raw_spread = [&] {
    cv::Mat plain = capture_to_rgb_default(*capture).value();
    std::vector<cv::Mat> channels;
    cv::split(plain, channels);
    return block_spread(channels[0]);
  }();
  auto corrected = correct_capture(*capture, *corrections, 0, true, false);
  ASSERT_TRUE(corrected.ok()) << corrected.error().chain();
  std::vector<cv::Mat> channels;
  cv::split(*corrected, channels);
  ASSERT_EQ(channels.size(), 3u);
  // Without the flat field the light falls off by about 15 % to the ends.
  EXPECT_GT(raw_spread, 0.1);
  for (size_t c = 0; c < 3; ++c) {
    const double spread = block_spread(channels[c]);
    RecordProperty("spread_" + std::to_string(c), std::to_string(spread));
    EXPECT_LT(spread, 0.01) << "channel " << c;
  }
}

}  // namespace
}  // namespace ostrel::pipeline
