// The flat-field measurement: its light check and reduction on made-up
// frames, and whole runs on the emulated scanner's empty gate.
#include "pipeline/control/flat_field_measure.h"

#include "calibration_test_support.h"
#include "capture_fixture.h"
#include "pipeline/capture/capture_corrections.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "pipeline/control/flat_field.h"
#include "pipeline/control/flat_field_tiff.h"
#include "scanners/capture_requests.h"
#include "scanners/le_bytes.h"
#include "scanners/session_fixture.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;
namespace fs = std::filesystem;
using scanners::CaptureKind;
using scanners::PlaneRole;

const std::string zero_id(24, '0');

// A colour frame of `width` × `height` at `level`, with the first `top`
// samples of every plane at the top of the range.
scanners::CaptureFrame colour_frame(size_t width, size_t height, uint16_t level, size_t top) {
  return testing::make_capture(CaptureKind::colour, width, height,
                               [&](PlaneRole, size_t i) { return i < top ? uint16_t(4095) : level; });
}

TEST(FlatFieldLightCheck, RefusesWhatCannotBeMeasured) {
  struct Case {
    size_t width, height;
    uint16_t level;
    size_t top;  // per plane
    std::string error;  // empty: passes
  };
  // 64 × 200 = 12,800 samples a plane: 64 are 0.5 %, 77 are 0.6 %.
  const Case cases[] = {
      {512, 3841, 3000, 0, "the scanner's frames are 512 x 3841, not a whole number of 8 x 8 blocks"},
      {64, 200, 3000, 77,
       "0.6% of the sensor is at the top of its range: the exposure found for the empty gate does not hold. "
       "Was film taken out of the gate part-way?"},
      {64, 200, 3000, 64, ""},
      {64, 200, 1300, 0, "too dark for a flat field (frame mean 0.28). The gate must be empty"},
  };
  for (const Case& c : cases) {
    auto checked = flat_field_light_check(colour_frame(c.width, c.height, c.level, c.top));
    if (c.error.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().chain();
      EXPECT_GT(*checked, 0.3);
    } else {
      ASSERT_FALSE(checked.ok()) << c.error;
      EXPECT_EQ(checked.error().chain(), c.error);
    }
  }
}

TEST(ReduceLedPlane, BlocksOfEightOverTheBrightest) {
  // Sixteen frames of a ramp across: the smooth field follows it, so the
  // plane keeps the ramp's shape and its brightest block is near 1.
  cv::Mat sum(64, 48, CV_32FC1);
  for (int y = 0; y < sum.rows; ++y) {
    for (int x = 0; x < sum.cols; ++x) sum.at<float>(y, x) = 16.0f * (0.5f + 0.005f * static_cast<float>(x));
  }
  auto plane = reduce_led_plane(sum, 16, "red");
  ASSERT_TRUE(plane.ok()) << plane.error().chain();
  EXPECT_EQ(plane->size(), cv::Size(6, 8));
  EXPECT_EQ(plane->type(), CV_32FC1);
  double lo = 0, hi = 0;
  cv::minMaxLoc(*plane, &lo, &hi);
  EXPECT_LE(hi, 1.0 + 1e-6);
  EXPECT_GT(hi, 0.97);
  EXPECT_LT(plane->at<float>(4, 0), plane->at<float>(4, 5));

  auto dark = reduce_led_plane(cv::Mat::zeros(64, 48, CV_32FC1), 16, "green");
  ASSERT_FALSE(dark.ok());
  EXPECT_EQ(dark.error().chain(), "the green LED's frames averaged to zero; check the backlight");
}

// Collects the texts a run posts, safely from its thread.
struct Texts {
  std::mutex mutex;
  std::vector<std::string> all;
  std::function<void(std::string_view)> on_text;  // called under no lock

  ControlStatus callback() {
    return [this](std::string_view t) {
      {
        std::lock_guard lock(mutex);
        all.emplace_back(t);
      }
      if (on_text) on_text(t);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return all;
  }
};

std::string stored_text(const std::string& name) {
  auto bytes = emu::fs_get(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FlatFieldRun : public ostrel::testing::EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    library_ = std::make_unique<ostrel::testing::TestLibrary>(ostrel::testing::current_test_name());
    forget_cached_calibration({});
  }
  void TearDown() override { library_.reset(); }
  fs::path folder() const { return library_->root() / zero_id; }

 private:
  std::unique_ptr<ostrel::testing::TestLibrary> library_;
};

TEST_F(FlatFieldRun, EmptyGateStoresTheFlatFieldAndTheScanUsesIt) {
  Texts texts;
  auto [tx, rx] = chan::unbounded<ScannerTaskEvent>();
  led_zero_thread({}, std::make_shared<std::atomic<bool>>(false), texts.callback(), tx);
  auto event = rx.try_recv();
  ASSERT_EQ(event.index(), 0u);
  const ScannerTaskEvent& e = std::get<0>(event);
  ASSERT_FALSE(e.failure) << e.failure->chain();
  EXPECT_EQ(e.outcome, ScannerTaskOutcome::complete);
  EXPECT_FALSE(e.infrared_note);

  // The scanner holds the image and a layout-1 record naming it.
  std::optional<std::string> image;
  for (const std::string& name : emu::fs_list()) {
    if (std::regex_match(name, std::regex(R"(uniformity-\d{8}T\d{6}Z\.tiff)"))) image = name;
  }
  ASSERT_TRUE(image);
  const std::string record_text = stored_text("calibration.json");
  auto record = parse_calibration_record(record_text, {});
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->schema_version, 1u);
  ASSERT_TRUE(record->uniformity);
  const Uniformity& u = *record->uniformity;
  EXPECT_EQ(u.image, *image);
  EXPECT_EQ(u.frames, 16u);
  EXPECT_EQ(u.ir_frames, 64u);
  EXPECT_FALSE(u.ir_note);
  EXPECT_EQ(u.firmware, "0000000");
  EXPECT_EQ(u.backlight_c, 35.0f);
  // The file name and the capture time name the same second.
  const std::string stamp = u.captured;  // "2026-03-01T10:00:00Z"
  std::string compact;
  for (char c : stamp) {
    if (c != '-' && c != ':') compact += c;
  }
  EXPECT_EQ(u.image, "uniformity-" + compact + ".tiff");
  // The levelled pulses of the empty gate.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(u.pulse_us[i], 1680, 200) << i;
  EXPECT_GT(u.pulse_us[3], 0u);

  // The library's copy is byte-equal.
  EXPECT_EQ(file_text(folder() / "calibration.json"), record_text);
  EXPECT_EQ(file_text(folder() / *image), stored_text(*image));

  // Statuses speak of the exposure, not of a Zero, and end with the save.
  const auto all = texts.snapshot();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "Opening scanner…");
  EXPECT_EQ(all.back(), "Flat field saved to the scanner.");
  for (const std::string& t : all) EXPECT_EQ(t.find("Zero"), std::string::npos) << t;
  EXPECT_NE(std::find_if(all.begin(), all.end(), [](const std::string& t) { return t.starts_with("Exposure set:"); }),
            all.end());

  // The LEDs and the stream are left stopped.
  EXPECT_FALSE(emu::streaming());
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));

  // A scan now finds the flat field: no uncorrected-scan warning.
  ostrel::testing::LogCapture log;
  auto gains = load_flat_field({});
  ASSERT_TRUE(gains.ok()) << gains.error().chain();
  ASSERT_TRUE(gains->has_value());
  CorrectionInputs inputs;
  inputs.flat_field = std::move(**gains);
  inputs.infrared_callback = true;
  inputs.capture_width = 512;
  inputs.capture_height = 3840;
  auto prepared = prepare_capture_corrections(std::move(inputs));
  ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
  EXPECT_TRUE(prepared->colour_flat_field.has_value());
  EXPECT_TRUE(log.matching("WITHOUT uniformity correction").empty());
}

TEST_F(FlatFieldRun, LedsHeldOffEndTheRunBeforeAnyLight) {
  emu::set_sensing(emu::Sensing{.leds_blocked = true});
  auto [tx, rx] = chan::unbounded<ScannerTaskEvent>();
  led_zero_thread({}, std::make_shared<std::atomic<bool>>(false), nullptr, tx);
  auto event = rx.try_recv();
  ASSERT_EQ(event.index(), 0u);
  ASSERT_TRUE(std::get<0>(event).failure);
  EXPECT_TRUE(std::get<0>(event).failure->chain().starts_with("the scanner is not firing its LEDs: "))
      << std::get<0>(event).failure->chain();
  EXPECT_FALSE(emu::fs_get("calibration.json"));
  EXPECT_FALSE(emu::streaming());
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
}

class FlatFieldMeasure : public ostrel::testing::SessionTest {
 protected:
  static constexpr LedPulses gate_pulses{1680, 1690, 1700, 570};

  void SetUp() override {
    SessionTest::SetUp();
    library_ = std::make_unique<ostrel::testing::TestLibrary>(ostrel::testing::current_test_name());
    forget_cached_calibration({});
    ASSERT_TRUE(scanners::velket_set_led_pulses(*session, gate_pulses).ok());
    emu::clear_requests();
  }
  void TearDown() override {
    SessionTest::TearDown();
    library_.reset();
  }

  FlatFieldRequest request(Texts& texts, std::optional<std::string> note = std::nullopt) {
    FlatFieldRequest r;
    r.exposure = std::optional<ZeroOutcome>{ZeroOutcome{gate_pulses, std::move(note)}};
    r.pulse_us = gate_pulses;
    r.session = session.get();
    r.cancel = cancel;
    r.status = texts.callback();
    r.firmware = "0000000";
    return r;
  }

  std::vector<LedPulses> pulses_sent() {
    std::vector<LedPulses> out;
    for (const auto& r : sent(scanners::request_led_pulses)) {
      if (r.data.size() != 16) continue;  // a read of the pulses
      LedPulses p{};
      for (size_t i = 0; i < 4; ++i) p[i] = scanners::le_u32(r.data, 4 * i);
      out.push_back(p);
    }
    return out;
  }

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

 private:
  std::unique_ptr<ostrel::testing::TestLibrary> library_;
};

TEST_F(FlatFieldMeasure, InfraredTimeoutStoresTheFlatFieldWithoutInfrared) {
  emu::silence_after(4, 12);  // twelve infrared captures, then nothing
  Texts texts;
  ostrel::testing::LogCapture log;
  auto measured = measure_flat_field(request(texts));
  ASSERT_TRUE(measured.ok()) << measured.error().chain();
  ASSERT_TRUE(*measured);
  EXPECT_EQ((*measured)->ir_frames, 0u);
  ASSERT_TRUE((*measured)->ir_note.has_value());
  const std::string note = *(*measured)->ir_note;
  // The captures that may have begun before the stream's start are dropped
  // unread, as many as the host had not yet taken in: the frame that timed
  // out is the twelfth at the most and follows at least the captures left.
  const uint64_t stale = scanners::captures_begun_before_move(session->stream->queue_depth,
                                                              scanners::packets_per_frame(session->stream->model));
  std::smatch frame;
  ASSERT_TRUE(std::regex_match(note, frame, std::regex("timeout on infrared frame ([0-9]+)/64"))) << note;
  EXPECT_LE(std::stoull(frame[1]), 12u) << note;
  EXPECT_GE(std::stoull(frame[1]), 12u - stale - 1) << note;
  EXPECT_EQ(texts.snapshot().back(), "Flat field saved to the scanner, without infrared: " + note);
  EXPECT_EQ(log.matching("uniformity: no infrared flat field: " + note).size(), 1u);

  // Infrared alone, the pulses put back, then everything off by the flush.
  const std::vector<LedPulses> expected{{0, 0, 0, 570}, gate_pulses, {0, 0, 0, 0}};
  EXPECT_EQ(pulses_sent(), expected);

  // The stored image has one page.
  auto image = emu::fs_get((*measured)->image);
  ASSERT_TRUE(image);
  auto decoded = read_flat_field_tiff(std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
  ASSERT_TRUE(decoded.ok()) << decoded.error().chain();
  EXPECT_FALSE(decoded->infrared);
  EXPECT_EQ(decoded->red.size(), cv::Size(64, 480));
}

// The first capture of the flat field's own request may have begun before
// its pulses took effect (a host behind the stream takes it in late, lit by
// the pulses before, here none at all): the light-level check and the
// measurement read only captures begun after, as if it had not come.
TEST_F(FlatFieldMeasure, ALateCaptureLitByThePulsesBeforeIsNotMeasured) {
  ASSERT_EQ(emu::pulses(), gate_pulses);
  emu::deliver_late_capture();
  Texts texts;
  auto measured = measure_flat_field(request(texts));
  ASSERT_TRUE(measured.ok()) << measured.error().chain();
  ASSERT_TRUE(*measured);
  const auto all = texts.snapshot();
  const auto light =
      std::find_if(all.begin(), all.end(), [](const std::string& t) { return t.starts_with("Light level OK"); });
  EXPECT_NE(light, all.end()) << "the light-level check read the dark late capture";
}

TEST_F(FlatFieldMeasure, NoInfraredPulseKeepsTheLevellingsNote) {
  ASSERT_TRUE(scanners::velket_set_led_pulses(*session, LedPulses{1680, 1690, 1700, 0}).ok());
  Texts texts;
  auto measured = measure_flat_field(request(texts, "the infrared LED does not light the gate"));
  ASSERT_TRUE(measured.ok()) << measured.error().chain();
  ASSERT_TRUE(*measured);
  EXPECT_EQ((*measured)->ir_frames, 0u);
  EXPECT_EQ((*measured)->ir_note, "the infrared LED does not light the gate");
  EXPECT_EQ(texts.snapshot().back(),
            "Flat field saved to the scanner, without infrared: the infrared LED does not light the gate");
}

TEST_F(FlatFieldMeasure, CancelStoresNothingAndStopsTheStream) {
  struct Case {
    std::string at;  // the text after which the user cancels
    bool infrared;
  };
  for (const Case& c : {Case{"Measuring the light… 3/16", false}, Case{"Measuring the infrared light… 5/64", true}}) {
    emu::clear_requests();
    cancel->store(false);
    Texts texts;
    texts.on_text = [&](std::string_view t) {
      if (t == c.at) cancel->store(true);
    };
    auto measured = measure_flat_field(request(texts));
    ASSERT_TRUE(measured.ok()) << measured.error().chain();
    EXPECT_FALSE(*measured) << c.at;
    EXPECT_FALSE(emu::fs_get("calibration.json"));
    EXPECT_FALSE(emu::streaming()) << c.at;
    if (c.infrared) {
      const std::vector<LedPulses> expected{{0, 0, 0, 570}, gate_pulses};
      EXPECT_EQ(pulses_sent(), expected);
    } else {
      EXPECT_TRUE(pulses_sent().empty());
    }
  }
}

TEST_F(FlatFieldMeasure, LevellingThatFailedOrWasCancelledTouchesNothing) {
  Texts texts;
  FlatFieldRequest failed = request(texts);
  failed.exposure = fail("the blue LED cannot reach the setpoint");
  auto measured = measure_flat_field(failed);
  ASSERT_FALSE(measured.ok());
  EXPECT_EQ(measured.error().chain(),
            "the exposure for the empty gate could not be set (is it empty?): the blue LED cannot reach the setpoint");

  FlatFieldRequest cancelled = request(texts);
  cancelled.exposure = std::optional<ZeroOutcome>{};
  auto none = measure_flat_field(cancelled);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_TRUE(emu::requests().empty());
}

TEST_F(FlatFieldMeasure, FilmInTheGateIsTooDark) {
  emu::load_film(emu::FilmSpec{.start_pos = 3000});  // the middle of the first frame
  Texts texts;
  auto measured = measure_flat_field(request(texts));
  ASSERT_FALSE(measured.ok());
  EXPECT_TRUE(measured.error().chain().starts_with("too dark for a flat field (frame mean "))
      << measured.error().chain();
  EXPECT_FALSE(emu::fs_get("calibration.json"));
}

}  // namespace
}  // namespace ostrel::pipeline
