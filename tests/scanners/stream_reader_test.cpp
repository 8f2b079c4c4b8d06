// The image stream reader: its log lines and timing fields, and whole streams
// of the emulated scanner through the reader and the assembler.
#include "scanners/stream_reader.h"

#include "base/panic.h"
#include "base/thread.h"
#include "scanner_fixture.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>

#include <thread>

namespace ostrel::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace emu = usb::emu;

TEST(StreamReaderLines, QueueLineOfTheVelket135) {
  EXPECT_EQ(queue_depth_for(velket_135()), 256u);
  EXPECT_EQ(stream_rate(velket_135()), 257'115'954u);
  // 256 × 24,540,000 overflows 32 bits; the figure is right only in 64.
  EXPECT_EQ(queue_line("0123ABCD", 256, velket_135()),
            "[0123ABCD] USB reader: 256 transfers of 64 KiB queued; they take 6.3 MB of the stream, about 24 ms of a "
            "frame's readout at 257 MB/s");
}

TEST(StreamReaderLines, PoolLineSaysHowManyQueuesFit) {
  struct Case {
    uint32_t pool_mb;
    std::string fit;
  };
  const std::vector<Case> cases{
      {0, "no limit"},
      {16, "0 scanner queue(s) fit"},
      {512, "31 scanner queue(s) fit"},
      {8192, "504 scanner queue(s) fit"},  // 8192 × 1,048,576 needs 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usbfs_pool_line("00000000", c.pool_mb, 256),
              fmt::format("[00000000] Linux usbfs buffer pool: {} MB shared by every USB device ({}); a scanner's "
                          "queue costs about 16 MB",
                          c.pool_mb, c.fit));
  }
}

TEST(StreamReaderTiming, QuickRunCountsCompletionsUnder40MicrosecondsApart) {
  const auto t0 = std::chrono::steady_clock::now();
  CompletionTiming timing(t0);
  struct Step {
    int64_t after_us;
    uint32_t gap_us;
    uint16_t quick_run;
  };
  const std::vector<Step> steps{{10, 10, 1}, {10, 10, 2}, {39, 39, 3}, {40, 40, 0}, {5, 5, 1}, {1000, 1000, 0}};
  auto now = t0;
  for (const Step& s : steps) {
    now += std::chrono::microseconds(s.after_us);
    const auto f = timing.take(now);
    EXPECT_EQ(f.gap_us, s.gap_us);
    EXPECT_EQ(f.quick_run, s.quick_run) << s.after_us;
  }
  now += std::chrono::hours(2);  // more than 2^32 µs
  EXPECT_EQ(timing.take(now).gap_us, UINT32_MAX);
}

TEST(StreamThreadBody, AnExceptionEndsOnlyThatThreadAndKillsTheStream) {
  testing::LogCapture log;
  const SessionFlags flags = make_session_flags();
  run_stream_thread_body("0000ABCD", "the USB reader", flags.stream_dead,
                         [] { throw std::runtime_error("out of buffers"); });
  EXPECT_TRUE(flags.stream_dead->load());
  EXPECT_THAT(log.matching("[0000ABCD]"),
              ElementsAre("[0000ABCD] the USB reader stopped by an unexpected failure: out of buffers"));

  const SessionFlags other = make_session_flags();
  EXPECT_THROW(run_stream_thread_body("0000ABCD", "the USB reader", other.stream_dead, [] { panic("broken"); }),
               Panic);
  EXPECT_TRUE(other.stream_dead->load());
}

// One reader thread on the emulated scanner's claimed interface.
class EmulatedStream : public testing::ClaimedScannerTest {
 protected:
  void SetUp() override {
    ClaimedScannerTest::SetUp();
    before_reader();
    state = std::make_shared<StreamState>(velket_135(), queue_depth_for(velket_135()));
    flags = make_session_flags();
    auto [tx, rx] = chan::unbounded<CaptureFrame>();
    captures = std::move(rx);
    auto t = spawn_named({"velket-worker"}, [tx = std::move(tx), this]() mutable {
      run_usb_reader(std::move(tx), "00000000", iface, flags.stop, flags.stream_dead, flags.single_frames, state,
                     [] { return std::optional<uint32_t>(512); });
      finished.store(true);
    });
    ASSERT_TRUE(t.ok());
    reader = std::move(t).value();
  }

  void TearDown() override { stop_reader(); }

  virtual void before_reader() {}

  void stop_reader() {
    flags.stop->store(true);
    if (reader.joinable()) reader.join();
  }

  // Starts a stream mode the way a capture request does: the stream
  // stopped and what was in flight taken before the new request is noted.
  void start(CaptureKind kind, uint16_t code, bool step = true) {
    ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());
    ASSERT_TRUE(eventually([&] {
      const uint64_t received = state->transfers_received.load();
      return emu::packets_sent() == received && state->transfers_consumed.load() == received;
    }));
    while (std::holds_alternative<CaptureFrame>(captures.try_recv())) {
    }
    position_at_start = emu::position_cols();
    state->request_kind.store(static_cast<uint32_t>(kind));
    state->request_seq.fetch_add(1);
    auto r = vendor_out(*rt, iface, 0x00, static_cast<uint16_t>(code | (step ? 0x40 : 0)), {},
                        stream_control_timeout);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  std::optional<CaptureFrame> next_capture() {
    auto got = captures.recv_for(ostrel::testing::hang_limit);
    if (auto* c = std::get_if<CaptureFrame>(&got)) return std::move(*c);
    return std::nullopt;
  }

  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit = ostrel::testing::hang_limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  testing::LogCapture log;
  std::shared_ptr<StreamState> state;
  SessionFlags flags;
  chan::Receiver<CaptureFrame> captures;
  Thread reader;
  std::atomic<bool> finished{false};
  double position_at_start = 0;  // where the film stood when the last start() began its stream
};

// Pulses R 100, G 200, B 200, IR 400 µs: the exposure of plane j of a kind.
double exposure_of(CaptureKind kind, size_t j) {
  const std::array<double, 4> pulse{40, 60, 70, 400};
  const PlaneRole role = capture_kind_planes(kind)[j];
  const size_t led = role == PlaneRole::ir ? 3 : static_cast<size_t>(role) / 2;
  const bool extended = role == PlaneRole::r_plus || role == PlaneRole::g_plus || role == PlaneRole::b_plus;
  // An extended plane is longer by the kind's factor and read at the
  // sensor's higher gain, 13.989751 / 4: together the long plane's ratio
  // to the base plane that the host's capture conversion expects.
  const double factor = (kind == CaptureKind::negative_hdr ? 4 : 8) * 13.989751 / 4;
  return pulse[led] * (extended ? factor : 1);
}

// The mean of a 21 × 21 block at the plane's centre, where the light is full.
double centre_mean(const std::vector<uint16_t>& plane) {
  double sum = 0;
  for (size_t row = 1910; row < 1931; ++row) {
    for (size_t col = 246; col < 267; ++col) sum += plane[row * 512 + col];
  }
  return sum / (21 * 21);
}

TEST_F(EmulatedStream, CapturesOfEachKindArriveWithTheirPlanesInOrder) {
  emu::remove_film();  // the bare gate all along, however far the transport steps
  const std::vector<uint8_t> pulses{40, 0, 0, 0, 60, 0, 0, 0, 70, 0, 0, 0, 0x90, 0x01, 0, 0};
  ASSERT_TRUE(vendor_out(*rt, iface, 0x02, 0, pulses, stream_control_timeout).ok());
  struct Case {
    CaptureKind kind;
    uint16_t code;
  };
  const std::vector<Case> cases{{CaptureKind::colour, 3}, {CaptureKind::negative_hdr, 7}, {CaptureKind::bw_hdr8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(capture_kind_name(c.kind));
    start(c.kind, c.code);
    // Measured from where the stopped film stood when the stream started:
    // the emulator may already have stepped on and filled the next
    // position's transfers by the time the first capture reaches the test.
    const double before = position_at_start;
    auto cap = next_capture();
    ASSERT_TRUE(cap.has_value());
    EXPECT_EQ(cap->request, state->request_seq.load());
    EXPECT_EQ(cap->kind, c.kind);
    ASSERT_EQ(cap->planes.size(), frames_per_position(c.kind));
    EXPECT_EQ(cap->width, 512u);
    EXPECT_EQ(cap->height, 3840u);
    // Through the bare gate each plane shows its LED's exposure: at the
    // gate's centre 168 + 1.85 counts per µs, read noise aside.
    for (size_t j = 0; j < cap->planes.size(); ++j) {
      const auto& p = cap->planes[j];
      ASSERT_EQ(p.size(), 512u * 3840u);
      EXPECT_NEAR(centre_mean(p), 168.0 + 1.85 * exposure_of(c.kind, j), 2.0) << "plane " << j;
    }
    ASSERT_TRUE(next_capture().has_value());  // stepping: the film moves on between positions
    EXPECT_GE(emu::position_cols(), before + 260);
  }
  EXPECT_EQ(state->frames_discarded.load(), 0u);
  EXPECT_THAT(log.matching("USB reader:"), ElementsAre(HasSubstr("256 transfers of 64 KiB queued")));
  EXPECT_THAT(log.matching("usbfs"), ElementsAre(HasSubstr("31 scanner queue(s) fit")));
}

TEST_F(EmulatedStream, StopWhileIdleEndsTheReaderQuickly) {
  ASSERT_TRUE(eventually([&] { return !log.matching("USB reader:").empty(); }));
  // The reader looks at the stop between its waits for a transfer, so the
  // longest wait it asks for is how long a stop while idle can take: about
  // 50 ms, and at most the 100 ms of taking back the cancelled transfers.
  // Judged by what it asks, not by the time it took, which a busy host
  // stretches.
  ASSERT_TRUE(ostrel::testing::returns_without_hanging([&] { stop_reader(); }, [] { emu::unplug(); }))
      << "a stop while idle did not end the reader";
  EXPECT_LE(emu::longest_stream_wait(), 100ms) << "the reader waits longer than that before it sees a stop";
  EXPECT_GT(emu::longest_stream_wait(), 0ms) << "the reader never waited for a transfer";
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(flags.stream_dead->load());
  EXPECT_THAT(log.matching("[00000000]").back(), HasSubstr("USB stream ended after 0 frames"));  // the assembler's summary
}

TEST_F(EmulatedStream, UnplugKillsTheStreamAndEndsBothThreads) {
  start(CaptureKind::colour, 3);
  ASSERT_TRUE(next_capture().has_value());
  emu::unplug();
  ASSERT_TRUE(eventually([&] { return finished.load(); }));
  EXPECT_TRUE(flags.stream_dead->load());
  EXPECT_FALSE(log.matching("USB stream ended after").empty());
  auto rest = captures.recv_for(1s);
  while (std::holds_alternative<CaptureFrame>(rest)) rest = captures.recv_for(1s);
  EXPECT_EQ(std::get<chan::RecvError>(rest), chan::RecvError::disconnected);  // the assembler ended
}

TEST_F(EmulatedStream, StreamFaultsReachTheAssemblersCounters) {
  struct Case {
    emu::StreamFault fault;
    uint32_t bytes;
    std::atomic<uint32_t> StreamState::*counter;
    std::string line;
  };
  const std::vector<Case> cases{
      {emu::StreamFault::drop_packet, 0, &StreamState::frames_discarded, "packet gap"},
      {emu::StreamFault::cut_frame, 100, &StreamState::frames_discarded, "expected 2949120 bytes, got 2949020"},
      {emu::StreamFault::retake_frame, 0, &StreamState::frames_retaken, "being retaken"},
  };
  start(CaptureKind::bw, 5);
  ASSERT_TRUE(next_capture().has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint32_t before = (*state.*c.counter).load();
    emu::inject(c.fault, c.bytes);
    ASSERT_TRUE(eventually([&] { return !log.matching(c.line).empty(); }));
    EXPECT_TRUE(eventually([&] { return (*state.*c.counter).load() == before + 1; }));
  }
  emu::inject(emu::StreamFault::unknown_chunk_position);
  EXPECT_TRUE(eventually([&] { return !log.matching("unknown chunk position: 7").empty(); }));
}

TEST_F(EmulatedStream, PaceGivesEachCaptureItsFrameAndStepTime) {
  // At a tenth of real time a stepped bw capture takes (0 + 300 + 16,200 µs
  // + 150 ms) / 10 = 16.65 ms at the least, so 300 ms hold at most 19 of
  // them (a slow machine only makes fewer); at fast pace there are hundreds.
  emu::set_pace(emu::Pace::Scaled(10));
  start(CaptureKind::bw, 5);
  ASSERT_TRUE(next_capture().has_value());
  while (std::holds_alternative<CaptureFrame>(captures.try_recv())) {
  }
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  int within = 0;
  while (std::holds_alternative<CaptureFrame>(captures.try_recv())) ++within;
  // A test thread that wakes late gives the device more time: the bound
  // follows the time that really passed, one capture in progress added.
  const auto passed = std::chrono::steady_clock::now() - from;
  EXPECT_LE(within, 1 + passed / std::chrono::microseconds(16650)) << "the pace holds each capture back";
  EXPECT_TRUE(within > 0 || next_capture().has_value());  // still streaming, however slow the host
}

TEST_F(EmulatedStream, SilentScannerSendsNothingUntilItSpeaksAgain) {
  emu::set_silent(true);
  start(CaptureKind::bw, 5);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state->transfers_received.load(), 0u);
  emu::set_silent(false);
  EXPECT_TRUE(next_capture().has_value());
}

// A stream whose first `refused` submissions the system refuses.
template <uint32_t refused>
class RefusedStreamOf : public EmulatedStream {
 protected:
  void before_reader() override { emu::refuse_submissions(refused); }  // before the reader queues its transfers
};
using RefusedStream = RefusedStreamOf<3>;
using FourTimesRefusedStream = RefusedStreamOf<4>;

TEST_F(RefusedStream, RefusedSubmissionsShortenTheQueueUntilItRefills) {
  ASSERT_TRUE(eventually([&] { return state->transfer_errors.load() == 3; }));
  EXPECT_EQ(state->queue_short_by.load(), 3u);
  EXPECT_THAT(log.matching("USB transfer failed"),
              ElementsAre("[00000000] USB transfer failed: unknown (errno 12), 0 bytes (1 so far on this handle)",
                          "[00000000] USB transfer failed: unknown (errno 12), 0 bytes (2 so far on this handle)",
                          "[00000000] USB transfer failed: unknown (errno 12), 0 bytes (3 so far on this handle)"));
  EXPECT_THAT(log.matching("refusing"), ElementsAre(HasSubstr("runs short of 256 in flight")));

  start(CaptureKind::bw, 5);
  ASSERT_TRUE(eventually([&] { return !log.matching("full depth").empty(); }));
  EXPECT_EQ(state->queue_short_by.load(), 0u);
  EXPECT_THAT(log.matching("full depth"), ElementsAre("[00000000] USB queue back at its full depth of 256"));
  EXPECT_TRUE(next_capture().has_value());
  EXPECT_EQ(state->transfer_errors.load(), 3u);
}

TEST_F(FourTimesRefusedStream, AFourthErrorIsCountedButNotLogged) {
  ASSERT_TRUE(eventually([&] { return state->transfer_errors.load() == 4; }));
  EXPECT_EQ(state->queue_short_by.load(), 4u);
  EXPECT_THAT(log.matching("USB transfer failed"),
              ElementsAre(HasSubstr("(1 so far on this handle)"), HasSubstr("(2 so far on this handle)"),
                          HasSubstr("(3 so far on this handle)")));
  EXPECT_THAT(log.matching("refusing"), ElementsAre(HasSubstr("runs short of 256 in flight")));

  start(CaptureKind::bw, 5);
  ASSERT_TRUE(eventually([&] { return !log.matching("full depth").empty(); }));
  EXPECT_EQ(state->queue_short_by.load(), 0u);
  EXPECT_EQ(state->transfer_errors.load(), 4u);
  EXPECT_EQ(log.matching("USB transfer failed").size(), 3u);
}

// A completion of 12 bytes is a packet with an empty payload: the assembler
// gets it, and its frame comes up one payload short. One of 11 bytes holds
// no packet: nothing is passed on or counted, and the assembler sees a gap
// in the packet counts.
TEST_F(EmulatedStream, CompletionsOfTwelveBytesArePacketsAndOfElevenAreNot) {
  start(CaptureKind::bw, 5);
  ASSERT_TRUE(next_capture().has_value());
  emu::inject(emu::StreamFault::short_transfer, 12);
  ASSERT_TRUE(eventually([&] { return !log.matching("expected 2949120 bytes, got 2924592").empty(); }));
  EXPECT_THAT(log.matching("packet gap"), ::testing::IsEmpty());
  emu::inject(emu::StreamFault::short_transfer, 11);
  ASSERT_TRUE(eventually([&] { return !log.matching("packet gap").empty(); }));

  // Once the stream has stopped and the reader has taken every completion,
  // the device has sent exactly one packet more than the reader counted.
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());
  EXPECT_TRUE(eventually([&] {
    const uint64_t received = state->transfers_received.load();
    return emu::packets_sent() == received + 1 && state->transfers_consumed.load() == received;
  })) << emu::packets_sent()
      << " sent, " << state->transfers_received.load() << " received";
}

TEST_F(EmulatedStream, EndpointThatCannotBeOpenedKillsTheStreamAtOnce) {
  stop_reader();
  log.clear();
  emu::reset();  // the claim of this test goes with the old device
  const SessionFlags f = make_session_flags();
  auto [tx, rx] = chan::bounded<AssemblerInput>(8);
  stream_bulk_in(std::move(tx), "00000000", iface, f.stop, f.stream_dead, *state, {});
  EXPECT_TRUE(f.stream_dead->load());
  EXPECT_THAT(log.messages(),
              ElementsAre("[00000000] USB reader: cannot open the stream endpoint: device disconnected (errno 19)"));
}

}  // namespace
}  // namespace ostrel::scanners
