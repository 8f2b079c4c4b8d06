// The emulated scanner's silence clock and the waits that read it: the clock
// runs only while the scanner holds its stream back, so a host too slow to
// keep up never counts the emulator's time as silence, a wait outlasts a
// capture that takes longer than its allowance, and a silent scanner still
// ends the wait.
#include "scanners/stream_silence.h"

#include "scanners/capture_requests.h"
#include "scanners/stream_state.h"
#include "scanners/velket_session.h"
#include "session_fixture.h"
#include "slow_host.h"

#include <functional>
#include <thread>

namespace ostrel::scanners {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
namespace emu = usb::emu;

class StreamSilence : public testing::SessionTest {
 protected:
  uint32_t start_colour(const LedPulses& pulses = {1000, 1000, 1000, 0}) {
    EXPECT_TRUE(velket_set_led_pulses(*session, pulses).ok());
    auto started = velket_start_stream(*session, static_cast<uint8_t>(CaptureKind::colour), false);
    EXPECT_TRUE(started.ok());
    return started.ok() ? *started : 0;
  }
  std::chrono::nanoseconds clock() const { return session->interface.silence_clock(); }
};

TEST_F(StreamSilence, TheClockRunsOnlyWhileTheScannerHoldsItsStreamBack) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    bool runs;
  };
  const Case cases[] = {
      {"no stream started", [] {}, true},
      {"a stream silenced",
       [this] {
         start_colour();
         emu::set_silent(true);
       },
       true},
      {"a stream stopped",
       [this] {
         start_colour();
         ASSERT_TRUE(velket_stop_stream(*session).ok());
       },
       true},
      // The host takes no capture: the stream stands still behind it, as it
      // does behind a host too busy to run the emulator or to read it.
      {"a stream the host does not keep up with",
       [this] {
         start_colour();
         testing::wait_for_the_stream_to_stand_still(*session->stream,
                                                     capture_channel_holds(session->model, CaptureKind::colour));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::set_silent(false);
    c.set_up();
    const auto before = clock();
    const auto from = steady_clock::now();
    std::this_thread::sleep_for(30ms);
    const auto to = steady_clock::now();
    const auto after = clock();
    if (c.runs) {
      // Silent all along between the two readings: at least the time that
      // passed between them, however slowly the machine ran.
      EXPECT_GE(after - before, to - from);
    } else {
      EXPECT_EQ(after, before);
    }
    ASSERT_TRUE(velket_stop_stream(*session).ok());
    velket_drop_queued_captures(*session, 0ms);
  }
}

TEST_F(StreamSilence, AWaitOutlastsACaptureLongerThanItsAllowance) {
  // Three planes of 0.2 s each at the scanner's own pace: a capture takes at
  // least 0.65 s, however fast the machine, against a wait allowed 0.1 s of
  // silence.
  emu::set_pace(emu::Pace::Real);
  const uint32_t request = start_colour({200'000, 200'000, 200'000, 0});
  const auto from = steady_clock::now();
  auto capture = velket_wait_capture_unless_silent(*session, request, 100ms);
  ASSERT_TRUE(capture.has_value()) << "the exposing scanner was taken for a silent one";
  EXPECT_EQ(capture->request, request);
  EXPECT_GE(steady_clock::now() - from, 100ms);
}

TEST_F(StreamSilence, ASilentScannerEndsTheWaitAndTheWatch) {
  const uint32_t request = start_colour();
  ASSERT_TRUE(velket_wait_capture_unless_silent(*session, request, 10s).has_value());
  emu::set_silent(true);
  velket_drop_queued_captures(*session, 0ms);
  const StreamSilenceWatch watch(session->interface, 200ms);
  const auto from = steady_clock::now();
  // The captures under way when the scanner fell silent may still come.
  while (velket_wait_capture_unless_silent(*session, request, 200ms)) {
  }
  EXPECT_GE(steady_clock::now() - from, 200ms);
  EXPECT_TRUE(watch.ran_out());
  EXPECT_EQ(watch.least_left(), 0ns);
}

// A host that fell far behind the stream before the pulses changed takes
// in, after the new request has started, captures the scanner made under
// the old pulses: the fresh capture is one lit by the new pulses, however
// far behind the host was. The host here stops taking captures until the
// stream stands still behind it, so the backlog does not depend on speed.
TEST_F(StreamSilence, AFreshCaptureIsLitByItsRequestsPulsesHoweverFarBehindTheHostWas) {
  const auto red_level = [](const CaptureFrame& capture) {
    const std::vector<uint16_t>& plane = capture.planes.at(0);
    uint64_t sum = 0;
    for (uint16_t v : plane) sum += v;
    return static_cast<double>(sum) / static_cast<double>(plane.size()) / 4096.0;
  };
  // The bare gate: about 0.1 of the range at 200 µs, 0.8 at 2,000 µs.
  start_colour({200, 200, 200, 0});
  testing::wait_for_the_stream_to_stand_still(*session->stream,
                                              capture_channel_holds(session->model, CaptureKind::colour));
  ASSERT_GT(session->stream->transfers_received.load(), session->stream->transfers_consumed.load())
      << "the host is not behind the stream";
  const uint32_t request = start_colour({2000, 2000, 2000, 0});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::optional<CaptureFrame> capture = velket_wait_fresh_capture(*session, request, 10s);
    ASSERT_TRUE(capture.has_value());
    EXPECT_EQ(capture->request, request);
    EXPECT_GT(red_level(*capture), 0.5) << "a capture lit by the pulses before the request";
  }
  ASSERT_TRUE(velket_stop_stream(*session).ok());
  velket_drop_queued_captures(*session, 0ms);
}

}  // namespace
}  // namespace ostrel::scanners
