// The scanner the emulated device models, as the host sees it over its USB
// face: stream control and pulses, the write side of its file system, its
// log endpoint and its packets.
#include "scanners/velket_fs.h"

#include "scanner_fixture.h"
#include "scanners/le_bytes.h"
#include "scanners/usb/emu/film_render.h"
#include "support/hang_guard.h"

#include <gmock/gmock.h>

#include <thread>

namespace ostrel::scanners {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace emu = usb::emu;

class EmulatedScanner : public testing::ClaimedScannerTest {
 protected:
  Result<void, VelketError> fs_out(FsOp op, uint16_t arg, std::string_view data) {
    return velket_fs_out(*rt, iface, op, arg, {reinterpret_cast<const uint8_t*>(data.data()), data.size()},
                         std::nullopt, fs_write_timeout);
  }
  static int32_t code_of(const Result<void, VelketError>& r) {
    if (r.ok()) return 0;
    const auto* fs = r.error().get_if<VelketError::Fs>();
    return fs != nullptr ? fs->code : 1;
  }
  // The next packet's completion, however long the emulator takes to draw
  // its frame (on a loaded machine a frame can take seconds); none only once
  // the stream has stopped with nothing left queued. A stream that runs and
  // sends nothing is ended by the test's time limit.
  static std::optional<usb::Completion> next_packet(usb::BulkInEndpoint& ep) {
    for (;;) {
      if (auto c = ep.next_completion(100ms)) return c;
      if (!emu::streaming()) return ep.next_completion(0ms);
    }
  }
};

TEST_F(EmulatedScanner, StreamControlAcceptsOnlyTheModeCodes) {
  struct Case {
    uint16_t index;
    bool accepted;
    bool streaming;
  };
  const std::vector<Case> cases{{1, true, true}, {0, true, false}, {2, false, false},       {3 | 0x40, true, true},
                                {8, true, true}, {9, false, true}, {0x80 | 3, false, true}, {0, true, false}};
  for (const Case& c : cases) {
    auto r = vendor_out(*rt, iface, 0x00, c.index, {}, stream_control_timeout);
    EXPECT_EQ(r.ok(), c.accepted) << c.index;
    EXPECT_EQ(emu::streaming(), c.streaming) << c.index;
  }
}

TEST_F(EmulatedScanner, PulsesAreStoredUpToOneSecond) {
  std::vector<uint8_t> data;
  for (uint32_t v : {1000u, 2000u, 3000u, 1'000'000u}) append_le_u32(data, v);
  ASSERT_TRUE(vendor_out_2s(*rt, iface, 0x02, 0, data).ok());
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{1000, 2000, 3000, 1'000'000}));
  auto back = vendor_in(*rt, iface, 0x02, 16, control_timeout);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, data);
  data[12] = 0x41;  // 1,000,001 µs
  EXPECT_FALSE(vendor_out_2s(*rt, iface, 0x02, 0, data).ok());
  EXPECT_EQ(emu::pulses()[3], 1'000'000u);
}

TEST_F(EmulatedScanner, WrittenFileReplacesTheOldOneOnlyAtClose) {
  emu::fs_put("calibration.json", {'o', 'l', 'd'});
  ASSERT_TRUE(fs_out(FsOp::Open, 14, "calibration.json").ok());
  ASSERT_TRUE(fs_out(FsOp::Write, 0, "new ").ok());
  EXPECT_EQ(code_of(fs_out(FsOp::Write, 2, "x")), -22);  // chunks come in order
  ASSERT_TRUE(fs_out(FsOp::Write, 1, "record").ok());
  EXPECT_EQ(emu::fs_get("calibration.json"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  ASSERT_TRUE(fs_out(FsOp::Close, 0, "").ok());
  const std::string text = "new record";
  EXPECT_EQ(emu::fs_get("calibration.json"), std::vector<uint8_t>(text.begin(), text.end()));

  ASSERT_TRUE(fs_out(FsOp::Rename, 0, std::string("calibration.json\0/cal.json", 26)).ok());
  EXPECT_THAT(emu::fs_list(), ElementsAre("factory.json", "cal.json"));
  ASSERT_TRUE(fs_out(FsOp::Remove, 0, "cal.json").ok());
  EXPECT_EQ(code_of(fs_out(FsOp::Remove, 0, "cal.json")), -2);
  EXPECT_EQ(code_of(fs_out(FsOp::Close, 0, "")), -9);  // nothing open

  emu::fs_set({.block_count = 4});  // 2 blocks of its own, 1 of factory.json: one left
  ASSERT_TRUE(fs_out(FsOp::Open, 14, "big.bin").ok());
  ASSERT_TRUE(fs_out(FsOp::Write, 0, std::string(4096, 'a')).ok());
  EXPECT_EQ(code_of(fs_out(FsOp::Write, 1, "b")), -28);
}

TEST_F(EmulatedScanner, LogEndpointSendsOneLineAtMostPerTransfer) {
  auto ep = iface.open_bulk_in(0x82);
  ASSERT_TRUE(ep.ok());
  const std::string longest(1500, 'z');
  emu::emit_log("[fw] one\n[fw] two\n" + longest + "\n");
  for (int i = 0; i < 4; ++i) ep->submit(iface.allocate_buffer(1024));
  std::vector<std::string> got;
  while (auto c = ep->next_completion(10ms)) {
    ASSERT_FALSE(c->error.has_value());
    got.emplace_back(reinterpret_cast<const char*>(c->buffer.bytes().data()), c->length);
  }
  EXPECT_THAT(got, ElementsAre("[fw] one\n", "[fw] two\n", longest.substr(0, 1024), longest.substr(1024) + "\n"));
}

TEST_F(EmulatedScanner, PacketsCarryTheirCountPositionAndFrameNumber) {
  auto ep = iface.open_bulk_in(0x83);
  ASSERT_TRUE(ep.ok());
  for (int i = 0; i < 256; ++i) ep->submit(iface.allocate_buffer(65536));
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 6, {}, stream_control_timeout).ok());  // bw-hdr: B then B+
  std::vector<uint32_t> positions, numbers;
  uint64_t bytes = 0;
  for (uint32_t n = 0; n < 242; ++n) {
    auto c = next_packet(*ep);
    ASSERT_TRUE(c.has_value()) << "packet " << n;
    ASSERT_FALSE(c->error.has_value());
    const auto b = c->buffer.bytes();
    EXPECT_EQ(le_u32(b, 0), n);
    positions.push_back(le_u32(b, 4));
    if (le_u32(b, 4) == 0) numbers.push_back(le_u32(b, 8));
    bytes += c->length - 12;
  }
  EXPECT_EQ(bytes, 2 * 2'949'120u);
  EXPECT_EQ(positions[0], 0u);
  EXPECT_EQ(positions[1], 1u);
  EXPECT_EQ(positions[120], 2u);
  EXPECT_EQ(positions[121], 0u);
  EXPECT_THAT(numbers, ElementsAre(1u, 2u));
}

// At fast pace, where nothing but the host holds the stream back, a
// stepping stream that is never stopped runs out of travel one roll's
// length past the end of its film: it sends the positions up to there and
// then nothing, so a scan whose stop is broken writes a roll's worth, not
// bare gate until the disk is full. At any other pace it runs on.
TEST_F(EmulatedScanner, AFastSteppingStreamEndsARollsLengthPastItsFilm) {
  emu::FilmSpec film;
  film.frames = 1;
  film.leader = 200;
  film.trailer = 200;
  emu::load_film(film);
  const double travel_end = 2.0 * static_cast<double>(emu::roll_columns(film));
  constexpr double step = 260;
  auto ep = iface.open_bulk_in(0x83);
  ASSERT_TRUE(ep.ok());
  for (int i = 0; i < 256; ++i) ep->submit(iface.allocate_buffer(65536));
  uint32_t taken = 0;
  const auto take = [&](std::chrono::milliseconds wait) {
    auto c = ep->next_completion(wait);
    if (!c) return false;
    EXPECT_FALSE(c->error.has_value());
    ep->submit(std::move(c->buffer));
    ++taken;
    return true;
  };
  // Every packet the device sends, until by its own account it sends no
  // more: bounded only against a stream that stops moving.
  constexpr uint16_t blue_stepping = 5 | 0x40;  // one plane a position
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, blue_stepping, {}, stream_control_timeout).ok());
  ASSERT_TRUE(ostrel::testing::holds_while_moving(
      [&] {
        (void)take(10ms);
        const bool quiet = emu::out_of_travel() && !emu::frame_in_readout() && taken == emu::packets_sent();
        return quiet || emu::position_cols() > travel_end + 4 * step;
      },
      ostrel::testing::hang_limit))
      << "the stream stopped moving at column " << emu::position_cols();
  ASSERT_TRUE(emu::out_of_travel()) << "the stream ran on to column " << emu::position_cols();
  EXPECT_TRUE(emu::streaming()) << "the stream mode still runs: only the film has run out";
  EXPECT_GE(emu::position_cols(), travel_end);
  EXPECT_LT(emu::position_cols(), travel_end + step);
  EXPECT_EQ(taken, emu::packets_sent());
  constexpr uint32_t packets_per_position = 121;
  EXPECT_EQ(taken % packets_per_position, 0u) << "the last position went out whole";
  EXPECT_NEAR(static_cast<double>(taken / packets_per_position), (travel_end - film.start_pos) / step, 1.0);
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());

  // Sped up but not fast, the transport runs on past that end.
  emu::set_pace(emu::Pace::Scaled(1000));
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, blue_stepping, {}, stream_control_timeout).ok());
  ASSERT_TRUE(ostrel::testing::holds_while_moving(
      [&] {
        (void)take(10ms);
        return emu::position_cols() >= travel_end + 3 * step;
      },
      ostrel::testing::hang_limit))
      << "a scaled stream stopped at column " << emu::position_cols();
  EXPECT_FALSE(emu::out_of_travel());
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());
}

// A silence armed for a mode holds until it has held the stream back: a
// stop and a restart before its positions are sent leave it armed, so the
// stream started again in that mode still goes quiet after them. Once it
// has held, a restart ends it.
TEST_F(EmulatedScanner, ASilenceNotYetReachedOutlivesAStopAndARestart) {
  auto ep = iface.open_bulk_in(0x83);
  ASSERT_TRUE(ep.ok());
  for (int i = 0; i < 256; ++i) ep->submit(iface.allocate_buffer(65536));
  uint32_t taken = 0;
  // One packet's completion, its buffer handed back for the next: the next
  // the running stream sends, or one that came within `wait`.
  const auto take = [&](std::optional<std::chrono::milliseconds> wait =
                            std::nullopt) -> std::optional<std::vector<uint8_t>> {
    auto c = wait ? ep->next_completion(*wait) : next_packet(*ep);
    if (!c) return std::nullopt;
    EXPECT_FALSE(c->error.has_value());
    const auto b = c->buffer.bytes();
    std::vector<uint8_t> packet(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(c->length));
    ep->submit(std::move(c->buffer));
    ++taken;
    return packet;
  };
  // Takes every packet the device has sent until no frame is in readout:
  // the emulator's own account of what it sent, not a pause, tells when the
  // queue holds nothing more. Bounded only against a hang.
  const auto take_all_sent = [&] {
    const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::hang_limit;
    while ((emu::frame_in_readout() || taken < emu::packets_sent()) && std::chrono::steady_clock::now() < give_up)
      (void)take(10ms);
    return !emu::frame_in_readout() && taken == emu::packets_sent();
  };
  constexpr uint32_t packets_per_frame = 121;  // bw-hdr: a position is B then B+
  emu::silence_after(6, 2);

  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 6, {}, stream_control_timeout).ok());
  for (uint32_t n = 0; n < packets_per_frame; ++n) ASSERT_TRUE(take()) << "the first frame, packet " << n;
  // The device runs ahead into the buffers, as it does while a loaded host
  // lags: the stop comes once it has sent the first position whole and
  // begun the next.
  const auto ran_ahead = [] {
    const uint32_t sent = emu::packets_sent();
    return sent > 2 * packets_per_frame || (sent == 2 * packets_per_frame && emu::frame_in_readout());
  };
  const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::hang_limit;
  while (!ran_ahead() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ran_ahead()) << "the device sent " << emu::packets_sent() << " packets";
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());
  // The next position's first packet looks like the restarted stream's:
  // all of the first stream is taken before the restart, whatever the
  // stop's answer waited for.
  ASSERT_TRUE(take_all_sent()) << "the first stream's packets all came";

  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 6, {}, stream_control_timeout).ok());
  const uint32_t before_restart = taken;
  // The restarted stream begins with the first plane of the position it
  // stopped in: a packet that opens a frame numbered 1.
  const std::optional<std::vector<uint8_t>> first = take();
  ASSERT_TRUE(first && first->size() >= 12 && le_u32(*first, 4) == 0 && le_u32(*first, 8) == 1)
      << "the restarted stream opens with the position's first plane";
  for (uint32_t n = 1; n < 4 * packets_per_frame; ++n)
    ASSERT_TRUE(take()) << "two positions of the restarted stream, packet " << n;
  // Quiet, by the device's own account: the silence holds the stream, the
  // last frame is done, and the host has taken every packet it sent.
  ASSERT_TRUE(take_all_sent());
  EXPECT_TRUE(emu::silence_holds()) << "the restarted stream goes quiet after its two positions";
  EXPECT_EQ(taken - before_restart, 4 * packets_per_frame) << "the restarted stream sent two positions and no more";
  EXPECT_FALSE(take(0ms));
  EXPECT_TRUE(emu::streaming());

  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 6, {}, stream_control_timeout).ok());
  EXPECT_TRUE(take()) << "a restart after the silence held sends again";
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());
}

// A lasting silence is a scanner fallen silent for good: once it has held
// the stream back, a stream started again in its mode sends nothing, by
// the device's own account, however often it is started; a silence armed
// anew lets its positions through again.
TEST_F(EmulatedScanner, ALastingSilenceHoldsEveryStreamStartedAfterIt) {
  auto ep = iface.open_bulk_in(0x83);
  ASSERT_TRUE(ep.ok());
  // Room for the position each silence lets through.
  for (int i = 0; i < 512; ++i) ep->submit(iface.allocate_buffer(65536));
  constexpr uint32_t packets_per_position = 2 * 121;  // bw-hdr: B then B+
  const auto quiet = [] { return emu::silence_holds() && !emu::frame_in_readout(); };
  emu::silence_after(6, 1, emu::SilenceEnds::never);

  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 6, {}, stream_control_timeout).ok());
  ASSERT_TRUE(ostrel::testing::holds_within(quiet)) << "the device sent " << emu::packets_sent() << " packets";
  ASSERT_EQ(emu::packets_sent(), packets_per_position) << "the first stream sent its position and no more";
  for (const uint16_t request : {uint16_t{6}, uint16_t{0}, uint16_t{6}}) {
    ASSERT_TRUE(vendor_out(*rt, iface, 0x00, request, {}, stream_control_timeout).ok());
    if (request == 0) continue;
    EXPECT_TRUE(quiet()) << "a stream started again after the silence held is silent";
    EXPECT_EQ(emu::packets_sent(), packets_per_position);
  }

  emu::silence_after(6, 1);
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 6, {}, stream_control_timeout).ok());
  EXPECT_TRUE(ostrel::testing::holds_within([&] { return emu::packets_sent() > packets_per_position; }))
      << "a silence armed anew sends its position";
  ASSERT_TRUE(vendor_out(*rt, iface, 0x00, 0, {}, stream_control_timeout).ok());
}

}  // namespace
}  // namespace ostrel::scanners
