// The LED levelling: its statistics and steps on made-up readings, and whole
// runs on the emulated scanner's film.
#include "pipeline/control/led_levelling.h"

#include "scanners/capture_requests.h"
#include "scanners/slow_host.h"
#include "shared_session_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <regex>

namespace ostrel::pipeline {
namespace {

using namespace std::chrono_literals;

constexpr float inf = std::numeric_limits<float>::infinity();

// A region of 64 × 64 blocks, each one value given by `block(bx, by)`.
std::vector<uint16_t> blocks(size_t across, size_t down, auto block) {
  const size_t w = across * 64;
  std::vector<uint16_t> out(w * down * 64);
  for (size_t y = 0; y < down * 64; ++y) {
    for (size_t x = 0; x < w; ++x) out[y * w + x] = block(x / 64, y / 64);
  }
  return out;
}

TEST(FieldStatistics, SpreadBeforeAndAfterTheSmoothFallOff) {
  // A ramp across: the surface fits it, so nothing is uneven. Sorted block
  // values: index round(0.9 × 63) = 57 holds 2700, round(0.1 × 63) = 6 holds
  // 2000, the median (index 32) 2400.
  auto ramp = blocks(8, 8, [](size_t bx, size_t) { return uint16_t(2000 + 100 * bx); });
  auto [differs, uneven] = field_statistics(ramp, 8 * 64);
  EXPECT_NEAR(differs, 700.0 / 2400.0, 1e-6);
  EXPECT_NEAR(uneven, 0.0, 1e-6);

  // A checkerboard of blocks no smooth surface follows.
  auto checks = blocks(8, 8, [](size_t bx, size_t by) { return uint16_t((bx + by) % 2 ? 2400 : 2000); });
  auto [c_differs, c_uneven] = field_statistics(checks, 8 * 64);
  EXPECT_NEAR(c_differs, 400.0 / 2400.0, 1e-6);
  EXPECT_GT(c_uneven, 0.08f);
}

TEST(FieldStatistics, TooLittleToFitGivesNothing) {
  struct Case {
    size_t width, height;
    uint16_t value;
  };
  const Case cases[] = {
      {63, 512, 2000},   // narrower than a block
      {512, 191, 2000},  // lower than three blocks
      {64, 192, 2000},   // three blocks, fewer than the terms plus three
      {512, 512, 0},     // a median of 0
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> region(c.width * c.height, c.value);
    for (size_t i = 0; i < region.size(); i += 7) region[i] = uint16_t(c.value + (i % 3) * 50 * (c.value != 0));
    EXPECT_EQ(field_statistics(region, c.width), (std::pair<float, float>{0.0f, 0.0f})) << c.width << "×" << c.height;
  }
}

TEST(FieldStatistics, PercentileSpread) {
  const std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_FLOAT_EQ(percentile_spread(v, 2.0), 4.0f);  // (v[9] − v[1]) / 2
  EXPECT_EQ(percentile_spread({}, 2.0), 0.0f);
}

TEST(ZeroRegion, MiddleRowsAndTheColumnsAsked) {
  // Each sample holds its row; the level is then the mean of the rows read.
  struct Case {
    size_t height;
    double first_row;
  };
  for (const Case c : {Case{300, 0}, Case{1000, 244}, Case{3840, 1664}}) {
    std::vector<uint16_t> plane(512 * c.height);
    for (size_t y = 0; y < c.height; ++y) std::fill_n(plane.begin() + long(y * 512), 512, uint16_t(y));
    const double rows = std::min<double>(c.height, 512);
    const ZeroReading r = read_zero_region(plane, 512, c.height, {100, 512}, false);
    EXPECT_NEAR(r.level * 4096.0, c.first_row + (rows - 1) / 2, 1e-2) << c.height;
  }
}

TEST(ColourZeroStep, PulsesBracketsAndFailures) {
  ZeroSettings z;  // setpoint 0.9, tolerance 0.01
  struct Case {
    const char* what;
    ColourLed led;
    ZeroReading reading;
    uint32_t pulse;    // after the step (when it does not fail)
    bool again;
    std::string fails;  // start of the failure sentence, or empty
  };
  ColourLed at_1000{.pulse = 1000};
  ColourLed bracketed{.pulse = 2030, .lo_valid = true, .lo_pulse = 2000, .lo_level = 0.86f};
  ColourLed bracketed_dark = bracketed;
  bracketed_dark.lo_level = 0.4f;
  ColourLed wide{.pulse = 3000, .lo_valid = true, .lo_pulse = 2000, .lo_level = 0.8f};
  const Case cases[] = {
      // round(1000 × 0.858984 / 0.408984) = 2100
      {"base at 0.45", at_1000, {0.0, 0.45f, 0.01f, 0.01f}, 2100, true, ""},
      {"on the setpoint", at_1000, {0.0, 0.905f, 0.01f, 0.01f}, 1000, false, ""},
      {"60% clipped, even", ColourLed{.pulse = 4000}, {0.6, 0.99f, 0.02f, 0.02f}, 1000, true, ""},
      {"10% clipped, even, no lo", ColourLed{.pulse = 4000}, {0.1, 0.95f, 0.02f, 0.02f}, 3200, true, ""},
      {"10% clipped with lo: midpoint", wide, {0.1, 0.95f, 0.02f, 0.02f}, 2500, true, ""},
      {"narrow bracket, bright lo", bracketed, {0.1, 0.93f, 0.02f, 0.02f}, 2000, true, ""},
      {"narrow bracket, dark lo", bracketed_dark, {0.1, 0.93f, 0.02f, 0.02f}, 0, false,
       "the red LED's frame starts to clip in places with its middle at 40% of the range"},
      {"clipping in an uneven middle", at_1000, {0.05, 0.6f, 0.12f, 0.2f}, 0, false,
       "the red LED's frame is at the top of the range over 5% of its middle while the middle as a whole reads 60% "
       "of the range, and the light differs by 12% "},
      {"longest pulse too dark", ColourLed{.pulse = 62'500}, {0.0, 0.5f, 0.01f, 0.01f}, 0, false,
       "the red LED does not bring the film base to the setpoint at its longest pulse (62 ms reads 50% of the range)"},
      {"shortest pulse too bright", ColourLed{.pulse = 10}, {0.6, 0.99f, 0.01f, 0.01f}, 0, false,
       "the red LED is too bright for this film even at its shortest pulse (10 µs): is there film in the gate?"},
  };
  for (const Case& c : cases) {
    ColourLed led = c.led;
    auto step = colour_zero_step(led, "red", c.reading, z);
    if (!c.fails.empty()) {
      ASSERT_FALSE(step.ok()) << c.what;
      EXPECT_EQ(step.error().message.substr(0, c.fails.size()), c.fails) << c.what;
      continue;
    }
    ASSERT_TRUE(step.ok()) << c.what << ": " << step.error().message;
    EXPECT_EQ(*step, c.again) << c.what;
    EXPECT_EQ(led.pulse, c.pulse) << c.what;
  }
}

TEST(ColourZeroStep, LeftAtLoIsLoggedAndSettled) {
  ostrel::testing::LogCapture log;
  ColourLed led{.pulse = 2030, .lo_valid = true, .lo_pulse = 2000, .lo_level = 0.86f};
  ASSERT_TRUE(colour_zero_step(led, "green", {0.1, 0.93f, 0.02f, 0.02f}, ZeroSettings{}).ok());
  EXPECT_TRUE(led.settled);
  EXPECT_TRUE(led.hi_valid);
  EXPECT_EQ(led.hi_pulse, 2030u);
  EXPECT_EQ(log.matching("[zero] green left at 2000 us, 86.0% of the range: 2030 us clips in places").size(), 1u);
}

TEST(InfraredZeroStep, Outcomes) {
  using History = std::vector<std::pair<uint32_t, ZeroReading>>;
  auto reading = [](double clipped, float level) { return ZeroReading{clipped, level, inf, 0.0f}; };
  struct Case {
    const char* what;
    History history;
    InfraredStep step;
  };
  const Case cases[] = {
      {"on the setpoint", {{600, reading(0, 0.305f)}}, ZeroDone{600}},
      {"quartered", {{800, reading(0.6, 0.99f)}}, ZeroGoOn{200}},
      {"clipping below the setpoint", {{800, reading(0.05, 0.2f)}},
       ZeroFailed{"the infrared frame is at the top of the range over 5% of it while its middle reads 20%: its light "
                  "is too uneven for a level of 30%"}},
      {"too little light", {{62'500, reading(0, 0.1f)}},
       ZeroFailed{"the infrared LED reads 10% of the range at its longest pulse (62 ms), short of the 30% asked for: "
                  "it gives too little light through this film"}},
      // 200 µs read 0.5590: the proposal is 200 × 0.258984 / 0.517969 = 100 µs, tried before.
      {"back to a pulse tried: the earlier is nearer", {{100, reading(0, 0.28f)}, {200, reading(0, 0.558984f)}},
       ZeroDone{100}},
      {"back to a pulse tried: the nearer clipped", {{100, reading(0.05, 0.31f)}, {200, reading(0, 0.558984f)}},
       ZeroFailed{"the infrared LED fills the sensor at a pulse of 100 µs"}},
      {"back to a pulse tried: the last is nearer", {{100, reading(0, 0.02f)}, {200, reading(0, 0.558984f)}},
       ZeroDone{200}},
  };
  for (const Case& c : cases) {
    const InfraredStep step = infrared_zero_step(c.history, 0.3f, 0.01f);
    ASSERT_EQ(step.index(), c.step.index()) << c.what;
    if (auto* f = std::get_if<ZeroFailed>(&step)) EXPECT_EQ(f->sentence, std::get<ZeroFailed>(c.step).sentence);
    if (auto* d = std::get_if<ZeroDone>(&step)) EXPECT_EQ(d->pulse, std::get<ZeroDone>(c.step).pulse) << c.what;
    if (auto* g = std::get_if<ZeroGoOn>(&step)) EXPECT_EQ(g->pulse, std::get<ZeroGoOn>(c.step).pulse) << c.what;
  }
}

TEST(ZeroStartPulses, ZeroAndOutOfRange) {
  EXPECT_EQ(zero_start_pulses({0, 0, 0, 0}), (LedPulses{1000, 1000, 1000, 16}));
  EXPECT_EQ(zero_start_pulses({5, 70'000, 300, 1}), (LedPulses{10, 62'500, 300, 2}));
}

// Runs on the emulated scanner's film at fast pace.
class EmulatedZero : public ostrel::testing::SharedSessionTest {
 protected:
  void load(usb::emu::FilmProcess process, double position) {
    usb::emu::FilmSpec film;
    film.process = process;
    film.start_pos = position;
    usb::emu::load_film(film);
  }

  Result<std::optional<ZeroOutcome>> level(const ZeroSettings& settings = {},
                                           std::optional<ColumnRange> columns = std::nullopt) {
    return level_leds(*shared, {0, 0, 0, 0}, settings, columns, cancel,
                      [this](std::string_view t) { statuses.emplace_back(t); });
  }

  std::atomic<bool> cancel{false};
  std::vector<std::string> statuses;
};

TEST_F(EmulatedZero, LevelsC41BaseToTheSetpoint) {
  load(usb::emu::FilmProcess::c41, 200);  // the gate on the clear leader
  ostrel::testing::LogCapture log;
  auto outcome = level();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_TRUE(outcome->has_value());
  const LedPulses pulses = (*outcome)->pulses;

  // Base transmits (0.55, 0.30, 0.16) and 0.95 in infrared, at 1.85 counts
  // per µs above the black level: about 3.46, 6.34, 11.9 and 0.60 ms.
  EXPECT_NEAR(pulses[0], 3460, 3460 * 0.05);
  EXPECT_NEAR(pulses[1], 6340, 6340 * 0.05);
  EXPECT_NEAR(pulses[2], 11900, 11900 * 0.05);
  EXPECT_NEAR(pulses[3], 600, 600 * 0.1);
  EXPECT_FALSE((*outcome)->infrared_note);
  EXPECT_EQ(usb::emu::pulses(), pulses);
  EXPECT_FALSE(usb::emu::streaming());

  const std::regex line(R"(\[zero\] \d+: pulses R \d+ G \d+ B \d+ us read .*)");
  size_t measurements = 0;
  for (const auto& m : log.messages()) measurements += std::regex_match(m, line);
  EXPECT_GE(measurements, 2u);
  EXPECT_LE(measurements, 20u);
  EXPECT_EQ(statuses.back(), "Zeroed: " + format_exposure(**outcome));

  // A measurement of its own at the levelled pulses reads the setpoint.
  static constexpr std::array roles{scanners::PlaneRole::r, scanners::PlaneRole::g, scanners::PlaneRole::b};
  auto check = measure_zero_frame(*shared, 1, pulses, roles, false, std::nullopt, cancel);
  ASSERT_TRUE(check.ok() && check->has_value());
  for (const ZeroReading& r : **check) EXPECT_NEAR(r.level, 0.9f, 0.01f);
}

// LEDs whose light sags as the pulse grows: a pulse scaled by what the last
// one read falls short, so the levelling takes several corrections and has
// to judge readings near the setpoint. It stops only on readings within the
// tolerance: the last colour reading of the log, and the infrared reading at
// the pulse it chose.
TEST_F(EmulatedZero, LedsWhoseLightSagsStopWithinTheTolerance) {
  load(usb::emu::FilmProcess::c41, 200);
  usb::emu::set_led_response(0.7);
  const ZeroSettings settings;  // setpoint 0.9, infrared 0.3, tolerance 0.01
  ostrel::testing::LogCapture log;
  auto outcome = level(settings);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_TRUE(outcome->has_value());
  const LedPulses pulses = (*outcome)->pulses;
  ASSERT_FALSE((*outcome)->infrared_note);
  // The proportional pulses (3.46, 6.34, 11.9 and 0.60 ms) to the power
  // 1 / 0.7, in ms: about 5.89, 14.0, 34.4 and 0.48.
  EXPECT_NEAR(pulses[0], 5890, 5890 * 0.05);
  EXPECT_NEAR(pulses[1], 14000, 14000 * 0.05);
  EXPECT_NEAR(pulses[2], 34400, 34400 * 0.05);
  EXPECT_NEAR(pulses[3], 480, 480 * 0.1);

  // The log shows four decimals: the tolerance plus half of the last one.
  const float allowed = settings.tolerance + 0.00005f;
  const std::regex colour(R"(\[zero\] \d+: pulses R (\d+) G (\d+) B (\d+) us read ([0-9.]+) ([0-9.]+) ([0-9.]+) .*)");
  const std::vector<std::string> lines = log.messages();
  std::vector<std::smatch> readings;
  for (const auto& m : lines) {
    std::smatch found;
    if (std::regex_match(m, found, colour)) readings.push_back(found);
  }
  ASSERT_GE(readings.size(), 3u) << "sagging LEDs take more than one correction";
  const std::smatch& last = readings.back();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::stoul(last[i + 1].str()), pulses[i]) << "LED " << i;
    EXPECT_LE(std::fabs(std::stof(last[i + 4].str()) - settings.setpoint), allowed) << "LED " << i;
  }
  const std::regex infrared(R"(\[zero\] IR \d+: pulse (\d+) us read ([0-9.]+) .*)");
  bool chosen_seen = false;
  for (const auto& m : lines) {
    std::smatch found;
    if (!std::regex_match(m, found, infrared) || std::stoul(found[1].str()) != pulses[3]) continue;
    chosen_seen = true;
    EXPECT_LE(std::fabs(std::stof(found[2].str()) - settings.infrared_setpoint), allowed) << m;
  }
  EXPECT_TRUE(chosen_seen);
}

TEST_F(EmulatedZero, FilmThatCannotBeLevelledFails) {
  struct Case {
    const char* what;
    usb::emu::FilmProcess process;
    double position;
    std::optional<ColumnRange> columns;
    std::string fails;
  };
  const Case cases[] = {
      // The slide roll's gap after its first frame is nearly opaque.
      {"dense", usb::emu::FilmProcess::slide, 7200, ColumnRange{75, 175},
       "the red LED does not bring the film base to the setpoint at its longest pulse (62 ms reads "},
      // The film's leading edge: a quarter of the gate is empty and clips
      // first, while the rest is still dark.
      {"the film's edge", usb::emu::FilmProcess::c41, -128, std::nullopt, "LED's frame is at the top of the range"},
  };
  for (const Case& c : cases) {
    load(c.process, c.position);
    auto outcome = level({}, c.columns);
    ASSERT_FALSE(outcome.ok()) << c.what;
    EXPECT_NE(outcome.error().message.find(c.fails), std::string::npos) << c.what << ": " << outcome.error().message;
    EXPECT_FALSE(usb::emu::streaming()) << c.what;
  }
}

TEST_F(EmulatedZero, MeasurementsOfWhatTheCaptureCannotGive) {
  load(usb::emu::FilmProcess::c41, 200);
  using scanners::PlaneRole;
  struct Case {
    PlaneRole role;
    std::optional<ColumnRange> columns;
    std::string fails;  // empty: the measurement reads
  };
  const Case cases[] = {
      {PlaneRole::r, ColumnRange{600, 400}, "the Zero was given no columns to read (600..400)"},
      {PlaneRole::r, ColumnRange{512, 9999}, "the Zero was given no columns to read (512..9999)"},
      {PlaneRole::ir, std::nullopt, "the scanner sent no IR frame"},  // a colour capture has none
      {PlaneRole::r, ColumnRange{100, 9999}, ""},
  };
  for (const Case& c : cases) {
    const std::array roles{c.role};
    auto read = measure_zero_frame(*shared, 1, {1000, 1000, 1000, 0}, roles, false, c.columns, cancel);
    if (c.fails.empty()) {
      ASSERT_TRUE(read.ok() && read->has_value()) << read.error().message;
      EXPECT_GT((**read)[0].level, 0.2f);
    } else {
      ASSERT_FALSE(read.ok()) << c.fails;
      EXPECT_EQ(read.error().message, c.fails);
    }
  }
}

// A host that fell far behind the stream before a measurement takes in,
// after the measurement's request has started, captures the scanner made
// under the pulses before: the measurement reads what its own pulses let
// through all the same. The host here stops taking captures until the
// stream stands still behind it, so the backlog does not depend on speed.
TEST_F(EmulatedZero, AMeasurementReadsItsOwnPulsesHoweverFarBehindTheHostWas) {
  using scanners::CaptureKind;
  load(usb::emu::FilmProcess::c41, 200);
  static constexpr std::array roles{scanners::PlaneRole::r};
  const LedPulses pulses{3000, 3000, 3000, 0};
  auto kept_up = measure_zero_frame(*shared, static_cast<uint8_t>(CaptureKind::colour), pulses, roles, false,
                                    std::nullopt, cancel);
  ASSERT_TRUE(kept_up.ok() && kept_up->has_value());
  const float level = (**kept_up)[0].level;
  ASSERT_GT(level, 0.3f) << "too little light to tell the two pulses apart";

  // A tenth of the light, the host taking none of it in.
  const auto behind = shared->with([](scanners::VelketSession& s) -> Result<void, scanners::VelketError> {
    OSTREL_TRY(scanners::velket_set_led_pulses(s, {300, 300, 300, 0}));
    OSTREL_TRY(scanners::velket_start_stream(s, static_cast<uint8_t>(CaptureKind::colour), false));
    ostrel::testing::wait_for_the_stream_to_stand_still(*s.stream,
                                                        scanners::capture_channel_holds(s.model, CaptureKind::colour));
    return {};
  });
  ASSERT_TRUE(behind.ok());
  auto late = measure_zero_frame(*shared, static_cast<uint8_t>(CaptureKind::colour), pulses, roles, false,
                                 std::nullopt, cancel);
  ASSERT_TRUE(late.ok() && late->has_value());
  EXPECT_NEAR((**late)[0].level, level, 0.02f) << "a capture lit by the pulses before was read";
  (void)shared->with([](scanners::VelketSession& s) { return scanners::velket_stop_stream(s); });
}

// A host that lags behind the device takes in, after it set new pulses and
// started the measurement's request, a capture the device began under the
// pulses before, tagged with that very request: the request filter lets it
// through, and only the capture serial tells it from the first one lit by
// the measurement's own pulses.
TEST_F(EmulatedZero, ALateCaptureOfItsOwnRequestLitByThePulsesBeforeIsNotRead) {
  using scanners::CaptureKind;
  load(usb::emu::FilmProcess::c41, 200);
  static constexpr std::array roles{scanners::PlaneRole::r};
  const auto measure = [&](const LedPulses& pulses) -> std::optional<float> {
    auto read = measure_zero_frame(*shared, static_cast<uint8_t>(CaptureKind::colour), pulses, roles, false,
                                   std::nullopt, cancel);
    if (!read.ok() || !read->has_value()) return std::nullopt;
    return (**read)[0].level;
  };
  const LedPulses dim{300, 300, 300, 0};
  const LedPulses bright{3000, 3000, 3000, 0};
  const std::optional<float> dim_level = measure(dim);
  const std::optional<float> bright_level = measure(bright);
  ASSERT_TRUE(dim_level && bright_level);
  ASSERT_GT(*bright_level - *dim_level, 0.2f) << "too little light to tell the two pulses apart";

  usb::emu::deliver_late_capture();
  const std::optional<float> after_bright = measure(dim);
  ASSERT_TRUE(after_bright);
  EXPECT_NEAR(*after_bright, *dim_level, 0.02f) << "the late capture, lit by the pulses before, was read";
  (void)shared->with([](scanners::VelketSession& s) { return scanners::velket_stop_stream(s); });
}

// The live view started again under a measurement, with the scanner sending
// on: the measurement ends with its sentence instead of waiting without end
// for a capture of its own. The measurement's own stream sends nothing, so
// every capture that comes is the live view's.
TEST_F(EmulatedZero, AMeasurementWhoseRequestIsReplacedEndsWithASentence) {
  using scanners::CaptureKind;
  load(usb::emu::FilmProcess::c41, 200);
  usb::emu::silence_after(static_cast<uint8_t>(scanners::stream_mode_code(CaptureKind::colour)), 0);
  auto latest_request = [&] {
    return shared->with([](scanners::VelketSession& s) { return s.stream->request_seq.load(); });
  };
  const uint32_t before = latest_request();
  static constexpr std::array roles{scanners::PlaneRole::r};
  auto measured = std::async(std::launch::async, [&] {
    return measure_zero_frame(*shared, static_cast<uint8_t>(CaptureKind::colour), {1000, 1000, 1000, 0}, roles, false,
                              std::nullopt, cancel);
  });
  // Waits for the measurement's request to start (or the measurement to end).
  while (latest_request() == before && measured.wait_for(1ms) != std::future_status::ready) {
  }
  ASSERT_NE(latest_request(), before) << "the measurement never started its request";
  auto live = shared->with([](scanners::VelketSession& s) {
    return scanners::velket_start_stream(s, static_cast<uint8_t>(CaptureKind::live), false);
  });
  ASSERT_TRUE(live.ok());

  // Only a hung measurement reaches this limit; cancelling ends it.
  if (measured.wait_for(120s) != std::future_status::ready) {
    cancel = true;
    measured.wait();
    FAIL() << "the measurement went on waiting while the scanner sent captures of another request";
  }
  auto outcome = measured.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, zero_request_replaced);
  (void)shared->with([](scanners::VelketSession& s) { return scanners::velket_stop_stream(s); });
}

TEST_F(EmulatedZero, AnInfraredFailureLeavesANote) {
  load(usb::emu::FilmProcess::c41, 200);
  ZeroSettings settings;
  settings.infrared_setpoint = 1.2f;  // past the top of the range: the frame clips before it gets there
  ostrel::testing::LogCapture log;
  auto outcome = level(settings);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_TRUE(outcome->has_value());
  ASSERT_TRUE((*outcome)->infrared_note);
  EXPECT_EQ((*outcome)->pulses[3], 0u);
  EXPECT_EQ(log.matching("[zero] no infrared width: " + *(*outcome)->infrared_note).size(), 1u);
  EXPECT_EQ(usb::emu::pulses()[3], 0u);
}

TEST_F(EmulatedZero, ACancelDuringTheInfraredStopsWithTheColourPulsesSent) {
  load(usb::emu::FilmProcess::c41, 200);
  auto outcome = level_leds(*shared, {0, 0, 0, 0}, ZeroSettings{}, std::nullopt, cancel, [this](std::string_view t) {
    statuses.emplace_back(t);
    if (t.starts_with("Zeroing… IR")) cancel.store(true);  // the colour LEDs are levelled by now
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(statuses.back(), "Zeroing… IR 16 µs");
  EXPECT_FALSE(usb::emu::streaming());
  EXPECT_NEAR(usb::emu::pulses()[0], 3460, 3460 * 0.05);
}

TEST_F(EmulatedZero, WizardThreadRestoresTheLiveViewAndReportsACancel) {
  load(usb::emu::FilmProcess::c41, 200);
  auto texts = std::make_shared<std::vector<std::string>>();
  auto text_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<scanners::SharedVelketSession> owned = std::move(shared);
  ZeroWizardRun run{
      .session = owned,
      .status = [texts, text_mutex](std::string_view t) {
        std::lock_guard lock(*text_mutex);
        texts->emplace_back(t);
      },
      .repaint = nullptr,
      .cancel = std::make_shared<std::atomic<bool>>(true),
      .film_pulses = std::make_shared<PulseSlot>(),
      .shown_pulses = std::make_shared<PulseSlot>(),
      .running = std::make_shared<std::atomic<bool>>(true),
      .start = {1000, 2000, 3000, 400},
  };
  auto running = run.running;
  auto slot = run.film_pulses;
  auto thread = spawn_zero_wizard_led_thread(run);
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_FALSE(running->load());
  EXPECT_EQ(texts->back(), "Zero cancelled.");
  EXPECT_EQ(usb::emu::pulses(), (std::array<uint32_t, 4>{1000, 2000, 3000, 400}));
  EXPECT_TRUE(usb::emu::streaming());
  EXPECT_EQ(slot->pulses, LedPulses{});

  // Without the cancel the levelled pulses reach both slots and the live view.
  texts->clear();
  run.cancel->store(false);
  running->store(true);
  auto second = spawn_zero_wizard_led_thread(run);
  ASSERT_TRUE(second.ok());
  second->join();
  EXPECT_FALSE(running->load());
  EXPECT_EQ(texts->back().substr(0, 8), "Zeroed: ");
  EXPECT_EQ(usb::emu::pulses(), slot->pulses);
  EXPECT_EQ(run.shown_pulses->pulses, slot->pulses);
  EXPECT_TRUE(usb::emu::streaming());
  shared.reset();
  owned.reset();
}

}  // namespace
}  // namespace ostrel::pipeline
