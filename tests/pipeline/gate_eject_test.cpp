// Gate clearing and eject: the gate judgement on made-up captures, and
// whole ejects on the emulated scanner, checked by the moves it was sent.
#include "pipeline/control/gate_eject.h"

#include "capture_fixture.h"
#include "scanners/le_bytes.h"
#include "scanners/session_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;
using scanners::CaptureKind;
using scanners::PlaneRole;

TEST(ReadGate, JudgesEmptyDenseBaseAndImage) {
  struct Case {
    std::string name;
    std::function<uint16_t(size_t x, size_t y)> sample;
    GateState state;
  };
  const size_t w = 512, h = 640;
  // The cases close in on each limit. Of 512 × 640 = 327680 samples, x < 256 clips 163840, exactly
  // half; leaving out row 0 clips 163584, which no longer counts as empty. The mean is the part
  // above 168 over 4095: 159 gives 0.0388 and 168 gives 0.041, so the limit between dense and base
  // lies between them.
  const Case cases[] = {
      // Exactly half the samples clipped is already empty.
      {"half clipped", [](size_t x, size_t) { return x < 256 ? uint16_t(4095) : uint16_t(2000); }, GateState::empty},
      // One sample fewer is judged by its light: bright and dark halves.
      {"just under half clipped", [](size_t x, size_t y) { return x < 256 && y > 0 ? uint16_t(4095) : uint16_t(2000); },
       GateState::image},
      {"dense", [](size_t, size_t) { return uint16_t(168 + 159); }, GateState::dense},  // mean 0.0388
      {"thin base", [](size_t, size_t) { return uint16_t(168 + 168); }, GateState::base},  // mean 0.041
      {"image", [](size_t, size_t y) { return (y / 64) % 2 ? uint16_t(3000) : uint16_t(1000); }, GateState::image},
  };
  for (const Case& c : cases) {
    // The index runs along the rows, so i % w is the column and i / w the row. The plane is
    // ignored, so the planes all get the same picture.
    auto capture = testing::make_capture(CaptureKind::bw, w, h, [&](PlaneRole, size_t i) { return c.sample(i % w, i / w); });
    auto reading = read_gate(capture);
    ASSERT_TRUE(reading.ok()) << c.name << ": " << reading.error().chain();
    EXPECT_EQ(gate_state_name(reading->state), gate_state_name(c.state)) << c.name;
  }
}

TEST(ReadGate, OnlyBaseExposureColourPlanesCountAsClipped) {
  // The long exposures and the infrared plane clip; the base planes do not.
  auto capture = testing::make_capture(CaptureKind::negative_hdr, 512, 640, [](PlaneRole r, size_t) {
    const bool base = r == PlaneRole::r || r == PlaneRole::g || r == PlaneRole::b;
    return base ? uint16_t(2000) : uint16_t(4095);
  });
  auto reading = read_gate(capture);
  ASSERT_TRUE(reading.ok()) << reading.error().chain();
  EXPECT_EQ(reading->clipped, 0.0f);
  EXPECT_NE(reading->state, GateState::empty);
}

// Runs one eject on the test's own thread against the emulated scanner. Status texts are collected
// as they are posted; moves and halts are read afterwards from the emulator's request log.
class GateEject : public ostrel::testing::EmulatedScannerTest {
 protected:
  static constexpr LedPulses zero_pulses{3460, 6340, 11900, 600};

  // Runs an eject to its end; the moves it sent, in wire units.
  GateEvent run(bool through, LedPulses pulses = zero_pulses, std::chrono::milliseconds hop_time = std::chrono::seconds(90)) {
    emu::clear_requests();
    EjectRequest request;
    request.pulses = pulses;
    request.through = through;
    request.cancel = cancel;
    // The lock covers only the list and is released before the cancel flag is raised. Raising the
    // flag from inside the callback ties a cancel to a known step of the run instead of to timing.
    request.status = [this](std::string_view t) {
      {
        std::lock_guard lock(mutex);
        texts.emplace_back(t);
      }
      if (cancel_on && t == *cancel_on) cancel->store(true);
    };
    request.hop_time = hop_time;
    // Nothing receives until gate_eject_thread has returned, so the channel must take the event
    // without waiting for a reader. An index other than 0 from try_recv means that no event was
    // there.
    auto [tx, rx] = chan::unbounded<GateEvent>();
    gate_eject_thread(std::move(request), tx);
    auto event = rx.try_recv();
    if (event.index() != 0) return fail("no event");
    return std::move(std::get<0>(event));
  }

  static std::vector<int32_t> moves() {
    std::vector<int32_t> out;
    for (const auto& r : emu::requests()) {
      // The distance travels as four little-endian bytes, and the cast recovers its sign:
      // 4254967296 becomes -40,000,000.
      if (r.setup.request == scanners::request_move) out.push_back(static_cast<int32_t>(scanners::le_u32(r.data, 0)));
    }
    return out;
  }

  // Walks back from the newest request; the first move or halt met decides. Other requests sent
  // after the halt do not matter, and a log with neither counts as not halted.
  static bool halted_last() {
    const auto all = emu::requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->setup.request == scanners::request_move) return false;
      if (it->setup.request == scanners::request_halt) return true;
    }
    return false;
  }

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> cancel_on;
  std::mutex mutex;
  std::vector<std::string> texts;
};

TEST_F(GateEject, EmptyGateStillHopsTwiceBeforeClearingTheRollers) {
  auto event = run(false);
  ASSERT_TRUE(event.ok()) << event.error().chain();
  EXPECT_EQ(*event, EjectOutcome::gate_empty) << "no film went by: none was ejected";
  // Three empty judgements are needed before the rollers are cleared. The starting one counts
  // here, so two hops supply the rest and the longer move follows. With through false the
  // distances are negative.
  EXPECT_EQ(moves(), (std::vector<int32_t>{-40'000'000, -40'000'000, -60'000'000}));
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Opening scanner…");
  EXPECT_EQ(texts[1], "Gate already empty, clearing…");
  EXPECT_EQ(texts[texts.size() - 2], "Film clear of the gate, clearing the rollers…");
  EXPECT_EQ(texts.back(), "The gate was already empty.");
  EXPECT_FALSE(emu::streaming());
}

TEST_F(GateEject, FilmRunsOnThroughUntilThreeEmptyJudgements) {
  emu::load_film(emu::FilmSpec{.start_pos = 37'000});  // the trailer's clear base in the gate
  ostrel::testing::LogCapture log;
  auto event = run(true);
  ASSERT_TRUE(event.ok()) << event.error().chain();
  EXPECT_EQ(*event, EjectOutcome::ejected);
  // One hop clears the gate; two more empty judgements, then the rollers.
  EXPECT_EQ(moves(), (std::vector<int32_t>{40'000'000, 40'000'000, 40'000'000, 60'000'000}));
  EXPECT_EQ(texts[1], "Ejecting…");
  EXPECT_EQ(log.matching("[eject] start: gate base (mean ").size(), 1u);
  EXPECT_GT(emu::position_cols(), 37'000 + 4 * 2331.8);
}

TEST_F(GateEject, FilmThatNeverClearsTimesOutAndStops) {
  emu::set_sensing(emu::Sensing{.leds_blocked = true});  // every capture dark: "dense"
  ostrel::testing::LogCapture log;
  // 300 ms replaces the 90 s default so that the timeout comes quickly. Timing out is an outcome
  // and not an error, so the event is still ok.
  auto event = run(false, zero_pulses, std::chrono::milliseconds(300));
  ASSERT_TRUE(event.ok()) << event.error().chain();
  EXPECT_EQ(*event, EjectOutcome::timed_out);
  EXPECT_EQ(texts.back(), "Timed out: the film did not clear the gate. Remove it by hand.");
  EXPECT_EQ(log.matching("[eject] no empty gate after ").size(), 1u);
  EXPECT_FALSE(moves().empty());
  EXPECT_TRUE(halted_last());
  EXPECT_FALSE(emu::streaming());
}

TEST_F(GateEject, CancelStopsWhereTheFilmIs) {
  cancel_on = "Gate already empty, clearing…";
  auto event = run(false);
  ASSERT_TRUE(event.ok()) << event.error().chain();
  EXPECT_EQ(*event, EjectOutcome::stopped);
  EXPECT_EQ(texts.back(), "Eject stopped.");
  // The flag goes up at the first judgement, so either no hop or a single one may have been sent
  // by the time the run stops.
  EXPECT_LE(moves().size(), 1u);
  EXPECT_TRUE(halted_last());
  EXPECT_FALSE(emu::streaming());
}

TEST_F(GateEject, PulseTooLongEndsTheRunBeforeAnyCapture) {
  auto event = run(false, LedPulses{3460, 1'000'001, 11900, 600});
  ASSERT_FALSE(event.ok());
  EXPECT_EQ(event.error().chain(), "a pulse of 1000001 us is longer than the scanner fires (1000000 us)");
  // A non-zero index on this request starts the stream, so the pulses have to be refused before
  // that point.
  for (const auto& r : emu::requests()) {
    EXPECT_FALSE(r.setup.request == scanners::request_stream_control && r.setup.index != 0) << "a stream was started";
  }
  // A failed run posts no final text.
  EXPECT_EQ(texts, std::vector<std::string>{"Opening scanner…"});
}

}  // namespace
}  // namespace ostrel::pipeline
