// The Zero refuses a gate with no film in it: what it let through is held
// against the empty gate's light that the scanner's flat field recorded.
#include "calibration_test_support.h"
#include "emulated_calibration.h"
#include "pipeline/control/led_levelling.h"
#include "scanners/session_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;

// Light per µs above black, as a share of a flat field measured at 2000 µs.
ZeroOutcome zeroed_at(const std::array<float, 3>& share, float level = 0.9f) {
  constexpr double empty_per_us = (0.8 - 0.041015625) / 2000.0;
  ZeroOutcome z;
  for (size_t i = 0; i < 3; ++i) {
    z.colour_levels[i] = level;
    z.pulses[i] = static_cast<uint32_t>(std::lround((level - 0.041015625) / (empty_per_us * share[i])));
  }
  return z;
}

TEST(BareGate, RefusedOnlyWhenEveryColourPassesTheEmptyGatesLight) {
  const LedPulses flat{2000, 2000, 2000, 300};
  struct Case {
    const char* what;
    ZeroOutcome zeroed;
    bool refused;
  };
  const Case cases[] = {
      {"the empty gate", zeroed_at({1.0f, 1.0f, 1.0f}), true},
      {"the empty gate, the flat field's level 0.01 high", zeroed_at({0.987f, 0.987f, 0.987f}), true},
      {"the empty gate, left short of the setpoint", zeroed_at({1.0f, 1.0f, 1.0f}, 0.62f), true},
      {"clear black-and-white base", zeroed_at({0.80f, 0.80f, 0.80f}), false},
      // An LED left below the setpoint (its longer pulse clipped in places)
      // passes less light than the setpoint would have taken.
      {"clear base, left short of the setpoint", zeroed_at({0.80f, 0.80f, 0.80f}, 0.62f), false},
      {"the clearest base there is", zeroed_at({0.92f, 0.92f, 0.92f}), false},
      {"C-41 base", zeroed_at({0.55f, 0.30f, 0.16f}), false},
      {"film over the blue light only", zeroed_at({1.0f, 1.0f, 0.90f}), false},
      {"just above the line", zeroed_at({0.952f, 0.952f, 0.952f}), true},
      {"just below it", zeroed_at({0.948f, 0.948f, 0.948f}), false},
  };
  for (const Case& c : cases) {
    const auto refusal = bare_gate_refusal(c.zeroed, flat);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.what << ": " << refusal.value_or("accepted");
  }
  const auto refusal = bare_gate_refusal(zeroed_at({1.0f, 0.99f, 1.0f}), flat);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal,
            "the gate lets through as much light as it did empty at the calibration (99 % of it): there is no film "
            "in the gate. Move the film's clear leader, or a clear stretch of its base, into the gate and Zero "
            "again.");
  // A flat field without colour pulses cannot judge anything.
  EXPECT_FALSE(bare_gate_refusal(zeroed_at({1.0f, 1.0f, 1.0f}), LedPulses{0, 0, 0, 0}));
}

// The film window's Zero on the emulated scanner after a real flat-field
// calibration of it.
class ZeroOnTheGate : public ostrel::testing::EmulatedScannerTest {
 protected:
  struct Ended {
    std::vector<std::string> texts;
    LedPulses film_slot{};
    LedPulses shown_slot{};
    LedPulses scanner{};
    bool streaming = false;
  };

  static Ended zero(const LedPulses& start) {
    auto opened = scanners::open_velket_session({}, true);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    auto session = std::make_shared<scanners::SharedVelketSession>(std::move(opened).value());
    auto texts = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    ZeroWizardRun run{
        .session = session,
        .status = [texts, mutex](std::string_view t) {
          std::lock_guard lock(*mutex);
          texts->emplace_back(t);
        },
        .repaint = nullptr,
        .cancel = std::make_shared<std::atomic<bool>>(false),
        .film_pulses = std::make_shared<PulseSlot>(),
        .shown_pulses = std::make_shared<PulseSlot>(),
        .running = std::make_shared<std::atomic<bool>>(true),
        .start = start,
    };
    zero_wizard_led_thread(run);
    Ended ended{*texts, run.film_pulses->pulses, run.shown_pulses->pulses, emu::pulses(), emu::streaming()};
    EXPECT_FALSE(run.running->load());
    return ended;
  }
};

TEST_F(ZeroOnTheGate, AnEmptyGateIsRefusedAndFilmInItIsZeroed) {
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  ASSERT_NO_FATAL_FAILURE(ostrel::testing::calibrate_emulated_flat_field());
  const auto calibration = load_cached_calibration({});
  ASSERT_TRUE(calibration && calibration->uniformity);

  struct Case {
    const char* what;
    std::optional<emu::FilmProcess> film;  // none: the gate holds no film
    double position;
    bool refused;
  };
  const Case cases[] = {
      {"no film in the scanner", std::nullopt, 0, true},
      {"the roll's leader short of the gate", emu::FilmProcess::c41, -600, true},
      {"a C-41 roll's clear leader", emu::FilmProcess::c41, 200, false},
      {"a black-and-white roll's base, the clearest film", emu::FilmProcess::bw, 200, false},
  };
  const LedPulses start{1000, 1000, 1000, 16};
  for (const Case& c : cases) {
    if (c.film) {
      emu::FilmSpec film;
      film.process = *c.film;
      film.start_pos = c.position;
      emu::load_film(film);
    } else {
      emu::remove_film();
    }
    const Ended ended = zero(start);
    ASSERT_FALSE(ended.texts.empty()) << c.what;
    EXPECT_TRUE(ended.streaming) << c.what << ": the live view runs again";
    const bool said_zeroed = std::any_of(ended.texts.begin(), ended.texts.end(),
                                         [](const std::string& t) { return t.starts_with("Zeroed: "); });
    if (c.refused) {
      EXPECT_TRUE(ended.texts.back().starts_with("Error: the gate lets through ")) << c.what << ": "
                                                                                    << ended.texts.back();
      EXPECT_NE(ended.texts.back().find("there is no film in the gate"), std::string::npos) << c.what;
      EXPECT_FALSE(said_zeroed) << c.what;
      // Nothing the film window could save, and the live view at the pulses it had.
      EXPECT_EQ(ended.film_slot, LedPulses{}) << c.what;
      EXPECT_EQ(ended.shown_slot, LedPulses{}) << c.what;
      EXPECT_EQ(ended.scanner, start) << c.what;
    } else {
      EXPECT_TRUE(ended.texts.back().starts_with("Zeroed: ")) << c.what << ": " << ended.texts.back();
      EXPECT_NE(ended.film_slot, LedPulses{}) << c.what;
      EXPECT_EQ(ended.shown_slot, ended.film_slot) << c.what;
      EXPECT_EQ(ended.scanner, ended.film_slot) << c.what;
      // Film holds light back: every colour needs a longer pulse than the
      // empty gate did at the calibration.
      for (size_t i = 0; i < 3; ++i) EXPECT_GT(ended.film_slot[i], calibration->uniformity->pulse_us[i]) << c.what;
    }
  }
}

}  // namespace
}  // namespace ostrel::pipeline
