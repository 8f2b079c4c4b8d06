// Capture requests on the emulated scanner: numbering, the start request's
// code, captures of the kind's planes that follow the film, the refusals of
// old firmware, waits that drop older captures, and the flush.
#include "scanners/capture_requests.h"

#include "scanners/stream_silence.h"
#include "scanners/stream_state.h"
#include "scanners/velket_session.h"
#include "session_fixture.h"
#include "slow_host.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace ostrel::scanners {
namespace {

using namespace std::chrono_literals;
namespace emu = usb::emu;

uint8_t index_of(CaptureKind k) { return static_cast<uint8_t>(k); }

TEST(ExpectedCaptureTime, ExamplesOfEachRule) {
  const LedPulses pulses{1000, 2000, 3000, 500};
  struct Case {
    CaptureKind kind;
    bool step;
    LedPulses pulses;
    uint32_t period;
    uint64_t us;
  };
  const std::vector<Case> cases{
      {CaptureKind::colour, false, pulses, 0, 55'500},
      {CaptureKind::colour, true, pulses, 0, 205'500},
      {CaptureKind::colour_hdr, false, pulses, 0, 218'000},
      {CaptureKind::bw_hdr, false, pulses, 0, 132'000},
      {CaptureKind::live, false, pulses, 3300, 58'500},
      // A pulse above the limit counts 0; an extended plane is capped at 1 s.
      {CaptureKind::colour, false, {2'000'000, 0, 0, 0}, 0, 49'500},
      {CaptureKind::bw_hdr8, false, {0, 0, 200'000, 0}, 0, 33'000 + 200'000 + 1'000'000},
      {CaptureKind::negative_hdr, true, {0, 0, 0, 0}, 0, 265'500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expected_capture_us(c.kind, c.step, c.pulses, c.period, velket_135()), c.us) << capture_kind_name(c.kind);
  }
}

TEST(StreamControlCode, ModeCodeWithTheStepFlag) {
  EXPECT_EQ(stream_control_code(CaptureKind::negative_hdr, true), 0x47);
  EXPECT_EQ(stream_control_code(CaptureKind::colour, true), 0x43);
  EXPECT_EQ(stream_control_code(CaptureKind::colour_hdr, true), 0x44);
  EXPECT_EQ(stream_control_code(CaptureKind::live, false), 0x01);
  EXPECT_EQ(stream_control_code(CaptureKind::bw_hdr8, false), 0x08);
}

TEST(CapturesBegunBeforeMove, EveryFrameTheStalledReaderLeavesUncounted) {
  // A move lands while the reader is stalled: its first uncounted packet
  // may sit anywhere in its frame, up to queue depth + 1 filled transfers
  // may be uncounted (the reader queues a transfer again before counting
  // its packet), and the device may have begun the frame of the packet it
  // writes next. Every frame from the first uncounted packet's to that one
  // shows the film from before the move.
  struct Case {
    uint64_t depth;
    uint64_t per_frame;
  };
  for (const Case c : {Case{256, 121}, Case{256, 128}, Case{256, 7}, Case{64, 121}, Case{256, 257}}) {
    uint64_t worst = 0;
    for (uint64_t first = 0; first < c.per_frame; ++first) {
      for (uint64_t uncounted = 0; uncounted <= c.depth + 1; ++uncounted) {
        worst = std::max(worst, (first + uncounted) / c.per_frame + 1);
      }
    }
    EXPECT_EQ(captures_begun_before_move(c.depth, c.per_frame), worst) << c.depth << " " << c.per_frame;
  }
  // The scanner's own numbers: the frame being assembled and three more.
  EXPECT_EQ(captures_begun_before_move(256, 121), 4u);
}

class CaptureRequests : public testing::SessionTest {
 protected:
  // Pulses that light the film well without clipping its base.
  void light() { ASSERT_TRUE(velket_set_led_pulses(*session, {3460, 6340, 11900, 600}).ok()); }
};

TEST_F(CaptureRequests, StartsAreNumberedAndSendTheirCode) {
  light();
  emu::clear_requests();
  auto first = velket_start_stream(*session, index_of(CaptureKind::negative_hdr), true);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(*first, 1u);
  std::vector<uint16_t> codes;
  for (const auto& r : sent(0x00)) codes.push_back(r.setup.index);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0, 0x47}));
  EXPECT_NE(session->stream->request_started_ms.load(), 0u);
  EXPECT_EQ(session->stream->request_expected_ms.load(),
            expected_capture_us(CaptureKind::negative_hdr, true, {3460, 6340, 11900, 600}, 0, velket_135()) / 1000);

  emu::stall_modes({7, 8});
  const auto refused = velket_start_stream(*session, index_of(CaptureKind::negative_hdr), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "the scanner's firmware has no colour negative mode (extended frames at 4 times the pulse): update the "
            "scanner's firmware");
  EXPECT_EQ(session->stream->request_started_ms.load(), 0u);
  const auto refused8 = velket_start_stream(*session, index_of(CaptureKind::bw_hdr8), true);
  ASSERT_FALSE(refused8.ok());
  EXPECT_EQ(refused8.error().text(),
            "the scanner's firmware has no black-and-white mode with the extended frame at 8 times the pulse: update "
            "the scanner's firmware");

  emu::stall_modes({4});
  const auto stalled = velket_start_stream(*session, index_of(CaptureKind::colour_hdr), false);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(fmt::format("{:?}", stalled.error()), "Transfer(\"endpoint stalled\")");

  // Failed starts used their numbers too.
  auto next = velket_start_stream(*session, index_of(CaptureKind::bw), false);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, 5u);
  ASSERT_TRUE(velket_stop_stream(*session).ok());
}

TEST_F(CaptureRequests, LiveViewDoesNotStep) {
  const auto refused = velket_start_stream(*session, index_of(CaptureKind::live), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "live view does not step the transport");
  EXPECT_TRUE(emu::requests().empty());
  EXPECT_EQ(session->stream->request_seq.load(), 0u);
}

// The change from each capture column (one roll column) to the next, summed
// across the film: a profile along the film that the light's fall-off
// towards the gate's ends barely touches.
std::vector<double> column_profile(const CaptureFrame& c, size_t plane) {
  std::vector<double> out(c.width - 1, 0.0);
  for (size_t row = 0; row < c.height; ++row) {
    const uint16_t* p = c.planes[plane].data() + row * c.width;
    for (size_t col = 0; col + 1 < c.width; ++col) out[col] += static_cast<double>(p[col + 1]) - p[col];
  }
  return out;
}

// The shift s at which column j of `next` best matches column j + s of `prev`.
int best_shift(const std::vector<double>& prev, const std::vector<double>& next, int lo, int hi) {
  int best = lo;
  double best_err = INFINITY;
  for (int s = lo; s <= hi; ++s) {
    double err = 0;
    const size_t n = prev.size() - static_cast<size_t>(s);
    for (size_t j = 0; j < n; ++j) err += std::abs(prev[j + static_cast<size_t>(s)] - next[j]);
    err /= static_cast<double>(n);
    if (err < best_err) {
      best_err = err;
      best = s;
    }
  }
  return best;
}

TEST_F(CaptureRequests, SteppedCapturesFollowTheFilm) {
  emu::FilmSpec film;
  film.start_pos = 1700;  // inside the first frame, where the picture has texture
  emu::load_film(film);
  light();
  auto request = velket_start_stream(*session, index_of(CaptureKind::negative_hdr), true);
  ASSERT_TRUE(request.ok());
  std::vector<CaptureFrame> captures;
  for (int i = 0; i < 3; ++i) {
    auto c = velket_wait_capture_unless_silent(*session, *request, 10s);
    ASSERT_TRUE(c.has_value()) << "capture " << i;
    captures.push_back(std::move(*c));
  }
  ASSERT_TRUE(velket_stop_stream(*session).ok());
  for (const CaptureFrame& c : captures) {
    EXPECT_EQ(c.kind, CaptureKind::negative_hdr);
    EXPECT_EQ(c.request, *request);
    ASSERT_EQ(c.planes.size(), 7u);
    EXPECT_EQ(c.width, 512u);
    EXPECT_EQ(c.height, 3840u);
  }
  for (size_t plane : {size_t{0}, size_t{2}, size_t{4}}) {
    EXPECT_EQ(best_shift(column_profile(captures[0], plane), column_profile(captures[1], plane), 150, 350), 260);
    EXPECT_EQ(best_shift(column_profile(captures[1], plane), column_profile(captures[2], plane), 150, 350), 260);
  }
  // The reader takes captures on its own until the stop arrives, so the film
  // may have stepped past the three captures taken here, but only by whole
  // steps: a stop never leaves a position half done.
  const double steps = (emu::position_cols() - 1700) / 260;
  EXPECT_GE(steps, 3.0);
  EXPECT_NEAR(steps, std::round(steps), 1e-9);
}

// A host far slower than the stream: it takes a capture only once nothing
// more moves, the capture channel full and the reader's channel to the
// assembler full behind it. The captures waiting stay at the channel's
// capacity (with the one the assembler holds ready), the stream waits for
// the host and goes on where it was: no capture skipped, no frame lost,
// every capture one step of film after the one before.
TEST_F(CaptureRequests, ASlowHostHoldsABoundedQueueAndLosesNothing) {
  emu::FilmSpec film;
  film.start_pos = 1700;  // inside the first frame, where the picture has texture
  emu::load_film(film);
  light();
  StreamState& state = *session->stream;
  const uint64_t held_at_most = capture_channel_holds(session->model, CaptureKind::bw) + 1;
  uint64_t most_waiting = 0;

  auto request = velket_start_stream(*session, index_of(CaptureKind::bw), true);
  ASSERT_TRUE(request.ok());
  std::vector<double> previous;
  for (uint64_t serial = 1; serial <= 2 * held_at_most + 2; ++serial) {
    most_waiting = std::max(most_waiting, testing::wait_for_the_stream_to_stand_still(state, held_at_most));
    ASSERT_LE(most_waiting, held_at_most) << "before capture " << serial;
    auto c = velket_wait_capture_unless_silent(*session, *request, 10s);
    ASSERT_TRUE(c.has_value()) << "capture " << serial;
    EXPECT_EQ(c->capture_serial, serial);
    std::vector<double> profile = column_profile(*c, 0);
    if (!previous.empty()) EXPECT_EQ(best_shift(previous, profile, 150, 350), 260) << "capture " << serial;
    previous = std::move(profile);
  }
  ASSERT_TRUE(velket_stop_stream(*session).ok());
  EXPECT_EQ(most_waiting, held_at_most);
  EXPECT_EQ(state.frames_discarded.load(), 0u);
  EXPECT_EQ(state.frames_abandoned.load(), 0u);
}

TEST_F(CaptureRequests, WaitsDropCapturesOfOlderRequests) {
  light();
  auto old_request = velket_start_stream(*session, index_of(CaptureKind::bw), false);
  ASSERT_TRUE(old_request.ok());
  // Let captures of the old request pile up in the channel.
  const StreamSilenceWatch watch(session->interface, 5s);
  while (session->stream->queued_captures.load() < 3 && !watch.ran_out()) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(session->stream->queued_captures.load(), 3u);
  auto request = velket_start_stream(*session, index_of(CaptureKind::colour), false);
  ASSERT_TRUE(request.ok());
  auto c = velket_wait_capture_unless_silent(*session, *request, 10s);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->request, *request);
  EXPECT_EQ(c->planes.size(), 3u);
  ASSERT_TRUE(velket_stop_stream(*session).ok());

  // A request nothing belongs to: everything waiting is dropped, even with no time.
  drain_stream(*session->stream);
  EXPECT_FALSE(velket_wait_capture(*session, *request + 100, 0s).has_value());
  EXPECT_EQ(session->stream->queued_captures.load(), 0u);
}

TEST_F(CaptureRequests, FlushLeavesTheStreamIdleAndTheLedsOff) {
  light();
  ASSERT_TRUE(velket_start_stream(*session, index_of(CaptureKind::colour), true).ok());
  velket_flush_stream(*session);
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(session->stream->request_started_ms.load(), 0u);
  EXPECT_FALSE(emu::streaming());
}

TEST_F(CaptureRequests, BlockedLedsGiveBlackFramesAndTheFilmShowsInThem) {
  light();
  // Bare gate at power-on: the light comes through whole.
  auto bright = velket_start_stream(*session, index_of(CaptureKind::bw), false);
  ASSERT_TRUE(bright.ok());
  auto lit = velket_wait_capture_unless_silent(*session, *bright, 10s);
  ASSERT_TRUE(lit.has_value());
  emu::set_sensing({350, 300, false, true});
  auto dark = velket_start_stream(*session, index_of(CaptureKind::bw), false);
  ASSERT_TRUE(dark.ok());
  auto black = velket_wait_capture_unless_silent(*session, *dark, 10s);
  ASSERT_TRUE(black.has_value());
  ASSERT_TRUE(velket_stop_stream(*session).ok());
  const auto mean = [](const CaptureFrame& c) {
    double sum = 0;
    for (uint16_t v : c.planes[0]) sum += v;
    return sum / static_cast<double>(c.planes[0].size());
  };
  EXPECT_NEAR(mean(*black), 168.0, 1.0);  // the black level alone
  // 1.85 counts per µs of 11,900 µs at the gate's centre, less the fall-off.
  EXPECT_GT(mean(*lit), 4000.0);
}

}  // namespace
}  // namespace ostrel::scanners
