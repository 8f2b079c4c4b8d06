// The command set on an open session of the emulated scanner: what reaches
// the device for each command, the pulse limit, and the reads.
#include "scanners/velket_commands.h"

#include "scanners/le_bytes.h"
#include "session_fixture.h"
#include "support/hang_guard.h"

#include <cmath>
#include <limits>
#include <optional>

namespace ostrel::scanners {
namespace {

using namespace std::chrono_literals;
namespace emu = usb::emu;

TEST(TransportWireValue, SingleSaturatingConversion) {
  struct Case {
    float units;
    int32_t wire;
  };
  // The value is scaled by 1,000,000, rounded with halves going away from zero, and clamped to
  // int32: 3000 would give 3,000,000,000 and becomes 2,147,483,647. NaN becomes 0, which as a feed
  // value is the same as a stop. In single precision the two tiny inputs scale to exactly 0.5 and
  // 2.5, hence 1 and 3.
  const std::vector<Case> cases{
      {60.0f, 60'000'000},
      {-40.0f, -40'000'000},
      {3000.0f, 2'147'483'647},
      {-3000.0f, -2'147'483'648},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.0000005f, 1},  // in double precision these give 0 and 2
      {0.0000025f, 3},
      {4.46f, 4'460'000},
      {-100.0f, -100'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(transport_wire_value(c.units), c.wire) << c.units;
}

TEST(LedPulseCheck, FirstPulseOverTheLimitIsNamed) {
  // The limit itself is allowed: 1,000,000 passes and 1,000,001 does not.
  EXPECT_TRUE(check_led_pulses({1'000'000, 1'000'000, 1'000'000, 1'000'000}).ok());
  EXPECT_TRUE(check_led_pulses({0, 0, 0, 0}).ok());
  // Two pulses are too long here. The third is named because it comes first, though the fourth is
  // longer.
  const auto refused = check_led_pulses({0, 0, 1'000'001, 2'000'000});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "a pulse of 1000001 us is longer than the scanner fires (1000000 us)");
  EXPECT_EQ(pulses_text({1000, 2000, 3000, 500}), "[1000, 2000, 3000, 500]");
}

class CommandSet : public testing::SessionTest {};

TEST_F(CommandSet, EachCommandReachesTheDeviceAsItsRequest) {
  struct Case {
    std::function<Result<void, VelketError>(VelketSession&)> send;
    uint8_t request;
    // Signed, though it travels as four plain bytes: the sign gives the direction of a move or
    // feed.
    int32_t value;
  };
  // Stopping a feed is no request of its own but a feed with value 0, while the halt has its own
  // request. The move by -3000 shows that the clamping also applies on the way to the device.
  const std::vector<Case> cases{
      {[](VelketSession& s) { return velket_move_film(s, 60.0f); }, 0x10, 60'000'000},
      {[](VelketSession& s) { return velket_move_film(s, -3000.0f); }, 0x10, INT32_MIN},
      {[](VelketSession& s) { return velket_feed_film(s, -100.0f); }, 0x09, -100'000'000},
      {[](VelketSession& s) { return velket_feed_film(s, 100.0f); }, 0x09, 100'000'000},
      {[](VelketSession& s) { return velket_stop_feed(s); }, 0x09, 0},
      {[](VelketSession& s) { return velket_halt_transport(s); }, 0x11, 0},
  };
  for (const Case& c : cases) {
    // Without this, requests from opening the session or from the case before would be counted
    // too, and the check for exactly one record would fail.
    emu::clear_requests();
    ASSERT_TRUE(c.send(*session).ok());
    const auto records = emu::requests();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    // A vendor request to the device, with value 1, index 0 and four bytes of data.
    EXPECT_EQ(r.setup, (usb::ControlSetup{0x40, c.request, 1, 0, 4}));
    ASSERT_EQ(r.data.size(), 4u);
    EXPECT_EQ(static_cast<int32_t>(le_u32(r.data, 0)), c.value) << int(c.request);
  }
}

TEST_F(CommandSet, MovesAndFeedsDriveTheTransport) {
  const double start = emu::position_cols();
  ASSERT_TRUE(velket_move_film(*session, 10.0f).ok());  // instant at fast pace
  // One unit of film is 58.295963 columns, so 10 units move the position by about 582.96.
  EXPECT_NEAR(emu::position_cols() - start, 10 * 58.295963, 1e-3);
  ASSERT_TRUE(velket_move_film(*session, -10.0f).ok());
  EXPECT_NEAR(emu::position_cols(), start, 1e-3);

  // A feed runs at its own rate even at fast pace, until it is stopped.
  ASSERT_TRUE(velket_feed_film(*session, 100.0f).ok());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(velket_stop_feed(*session).ok());
  const double fed = emu::position_cols() - start;
  // The bound allows for 40 ms of the 50 ms slept: 0.04 * 100 * 58.295963 is about 233 columns.
  // There is no upper bound, since a busy machine may sleep longer and feed further.
  EXPECT_GT(fed, 0.04 * 100 * 58.295963);
  std::this_thread::sleep_for(20ms);
  // Exact equality is meant: once stopped, the position must not change at all.
  EXPECT_EQ(emu::position_cols() - start, fed);
}

TEST_F(CommandSet, PulsesRoundTripAndTooLongOnesAreNotSent) {
  ASSERT_TRUE(velket_set_led_pulses(*session, {1000, 2000, 3000, 1'000'000}).ok());
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{1000, 2000, 3000, 1'000'000}));
  auto read = read_led_pulses_blocking(*session);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (LedPulses{1000, 2000, 3000, 1'000'000}));

  emu::clear_requests();
  const auto refused = velket_set_led_pulses(*session, {0, 0, 1'000'001, 2'000'000});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "a pulse of 1000001 us is longer than the scanner fires (1000000 us)");
  // The whole set is checked before anything is sent, so the two valid pulses do not reach the
  // scanner either.
  EXPECT_TRUE(emu::requests().empty());
}

TEST_F(CommandSet, ReadsCheckTheirLength) {
  emu::set_software_version(0x04e2f8a);
  auto version = read_software_version_blocking(*session);
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(fmt::format("{:07x}", *version), "04e2f8a");

  // Low byte first: 0x2C, 0x01 is 0x012C, or 300. The fallback of 0 in the read below makes a
  // failed read fail the comparison.
  ASSERT_TRUE(velket_send_command(*session, 0x04, 0, std::vector<uint8_t>{0x2C, 0x01, 0, 0}).ok());
  EXPECT_EQ(read_frame_period_blocking(*session).value_or(0), 300u);

  // Four pulses of four bytes make 16, so a reply of 12 would leave the last pulse without a
  // value.
  emu::set_reply_length(0x02, 12);
  const auto short_reply = read_led_pulses_blocking(*session);
  ASSERT_FALSE(short_reply.ok());
  EXPECT_EQ(short_reply.error().text(), "expected 16 bytes from device");
}

TEST_F(CommandSet, AScannerThatDoesNotAnswerTimesOutAtTheDeadline) {
  // A reply an hour away: only the command's deadline can end the request.
  emu::hold_replies(1h);
  // The call inside decltype is not evaluated; it only names the result type. The optional lets
  // the lambda store a result that exists only once the command has returned.
  std::optional<decltype(velket_halt_transport(*session))> halted;
  ASSERT_TRUE(testing::returns_without_hanging([&] { halted = velket_halt_transport(*session); }, emu::unplug))
      << "the command did not end at its deadline: it waits for the reply";
  ASSERT_FALSE(halted->ok());
  EXPECT_EQ(fmt::format("{:?}", halted->error()), "Timeout(2)");
  // Replies flow again before the fixture takes the session down, so a request made then is not
  // held for an hour.
  emu::hold_replies(0s);
}

}  // namespace
}  // namespace ostrel::scanners
