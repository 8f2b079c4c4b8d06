// The automatic film base: the search's own rules on made-up readings, and
// whole searches by its thread on the emulated scanner's rolls.
#include "pipeline/control/autobase_search.h"
#include "pipeline/control/autobase_thread.h"
#include "test_images.h"

#include "calibration_test_support.h"
#include "emulated_flat_field.h"
#include "pipeline/control/calibration_copy.h"
#include "scanners/emulated_fixture.h"
#include "scanners/le_bytes.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <regex>

namespace ostrel::pipeline {
namespace {

using testing::grey;

// Columns whose levels follow a pattern of period 10 with a faint ripple
// that no shift reproduces.
std::vector<ColumnReading> patterned(size_t n) {
  std::vector<ColumnReading> out;
  for (size_t j = 0; j < n; ++j) {
    const float ripple = 0.0005f * static_cast<float>((j * 7919) % 13) / 13.0f;
    out.push_back(grey(0.5f + 0.1f * std::sin(2.0f * 3.14159265f * static_cast<float>(j % 10) / 10.0f) + ripple));
  }
  return out;
}

TEST(RegistrationShift, NearestTo260AmongTheBest) {
  const auto acc = patterned(2000);
  const size_t last = 500;
  auto look_at = [&](size_t shift) {
    return std::vector<ColumnReading>(acc.begin() + long(last + shift), acc.begin() + long(last + shift + 512));
  };
  // 250 matches exactly, 260 only within the tolerance of 0.002 × the mean.
  EXPECT_EQ(registration_shift(acc, last, look_at(250)), 260u);
  // 255 and 265 are as near: the smaller wins.
  EXPECT_EQ(registration_shift(acc, last, look_at(255)), 255u);

  // Without a repeating pattern only the true shift matches.
  std::vector<ColumnReading> ramp;
  for (size_t j = 0; j < 2000; ++j) ramp.push_back(grey(0.2f + 0.0003f * static_cast<float>((j * j) % 1009)));
  const std::vector<ColumnReading> moved(ramp.begin() + long(last + 243), ramp.begin() + long(last + 243 + 512));
  EXPECT_EQ(registration_shift(ramp, last, moved), 243u);

  // A featureless look (its first 312 columns within 5 % of their mean) goes 260 on, whatever matches.
  std::vector<ColumnReading> flat(512, grey(0.4f));
  for (size_t i = 312; i < 512; ++i) flat[i] = grey(0.9f);
  EXPECT_EQ(registration_shift(ramp, last, flat), 260u);
}

TEST(AccumulateLook, BlendsTheOverlapAndAppendsTheRest) {
  std::vector<ColumnReading> acc(10, grey(0.0f));
  const std::vector<ColumnReading> look(6, ColumnReading{1, 1, 1, 0.4f});
  accumulate_look(acc, 6, look);
  ASSERT_EQ(acc.size(), 12u);
  // Column 6 + i moves (i + 0.5) / 4 of the way to the new look.
  const float expected[] = {0.125f, 0.375f, 0.625f, 0.875f, 1.0f, 1.0f};
  for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(acc[6 + i].green, expected[i]) << i;
  EXPECT_FLOAT_EQ(acc[7].variation, 0.15f);
  EXPECT_EQ(acc[5].red, 0.0f);
}

TEST(BlankTracker, TwoBlankLooksOfOneLevel) {
  struct Step {
    bool blank;
    float level;
    bool strip;
  };
  const std::vector<std::vector<Step>> runs = {
      {{true, 1.0f, false}, {true, 1.0149f, true}},
      {{true, 1.0f, false}, {true, 1.02f, false}, {true, 1.02f, true}},  // 2 % apart restarts the count
      {{true, 1.0f, false}, {false, 1.0f, false}, {true, 1.0f, false}},  // a look that is not blank clears it
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    BlankTracker tracker;
    for (size_t i = 0; i < runs[r].size(); ++i) {
      EXPECT_EQ(tracker.next(runs[r][i].blank, runs[r][i].level), runs[r][i].strip) << "run " << r << " look " << i;
    }
  }
}

TEST(BaseStartPulses, ScaledToTheSetpointWithinLimits) {
  // 1768 × (0.9 − 0.041015625) / 0.44 = 3451.6
  EXPECT_EQ(base_start_pulses({1768, 1768, 1768, 570}, {0.44f, NAN, 200.0f}, 0.9f),
            (LedPulses{3452, 62'500, 10, 0}));
}

TEST(CheckBaseZeroSettings, SetpointsBetweenBlackAndTop) {
  const std::string zero = "the Zero setpoint must lie between the black level and the top of the range";
  const std::string infrared = "the infrared setpoint must lie between the black level and the top of the range";
  struct Case {
    float setpoint, infrared_setpoint;
    bool infrared;
    std::string fails;
  };
  const Case cases[] = {
      {0.9f, 0.3f, true, ""},     {0.05f, 0.3f, true, zero},   {1.0f, 0.3f, true, zero},
      {0.9f, 1.2f, true, infrared}, {0.9f, 1.2f, false, ""},   {0.05f, 1.2f, true, zero},
  };
  for (const Case& c : cases) {
    ZeroSettings z;
    z.setpoint = c.setpoint;
    z.infrared_setpoint = c.infrared_setpoint;
    z.infrared = c.infrared;
    auto checked = check_base_zero_settings(z);
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().message, c.fails) << c.setpoint;
  }
}

TEST(EmptyGateReference, HarmonicMeanOfTheMiddleRows) {
  // 600 rows: the middle 512 (from row 44) count; the rest would pull the mean far off.
  cv::Mat gain(600, 4, CV_32FC3, cv::Scalar(100, 100, 100));
  gain.rowRange(44, 556).setTo(cv::Scalar(2, 2, 2));
  auto even = empty_gate_reference(gain);
  ASSERT_TRUE(even.ok()) << even.error().message;
  for (float v : *even) EXPECT_FLOAT_EQ(v, 0.7589844f * 2);

  // A gain that is not a number counts as 1 / 0.000001.
  gain.at<cv::Vec3f>(300, 1)[1] = NAN;
  auto with_nan = empty_gate_reference(gain);
  ASSERT_TRUE(with_nan.ok());
  EXPECT_FLOAT_EQ((*with_nan)[0], 0.7589844f * 2);
  EXPECT_FLOAT_EQ((*with_nan)[1], static_cast<float>(0.7589844f * 2048.0 / (2047 * 0.5 + 1'000'000.0025)));

  EXPECT_FALSE(empty_gate_reference(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1))).ok());
}

TEST(AutoBaseSnap, WhatTheRollKeeps) {
  AutoBaseFound found;
  found.read_as = BaseKind::black_and_white_negative;
  found.density = {0.1f, 0.2f, 0.3f};
  found.from_edge_mm = 12.5f;
  found.blank_film = true;
  EXPECT_EQ(auto_base_snap(found), (AutoBaseSnap{"black-and-white negative", {0.1f, 0.2f, 0.3f}, 12.5f, true}));
}

TEST(AutobaseModelRefusal, OnlyTheFramesAndStepsOfAVelket135) {
  EXPECT_FALSE(autobase_model_refusal(scanners::velket_135()));
  scanners::VelketModel other = scanners::velket_135();
  other.name = "Velket 120";
  other.step_columns = 300;
  EXPECT_EQ(autobase_model_refusal(other),
            "the automatic film base is set up for the frames and steps of a Velket 135, and has not been for a "
            "Velket 120's");
}

// Whole searches: the thread on the emulated scanner with a calibration in
// a library of the test's own.
class EmulatedFilmBaseSearch : public ostrel::testing::EmulatedScannerTest {
 public:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    library_.emplace(ostrel::testing::current_test_name());
    forget_cached_calibration({});
  }
  void TearDown() override {
    forget_cached_calibration({});
    library_.reset();
  }

  // Stores a flat field of the emulated scanner's, measured at its pulses,
  // as the library's copy.
  void calibrate(const FlatFieldImage& flat = ostrel::testing::emulated_flat_field_image()) {
    const uint32_t pulse = ostrel::testing::emulated_flat_field_pulse;
    const std::string image = encode_flat_field_tiff(flat).value();
    const std::string name = "uniformity-20260301T100000Z.tiff";
    const auto folder = library_->root() / "000000000000000000000000";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << image;
    std::ofstream(folder / "calibration.json", std::ios::binary) << ostrel::testing::record_with_flat_field(
        name, sha256_hex(image), "000000000000000000000000", fmt::format("[{0}, {0}, {0}, 570]", pulse));
    forget_cached_calibration({});
  }

  void load(uint32_t leader = 1500, double start_pos = -600) {
    usb::emu::FilmSpec film;
    film.leader = leader;
    film.start_pos = start_pos;
    usb::emu::load_film(film);
  }

  // Runs the thread to its end; its one event.
  AutobaseEvent search(const std::function<void(AutobaseRun&)>& adjust = {}) {
    auto [tx, rx] = chan::unbounded<AutobaseEvent>();
    AutobaseRun run;
    if (adjust) adjust(run);
    run.cancel = cancel;
    run.status = [this](std::string_view t) {
      std::lock_guard lock(mutex_);
      statuses_.emplace_back(t);
      if (cancel_at && t.starts_with(*cancel_at)) cancel->store(true);
    };
    run.events = tx;
    auto thread = spawn_autobase_thread(std::move(run));
    EXPECT_TRUE(thread.ok());
    thread->join();
    { auto gone = std::move(tx); }
    auto event = rx.recv();
    EXPECT_TRUE(event.has_value());
    EXPECT_FALSE(rx.recv().has_value()) << "a second event";
    return event ? std::move(*event) : AutobaseEvent{std::string("no event")};
  }

  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

  static std::vector<int32_t> moves() {
    std::vector<int32_t> out;
    for (const auto& r : usb::emu::requests()) {
      if (r.setup.request == scanners::request_move) out.push_back(static_cast<int32_t>(scanners::le_u32(r.data, 0)));
    }
    return out;
  }

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> cancel_at;  // raise the cancel flag at a status that begins so

 private:
  std::optional<ostrel::testing::TestLibrary> library_;
  std::mutex mutex_;  // guards statuses_
  std::vector<std::string> statuses_;
};

// The outcome of kind T that the event carries; a failure naming what it
// carries instead.
template <class T>
const T* outcome_of(const AutobaseEvent& event) {
  if (const auto* text = std::get_if<std::string>(&event)) {
    ADD_FAILURE() << "the search failed: " << *text;
    return nullptr;
  }
  const auto* outcome = std::get_if<T>(&std::get<AutoBaseOutcome>(event));
  if (!outcome) ADD_FAILURE() << "another outcome: " << std::get<AutoBaseOutcome>(event).index();
  return outcome;
}

// The C-41 base transmits 0.55, 0.30 and 0.16 of the backlight.
const Rgb c41_density{0.2596f, 0.5229f, 0.7959f};

TEST_F(EmulatedFilmBaseSearch, TheDefaultRollsLeaderIsABlankStrip) {
  calibrate();
  load();
  ostrel::testing::LogCapture log;
  const AutobaseEvent event = search();
  const auto* found = outcome_of<AutoBaseFound>(event);
  ASSERT_NE(found, nullptr);

  EXPECT_TRUE(found->blank_film);
  EXPECT_FALSE(found->columns);
  EXPECT_EQ(found->read_as, BaseKind::colour_negative);
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(found->density[c], c41_density[c], 0.02) << c;
  // The edge comes in at the first step; the leader is blank from the third
  // look on, so the fourth look (the roll's columns 440 to 951) is the second
  // blank one: its centre lies 696 columns behind the edge.
  EXPECT_NEAR(found->from_edge_mm, 696 / 155.0f, 0.1f);
  // Back by 1040 + 512 + 775 − 600 + 150 columns: the gate is bare again.
  EXPECT_EQ(found->returned.code, 1);
  EXPECT_NEAR(found->returned.mm, 1877 / 155.0f, 0.1f);
  EXPECT_LT(usb::emu::position_cols(), -512.0);

  // Levelled on the base (about 3.46, 6.34, 11.9 and 0.60 ms), and left so.
  const LedPulses p = found->exposure.pulses;
  EXPECT_NEAR(p[0], 3460, 3460 * 0.05);
  EXPECT_NEAR(p[1], 6340, 6340 * 0.05);
  EXPECT_NEAR(p[2], 11900, 11900 * 0.05);
  EXPECT_NEAR(p[3], 600, 600 * 0.1);
  EXPECT_EQ(usb::emu::pulses(), p);
  EXPECT_FALSE(usb::emu::streaming());

  const auto s = statuses();
  for (const char* expected : {"Looking for the film…", "Film in the gate; looking for clear base…",
                               "Clear base found; setting the exposure…", "Taking the film back to the start…"}) {
    EXPECT_NE(std::find(s.begin(), s.end(), expected), s.end()) << expected;
  }
  EXPECT_EQ(log.matching("the gate is empty (reads").size(), 1u);
  EXPECT_EQ(log.matching("; FOUND a blank strip").size(), 1u);
  EXPECT_EQ(log.matching("[auto-base] base in columns 0..512: density 0.26 0.52 0.80 against bare, colour negative")
                .size(),
            1u);
  const std::regex looks(R"(\[auto-base\] \d+ looks in \d+\.\d s)");
  const auto messages = log.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& m) { return std::regex_match(m, looks); }),
            1);
}

TEST_F(EmulatedFilmBaseSearch, AShortLeaderLeavesTheGapAfterTheFirstFrame) {
  calibrate();
  load(300);  // too short for two blank looks: the first frame starts at column 300
  ostrel::testing::LogCapture log;
  const AutobaseEvent event = search([](AutobaseRun& r) { r.film_kind = 2; });
  const auto* found = outcome_of<AutoBaseFound>(event);
  ASSERT_NE(found, nullptr);

  EXPECT_FALSE(found->blank_film);
  ASSERT_TRUE(found->columns);
  EXPECT_GE(found->columns->second - found->columns->first, 112u - 48u);
  // Measured as a colour negative, reported as the black-and-white the pane asked for.
  EXPECT_EQ(found->read_as, BaseKind::black_and_white_negative);
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(found->density[c], c41_density[c], 0.02) << c;
  // The gap lies at the roll's columns 6060 to 6189: its centre 6125 behind the edge.
  EXPECT_NEAR(found->from_edge_mm, 6125 / 155.0f, 0.2f);
  EXPECT_EQ(found->returned.code, 1);
  EXPECT_LT(usb::emu::position_cols(), -512.0);
  EXPECT_EQ(usb::emu::pulses(), found->exposure.pulses);

  const std::regex gap_line(R"(\[auto-base\] +\d+: x +\d+ \(\+\d+\) passes .*; FOUND a gap at \d+\.\.\d+ \(\d+ px\), \d step\(s\) back)");
  const auto messages = log.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& m) { return std::regex_match(m, gap_line); }),
            1);
  // The leader is a flat run with bare backlight beside it.
  EXPECT_FALSE(log.matching("is not taken: bare backlight beside it").empty());
}

TEST_F(EmulatedFilmBaseSearch, FilmInTheGateAtTheStartIsReadAgainstTheCalibration) {
  calibrate();
  load(1500, 200);  // the leader fills the gate
  ostrel::testing::LogCapture log;
  const AutobaseEvent event = search();
  const auto* found = outcome_of<AutoBaseFound>(event);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(log.matching("the gate holds film (reads").size(), 1u);
  // Bare is the calibration's empty gate now, which reads about 4 % less
  // than this backlight does: every density comes out lower by as much.
  EXPECT_TRUE(found->blank_film);
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(found->density[c], c41_density[c] - 0.018f, 0.02) << c;
  // The edge is where the search began; the third look (at 520) is the second blank one.
  EXPECT_NEAR(found->from_edge_mm, 776 / 155.0f, 0.1f);
  // Back by the 520 columns moved and 150 more: the film stands where it was, less 150.
  EXPECT_EQ(found->returned.code, 2);
  EXPECT_NEAR(found->returned.mm, 670 / 155.0f, 0.1f);
  EXPECT_NEAR(usb::emu::position_cols(), 50.0, 1.0);
}

TEST_F(EmulatedFilmBaseSearch, ALevellingThatCannotRunTakesTheFilmBackAndFails) {
  calibrate();
  load();
  ostrel::testing::LogCapture log;
  const AutobaseEvent event = search([](AutobaseRun& r) { r.zero.setpoint = 0.04f; });
  const std::string expected =
      "at the base the search stopped on: the Zero setpoint must lie between the black level and the top of the range";
  ASSERT_TRUE(std::holds_alternative<std::string>(event));
  EXPECT_EQ(std::get<std::string>(event), expected);
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
    return l.level == log::Level::warn && l.message == "[auto-base] " + expected;
  }));
  EXPECT_LT(usb::emu::position_cols(), -512.0);
  EXPECT_EQ(usb::emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
}

TEST_F(EmulatedFilmBaseSearch, GapsTooNarrowToMeasureLeadToTheFilmsEnd) {
  calibrate();
  usb::emu::FilmSpec film;
  film.leader = 300;
  film.frames = 2;
  film.gap = 100;      // a flat run of about 96 columns: a gap, but under the 112 a base is measured on
  film.trailer = 200;  // too short for blank film
  usb::emu::load_film(film);
  ostrel::testing::LogCapture log;
  const AutobaseEvent event = search();
  const auto* not_found = outcome_of<AutoBaseNotFound>(event);
  ASSERT_NE(not_found, nullptr);
  EXPECT_TRUE(not_found->film_ended);
  // The roll ends at its column 12,120; the first look whose last 16
  // columns are bare lies at 12,480 − 600 of the roll, and was searched to
  // its end from the edge.
  EXPECT_NEAR(not_found->searched_mm, (12480 + 512 - 600) / 155.0f, 2.0f);
  EXPECT_EQ(not_found->returned.code, 1);
  EXPECT_LT(usb::emu::position_cols(), -512.0);
  EXPECT_EQ(log.matching("[auto-base] the gap did not come into view: going on").size(), 1u);
  EXPECT_EQ(log.matching("; the film ends here").size(), 1u);
  EXPECT_EQ(usb::emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
}

TEST_F(EmulatedFilmBaseSearch, NoFilmWithin150mm) {
  calibrate();
  usb::emu::remove_film();
  const double start = usb::emu::position_cols();
  const AutobaseEvent event = search();
  EXPECT_NE(outcome_of<AutoBaseNoFilm>(event), nullptr);
  // 90 steps of 260 columns, and none back.
  EXPECT_NEAR(usb::emu::position_cols(), start + 90 * 260, 1.0);
  for (int32_t m : moves()) EXPECT_GT(m, 0);
  EXPECT_EQ(usb::emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
}

TEST_F(EmulatedFilmBaseSearch, ACancelDuringTheLevellingLeavesTheFilmAtTheBase) {
  calibrate();
  load();
  cancel_at = "Zeroing…";
  const AutobaseEvent event = search();
  EXPECT_NE(outcome_of<AutoBaseCancelled>(event), nullptr);
  // Four steps of 260 from −600: the blank look is in the gate still.
  EXPECT_NEAR(usb::emu::position_cols(), 440.0, 1.0);
  for (int32_t m : moves()) EXPECT_GT(m, 0);
  EXPECT_EQ(usb::emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(usb::emu::streaming());
}

TEST_F(EmulatedFilmBaseSearch, RefusalsBeforeTheSearch) {
  struct Case {
    const char* what;
    std::function<void(EmulatedFilmBaseSearch&)> set_up;
    std::string starts;  // the event's text begins so
    bool touched;        // the LEDs were lit before the refusal
  };
  const Case cases[] = {
      {"no calibration", [](auto&) {}, "this scanner has no calibration: calibrate it first", false},
      {"LEDs held off",
       [](auto& t) {
         t.calibrate();
         usb::emu::set_sensing({.leds_blocked = true});
       },
       "the scanner is not firing its LEDs: ", false},
      // A flat field of a backlight whose light falls to half outside the
      // middle of the gate: the gains there double what this backlight gives.
      {"another backlight",
       [](auto& t) {
         FlatFieldImage flat = ostrel::testing::emulated_flat_field_image();
         flat.red.rowRange(0, 208) *= 0.5;
         flat.red.rowRange(272, 480) *= 0.5;
         flat.green = flat.red.clone();
         flat.blue = flat.red.clone();
         t.calibrate(flat);
       },
       "the gate reads 1.", true},
  };
  for (const Case& c : cases) {
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    forget_cached_calibration({});
    c.set_up(*this);
    const AutobaseEvent event = search();
    ASSERT_TRUE(std::holds_alternative<std::string>(event)) << c.what;
    const std::string& text = std::get<std::string>(event);
    EXPECT_EQ(text.substr(0, c.starts.size()), c.starts) << c.what << ": " << text;
    if (c.touched) {
      EXPECT_TRUE(text.ends_with(": the scanner's calibration is not of this backlight. Calibrate it again")) << text;
    }
    bool lit = false;
    for (const auto& r : usb::emu::requests()) lit |= r.setup.request == scanners::request_led_pulses && r.setup.request_type == 0x40;
    EXPECT_EQ(lit, c.touched) << c.what;
    EXPECT_TRUE(moves().empty()) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::pipeline
