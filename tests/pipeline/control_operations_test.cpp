// The scanner control operations against the emulated scanner's request log,
// and the exposure texts.
#include "pipeline/control/control_operations.h"

#include "base/replace_file.h"
#include "calibration_test_support.h"
#include "pipeline/control/calibration_copy.h"
#include "scanners/capture_requests.h"
#include "shared_session_fixture.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace ostrel::pipeline {
namespace {

using scanners::CaptureKind;

// An OUT request as (request, wIndex, first 32-bit value of its data).
struct Sent {
  uint8_t request;
  uint16_t index;
  // Only the first four bytes are kept, so a 0x02 request, which carries the pulses, shows just
  // the red one.
  uint32_t value;
  bool operator==(const Sent&) const = default;
};

// Lets GoogleTest print the requests of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << fmt::format("(0x{:02X}, {}, {})", s.request, s.index, s.value);
}

// Keeps the order of the emulator's log, so a comparison with this list also checks the order of
// sending.
std::vector<Sent> sent_out() {
  std::vector<Sent> out;
  for (const auto& r : usb::emu::requests()) {
    // 0x40 is the USB type byte of a vendor request from host to device; reads are left out.
    if (r.setup.request_type != 0x40) continue;
    uint32_t v = 0;
    // Little-endian: the bytes 4A 01 00 00 give 330. Missing bytes count as 0, so a request
    // without data has the value 0.
    for (size_t i = 0; i < 4 && i < r.data.size(); ++i) v |= uint32_t{r.data[i]} << (8 * i);
    out.push_back({r.setup.request, r.setup.index, v});
  }
  return out;
}

using ControlOperations = ostrel::testing::SharedSessionTest;

// The period is the longest colour pulse plus 300, here 1,000,301, and it goes out before the
// pulses are checked. The refusal comes ahead of the pulse request 0x02, so neither the pulses nor
// the stream start is sent.
TEST_F(ControlOperations, LiveViewSendsPeriodBeforeRefusingALongPulse) {
  auto refused = start_live_view(*shared, {1'000'001, 0, 0, 0});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "a pulse of 1000001 us is longer than the scanner fires (1000000 us)");
  EXPECT_EQ(sent_out(), (std::vector<Sent>{{0x11, 0, 0}, {0x03, 0, 0}, {0x04, 0, 1'000'301}}));
  EXPECT_FALSE(usb::emu::streaming());
}

// The longest colour pulse is 30, which gives a period of 330; the infrared pulse of 5000 plays no
// part in it.
TEST_F(ControlOperations, LiveViewStartsWithThePeriodOfTheColourPulses) {
  ASSERT_TRUE(start_live_view(*shared, {10, 20, 30, 5000}).ok());
  const auto out = sent_out();
  // The slice of four and back() below need a log this long.
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ((std::vector<Sent>(out.begin(), out.begin() + 4)),
            (std::vector<Sent>{{0x11, 0, 0}, {0x03, 0, 0}, {0x04, 0, 330}, {0x02, 0, 10}}));
  EXPECT_EQ(out.back(), (Sent{0x00, scanners::stream_control_code(CaptureKind::live, false), 0}));
  EXPECT_EQ(usb::emu::pulses(), (std::array<uint32_t, 4>{10, 20, 30, 5000}));
  EXPECT_EQ(usb::emu::frame_period(), 330u);

  usb::emu::clear_requests();
  ASSERT_TRUE(change_live_exposure(*shared, {400, 100, 200, 0}).ok());
  // A change during live view sends the new period (400 + 300 = 700) and then the pulses, without
  // restarting the stream.
  EXPECT_EQ(sent_out(), (std::vector<Sent>{{0x04, 0, 700}, {0x02, 0, 400}}));
}

// A scan stream sends its pulses first and ends with the control code of the kind, colour_hdr for
// index 1. Unlike live view, it checks the pulses before sending anything, so a refused start
// leaves the log empty.
TEST_F(ControlOperations, ScanStreamStepsInTheKindsModeAndChecksPulsesFirst) {
  ASSERT_TRUE(start_scan_stream(*shared, 1, {100, 100, 100, 100}).ok());
  const auto out = sent_out();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), (Sent{0x02, 0, 100}));
  EXPECT_EQ(out.back(), (Sent{0x00, scanners::stream_control_code(CaptureKind::colour_hdr, true), 0}));
  ASSERT_TRUE(stop_scanner_stream(*shared).ok());

  usb::emu::clear_requests();
  // Only the fourth, infrared pulse is too long, which shows that it is checked as well as the
  // colours.
  auto refused = start_scan_stream(*shared, 1, {0, 0, 0, 2'000'000});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "a pulse of 2000000 us is longer than the scanner fires (1000000 us)");
  EXPECT_TRUE(usb::emu::requests().empty());
}

TEST_F(ControlOperations, StopActivitySendsItsThreeRequests) {
  ASSERT_TRUE(start_live_view(*shared, {100, 100, 100, 0}).ok());
  // Drops the requests of the start, which include a 0x11 of their own.
  usb::emu::clear_requests();
  ASSERT_TRUE(stop_scanner_activity(*shared).ok());
  EXPECT_EQ(sent_out(), (std::vector<Sent>{{0x00, 0, 0}, {0x11, 0, 0}, {0x09, 0, 0}}));
  EXPECT_FALSE(usb::emu::streaming());
}

TEST_F(ControlOperations, StopActivityWhoseStreamStopFailsStillHaltsAndStopsTheFeed) {
  // Every reply held past the stream stop's 5 s limit: all three fail, and
  // the stream stop's own failure is the one returned.
  usb::emu::hold_replies(std::chrono::milliseconds(5500));
  auto stopped = stop_scanner_activity(*shared);
  // Set back before the first ASSERT, which would leave the test on failure with the delay still
  // on.
  usb::emu::hold_replies(std::chrono::nanoseconds(0));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(sent_out(), (std::vector<Sent>{{0x00, 0, 0}, {0x11, 0, 0}, {0x09, 0, 0}}));
  // The stream stop's limit is 5 s, the commands' 2 s.
  EXPECT_EQ(stopped.error().text(), "the scanner did not answer within 5 s; check the USB connection or power cycle it");
}

// The last flag alone decides whether the LEDs count as held: 816 (81.6, shown as 82 °C) gives no
// reason without it, and 700 gives one with it although 70 is below 80. The third field chooses
// the sensor message over the temperature.
TEST_F(ControlOperations, SensingGivesWhyTheLedsAreHeld) {
  struct Case {
    usb::emu::Sensing sensing;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {{816, 790, false, false}, std::nullopt},
      {{816, 790, true, true}, "the backlight's temperature sensor is not connected"},
      {{816, 790, false, true}, "the backlight is too hot (82 °C); it fires again below 80 °C"},
      {{700, 0x8000, false, true}, "the backlight is too hot (70 °C); it fires again below 80 °C"},
  };
  for (const Case& c : cases) {
    usb::emu::set_sensing(c.sensing);
    EXPECT_EQ(read_scanner_sensing(*shared), c.reason);
  }
}

TEST_F(ControlOperations, UnreadableSensingIsWarnedAndTreatedAsFiring) {
  usb::emu::set_sensing({816, 790, true, true});
  ASSERT_TRUE(start_live_view(*shared, {100, 100, 100, 0}).ok());  // the block is refused while streaming
  // Opened after the start, so it catches only what the sensing read logs. The result is the same
  // as for a backlight that fires, so the warning is the one sign of the failed read.
  ostrel::testing::LogCapture log;
  EXPECT_EQ(read_scanner_sensing(*shared), std::nullopt);
  EXPECT_EQ(log.matching("the scanner's sensing could not be read: ").size(), 1u);
}

// An infrared pulse of 0 is left out of the text, and a reason for having no infrared frame
// replaces the pulse even when one is set.
TEST(ExposureText, ThreeForms) {
  struct Case {
    ZeroOutcome outcome;
    std::string text;
  };
  const Case cases[] = {
      {{{1200, 900, 1500, 0}, std::nullopt}, "R 1200 G 900 B 1500 µs"},
      {{{1200, 900, 1500, 300}, std::nullopt}, "R 1200 G 900 B 1500 µs, IR 300 µs"},
      {{{1200, 900, 1500, 300}, "too dark"}, "R 1200 G 900 B 1500 µs; no infrared frame: too dark"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_exposure(c.outcome), c.text);
}

// Results are rounded and held to limits: 0 becomes 10, and 60,000 × 2.2113 is about 132,700 and
// becomes 62,500. Infrared grows from 400 to 460, can be as low as 2, and is dropped to 0 for bw.
TEST(SlideExposure, FromTheFlatFieldPulses) {
  struct Case {
    LedPulses flat;
    bool bw;
    LedPulses slide;
  };
  // 1000 × 1.3952651 × 1.3803843 = 1926.0; × 1.5848932 = 2211.3; × 1.1220185 = 1565.5.
  const Case cases[] = {
      {{1000, 1000, 1000, 0}, false, {1926, 2211, 2211, 0}},
      {{1000, 1000, 1000, 0}, true, {1566, 1566, 1566, 0}},
      {{1000, 1000, 1000, 400}, false, {1926, 2211, 2211, 460}},
      {{1000, 1000, 1000, 400}, true, {1566, 1566, 1566, 0}},
      {{0, 60'000, 1000, 1}, false, {10, 62'500, 2211, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(slide_pulses_from_flat_field(c.flat, c.bw), c.slide) << c.flat[0];
}

TEST(SlideExposure, OnlyWithACachedFlatField) {
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  // The cache outlives a single test, so a calibration left in it could hide the missing record.
  forget_cached_calibration(ostrel::testing::test_scanner);
  EXPECT_EQ(slide_film_exposure(ostrel::testing::test_scanner, false), std::nullopt);

  const std::filesystem::path folder = library.scanner_folder();
  std::filesystem::create_directories(folder);
  replace_file_contents(folder / "calibration.json", ostrel::testing::record_with_flat_field(
                                                         "uniformity-20260301T100000Z.tiff", std::string(64, 'a')))
      .value();
  // Makes the next call read the record just written instead of what was remembered before.
  forget_cached_calibration(ostrel::testing::test_scanner);
  // The record's flat field was measured at (100, 200, 300, 400).
  EXPECT_EQ(slide_film_exposure(ostrel::testing::test_scanner, false), (LedPulses{193, 442, 663, 460}));
}

}  // namespace
}  // namespace ostrel::pipeline
