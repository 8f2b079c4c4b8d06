#include "emulated_fixture.h"
#include "scanners/velket_control.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace ostrel::scanners {
namespace {

using namespace std::chrono_literals;
namespace emu = usb::emu;

class ControlTransfers : public testing::EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    iface = claim_usb_interface(open_emulated(), 0).value();
    emu::clear_requests();
  }
  UsbRuntime rt = build_usb_runtime().value();
  usb::Interface iface;
};

std::string text_of(const VelketError& e) { return fmt::format("{}", e); }

TEST_F(ControlTransfers, ReadsIdentityAndSoftwareVersion) {
  emu::set_identity(0x0123ABCD, 0x4567EF01, 0x7A309BAE);
  emu::set_software_version(0x0612345);
  auto identity = vendor_in_12(rt, iface, 0x06);
  ASSERT_TRUE(identity.ok()) << text_of(identity.error());
  EXPECT_EQ(*identity, (std::array<uint32_t, 3>{0x0123ABCD, 0x4567EF01, 0x7A309BAE}));
  auto version = vendor_in_8(rt, iface, 0x07);
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, (std::array<uint32_t, 2>{0, 0x0612345}));

  const auto log = emu::requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup, (usb::ControlSetup{0xC0, 0x06, 0, 0, 12}));
  EXPECT_EQ(log[1].setup, (usb::ControlSetup{0xC0, 0x07, 0, 0, 8}));
}

TEST_F(ControlTransfers, PowerOnIdentityIsAllZero) {
  auto identity = vendor_in_12(rt, iface, 0x06);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(*identity, (std::array<uint32_t, 3>{0, 0, 0}));
}

TEST_F(ControlTransfers, OutRequestsCarryValueOneAndTheirIndex) {
  const std::vector<uint8_t> data{1, 2, 3, 4};
  auto r = vendor_out(rt, iface, 0x03, 0x47, data, stream_control_timeout);
  ASSERT_FALSE(r.ok());  // the device knows no OUT command yet: it stalls
  EXPECT_EQ(text_of(r.error()), "transfer error: endpoint stalled");
  const auto log = emu::requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].setup, (usb::ControlSetup{0x40, 0x03, 1, 0x47, 4}));
  EXPECT_EQ(log[0].data, data);
}

TEST_F(ControlTransfers, WrongReplyLengthsNameTheExpectedLength) {
  struct Case {
    uint8_t request;
    size_t reply_bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0x07, 7, "expected 8 bytes from device"},
      {0x07, 0, "expected 8 bytes from device"},
      {0x06, 11, "expected 12 bytes from device"},
      {0x06, 4, "expected 12 bytes from device"},
  };
  for (const auto& c : cases) {
    emu::set_reply_length(c.request, c.reply_bytes);
    auto r = c.request == 0x06 ? vendor_in_12(rt, iface, c.request).error()
                               : vendor_in_8(rt, iface, c.request).error();
    EXPECT_TRUE(r.get_if<VelketError::Other>());
    EXPECT_EQ(text_of(r), c.text);
    emu::set_reply_length(c.request, std::nullopt);
  }
  // Longer than asked cannot come over the wire, but the decoding refuses it too.
  const std::vector<uint8_t> thirteen(13, 0);
  EXPECT_EQ(text_of(decode_reply_words<3>(thirteen).error()), "expected 12 bytes from device");
  const std::vector<uint8_t> seven(7, 0);
  EXPECT_EQ(text_of(decode_reply_words<2>(seven).error()), "expected 8 bytes from device");
  const std::vector<uint8_t> words{0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0};
  EXPECT_EQ(decode_reply_words<2>(words).value(), (std::array<uint32_t, 2>{0x12345678, 1}));
}

TEST_F(ControlTransfers, DeviceStallsWhatItDoesNotKnow) {
  struct Case {
    const char* what;
    std::function<Result<std::vector<uint8_t>, VelketError>()> send;
  };
  const std::vector<Case> cases = {
      {"identity with the wrong length", [&] { return vendor_in(rt, iface, 0x06, 16, control_timeout); }},
      {"version with the wrong length", [&] { return vendor_in(rt, iface, 0x07, 4, control_timeout); }},
      {"unknown request", [&] { return vendor_in(rt, iface, 0x55, 8, control_timeout); }},
      {"a read of a command", [&] { return vendor_in(rt, iface, 0x10, 4, control_timeout); }},
  };
  for (const auto& c : cases) {
    auto r = c.send();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(text_of(r.error()), "transfer error: endpoint stalled") << c.what;
  }
  // A stall leaves the interface usable.
  EXPECT_TRUE(vendor_in_8(rt, iface, 0x07).ok());
}

TEST_F(ControlTransfers, HeldReplyPastTheTransferTimeoutIsCancelled) {
  // The reply is an hour away, so only the transfer's own 50 ms can end it,
  // however late a busy host runs the time-out.
  emu::hold_replies(1h);
  auto r = vendor_in(rt, iface, 0x07, 8, 50ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(text_of(r.error()), "transfer error: transfer was cancelled");

  // Inside a deadline that is further away, the transfer's own limit still decides.
  auto within = run_with_deadline(rt, 5s, [&] { return vendor_in(rt, iface, 0x07, 8, 50ms); });
  ASSERT_FALSE(within.ok());
  EXPECT_EQ(text_of(within.error()), "transfer error: transfer was cancelled");

  emu::hold_replies(0ns);
  EXPECT_TRUE(vendor_in_8(rt, iface, 0x07).ok());
}

TEST_F(ControlTransfers, DeadlineBoundsTheWholeRequest) {
  // A reply inside the deadline is the request's own result.
  emu::hold_replies(100ms);
  auto quick = run_with_deadline(rt, testing::hang_limit, [&] { return vendor_in_8(rt, iface, 0x07); });
  ASSERT_TRUE(quick.ok()) << text_of(quick.error());

  // One that would come after it: Timeout with the deadline's seconds, the
  // transfer cancelled at the deadline and nothing further sent. The reply
  // and the transfer's own time-out are an hour away, so only the deadline
  // can end the request.
  emu::hold_replies(1h);
  emu::clear_requests();
  std::optional<Result<std::array<uint32_t, 2>, VelketError>> late;
  const bool ended = testing::returns_without_hanging(
      [&] {
        late = run_with_deadline(rt, 1s, [&]() -> Result<std::array<uint32_t, 2>, VelketError> {
          auto first = vendor_in(rt, iface, 0x07, 8, 1h);
          if (!first.ok()) return vendor_in_8(rt, iface, 0x07);  // a request that tries once more
          return decode_reply_words<2>(*first);
        });
      },
      emu::unplug);  // which ends every held reply
  ASSERT_TRUE(ended) << "the deadline did not cut the held transfer short: it waits for its own time-out";
  ASSERT_FALSE(late->ok());
  EXPECT_TRUE(late->error().get_if<VelketError::Timeout>());
  EXPECT_EQ(text_of(late->error()),
            "the scanner did not answer within 1 s; check the USB connection or power cycle it");
  EXPECT_EQ(emu::requests().size(), 1u);
}

TEST_F(ControlTransfers, SleepPastTheDeadlineEndsTheRequest) {
  auto r = run_with_deadline(rt, 1s + 50ms, [&]() -> Result<void, VelketError> {
    OSTREL_TRY(rt.sleep(3s));
    return vendor_out_2s(rt, iface, 0x03, 0, {});
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(text_of(r.error()), "the scanner did not answer within 1 s; check the USB connection or power cycle it");
  EXPECT_TRUE(emu::requests().empty());
}

TEST_F(ControlTransfers, UnplugEndsAHeldReply) {
  // The reply is an hour away and the transfer's own time-out a minute:
  // only the unplug, made once the request is held, ends it sooner, as
  // "device disconnected" rather than a time-out.
  emu::hold_replies(1h);
  std::thread unplugger([] {
    while (emu::requests().empty()) std::this_thread::sleep_for(1ms);
    emu::unplug();
  });
  const auto r = vendor_in(rt, iface, 0x07, 8, 60s);
  unplugger.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(text_of(r.error()), "transfer error: device disconnected") << "the unplug did not end the held reply";
}

}  // namespace
}  // namespace ostrel::scanners
