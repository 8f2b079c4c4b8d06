// Discovery, lookup and sessions on the emulated scanner.
#include "scanners/velket_session.h"

#include "base/thread.h"
#include "scanners/velket_control.h"
#include "scanners/velket_discovery.h"
#include "emulated_fixture.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <gmock/gmock.h>

#include <thread>

namespace ostrel::scanners {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace emu = usb::emu;

// The identity the emulated scanner reports unless a test sets another.
const ScannerUuid zero{};
// The third word has to fit the first two: the "wrong check word" case below keeps w0 and w1, puts
// 1 in its place and is refused.
const ScannerUuid valid{0x0123ABCD, 0x4567EF01, 0x7A309BAE};

class Discovery : public testing::EmulatedScannerTest {};

TEST_F(Discovery, FindsTheEmulatedScannerWithItsFactoryRecord) {
  std::vector<std::string> stepped;
  auto found = discover_scanners([&](UsbRuntime&, const usb::Interface& iface, const ScannerInfo& info) {
    // The step runs while discovery holds the interface.
    EXPECT_TRUE(emu::interface_claimed(iface.number()));
    stepped.push_back(uuid_hex24(info.uuid));
  });
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  const ScannerInfo& info = (*found)[0];
  EXPECT_EQ(info.uuid, zero);
  EXPECT_EQ(info.model, &velket_135());
  EXPECT_TRUE(info.superspeed);
  ASSERT_TRUE(info.factory.has_value());
  EXPECT_EQ(info.factory->serial, "EMU-VQ135V1-00001");
  EXPECT_EQ(info.problem, std::nullopt);
  EXPECT_EQ(stepped, std::vector<std::string>{"000000000000000000000000"});
  // Discovery claims the interface only for its own duration; a claim left behind would keep a
  // session from opening.
  EXPECT_FALSE(emu::interface_claimed(0));
  EXPECT_EQ(find_scanner_by_uuid(zero).value_or(nullptr), &velket_135());
}

TEST_F(Discovery, AnUnknownIdentityIsNotFound) {
  const auto missing = find_scanner_by_uuid(valid);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no Velket found with UUID 0123ABCD4567EF017A309BAE");
}

TEST_F(Discovery, ListsAScannerHeldByASessionFromTheRegistry) {
  emu::set_software_version(0x0abcdef);
  // Reads the version while the device is still free. The scan further down must return this
  // value, although the device reports another by then.
  ASSERT_TRUE(discover_scanners().ok());
  auto session = open_velket_session(zero, true);
  ASSERT_TRUE(session.ok());
  emu::set_software_version(0x1111111);  // not read again while the session holds it
  auto found = discover_scanners();
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].software_version, 0x0abcdefu);
}

TEST_F(Discovery, AVanishedDeviceLeavesTheRegistry) {
  ASSERT_TRUE(discover_scanners().ok());
  // Makes sure there is an entry to lose; without this the nullptr check at the end would also
  // pass on a registry that was never filled.
  ASSERT_NE(lookup_device_registry(zero), nullptr);
  emu::unplug();
  auto found = discover_scanners();
  // An empty bus is a successful scan with an empty list, not an error.
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(lookup_device_registry(zero), nullptr);
}

class Session : public testing::EmulatedScannerTest {};

TEST_F(Session, OpensWithItsInfoLineAndIsHeldUntilDropped) {
  testing::LogCapture log;
  {
    // The session lives in this inner block so that its destructor has run before the claim is
    // checked below.
    auto session = open_velket_session(zero, true);
    ASSERT_TRUE(session.ok()) << session.error().text();
    EXPECT_THAT(log.matching("scanner 000000000000000000000000: Velket 135"),
                ::testing::ElementsAre("scanner 000000000000000000000000: Velket 135, bus 0 device 1, emulated at "
                                       "Super"));
    EXPECT_EQ((*session)->stream->queue_depth, 256u);
    EXPECT_EQ((*session)->stream->request_seq.load(), 0u);
    // No library folder is known here: the session opens without its log thread.
    EXPECT_FALSE((*session)->log_thread.has_value());
    EXPECT_EQ(log.matching("firmware log file unavailable").size(), 1u);

    const auto second = open_velket_session(zero, true);
    ASSERT_FALSE(second.ok());
    // A scanner that is already held is reported as not found, with the same text as an absent
    // one, and the failed attempt leaves the first session's claim in place.
    EXPECT_EQ(second.error().text(), "no Velket found with UUID 000000000000000000000000");
    EXPECT_TRUE(emu::interface_claimed(0));
  }
  // The drop joined its threads and released the scanner.
  EXPECT_FALSE(emu::interface_claimed(0));
  // Opening once more shows that the drop left nothing behind that would block the next session.
  EXPECT_TRUE(open_velket_session(zero, true).ok());
}

TEST_F(Session, RefusalsOfTheIdentityAndTheLink) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    ScannerUuid asked;
    bool superspeed;
    std::string error;  // empty: opens
  };
  // The flag asks for a SuperSpeed link: at high speed the same scanner is refused with true and
  // opens with false. The identity cases run at the default speed, so only the identity decides
  // them.
  const std::vector<Case> cases{
      {"other identity", [] {}, valid, true, "no Velket found with UUID 0123ABCD4567EF017A309BAE"},
      {"valid identity", [] { emu::set_identity(valid.w0, valid.w1, valid.w2); }, valid, true, ""},
      {"wrong check word", [] { emu::set_identity(valid.w0, valid.w1, 1); }, ScannerUuid{valid.w0, valid.w1, 1}, true,
       "this scanner cannot be used: it runs software from before Velket 6.0.0, which this Ostrel does not support"},
      {"high speed", [] { emu::set_speed(usb::Speed::high); }, zero, true,
       "USB connection speed too low (480 Mbps); connect with a USB 3.0 (5 Gbps) cable and port"},
      {"high speed, software check", [] { emu::set_speed(usb::Speed::high); }, zero, false, ""},
      {"full speed", [] { emu::set_speed(usb::Speed::full); }, zero, true,
       "USB connection speed too low (12 Mbps); connect with a USB 3.0 (5 Gbps) cable and port"},
  };
  for (const Case& c : cases) {
    // Identity and speed set by one case would otherwise reach the next. The reset has to come
    // before set_up(), or it would wipe what the case arranges.
    emu::reset();
    emu::set_pace(emu::Pace::Fast);
    c.set_up();
    auto session = open_velket_session(c.asked, c.superspeed);
    if (c.error.empty()) {
      EXPECT_TRUE(session.ok()) << c.what;
    } else {
      ASSERT_FALSE(session.ok()) << c.what;
      EXPECT_EQ(session.error().text(), c.error) << c.what;
      EXPECT_FALSE(emu::interface_claimed(0)) << c.what;  // a failed open leaves nothing claimed
    }
  }
}

// The pass holds the device until the opening is seen waiting for it, so
// the opening meets a held device however slowly either thread runs; an
// opening that did not wait would find the interface claimed and fail.
TEST_F(Session, AnOpeningWaitsForAPassThatHoldsTheDevice) {
  // Bus 0, device 1 is where the emulated scanner sits, as its info line above shows; guard and
  // opening only meet if they name the same place.
  const BusPlace place{0, 1};
  // These flags pass between the two threads. The opening starts only after holding is set, so it
  // cannot get to the device first.
  std::atomic<bool> holding{false};
  std::atomic<bool> saw_the_opening_wait{false};
  std::atomic<bool> opening_returned{false};
  auto holder = spawn_named({"claim-holder"}, [&] {
    // The claim is declared after the guard and so is released before it: when the guard lets the
    // opening through, the interface is already free.
    const DeviceClaimGuard guard(place, 1s);
    const auto claimed = claim_usb_interface(open_emulated(), 0);
    holding = true;
    // Only against a hang; an opening that returns without waiting ends it too.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // The holder counts as one party itself, so two means that the opening has arrived and waits.
    while (device_claim_parties(place) < 2 && !opening_returned && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    // Read again while the guard is still held, because the loop may also have ended by the time
    // limit or by an opening that returned.
    saw_the_opening_wait = device_claim_parties(place) >= 2;
  });
  // Must come before the loop below, which would spin forever on holding if the thread had not
  // started.
  ASSERT_TRUE(holder.ok());
  while (!holding) std::this_thread::sleep_for(1ms);
  auto session = open_velket_session(zero, true);
  // Set before the join, so that a holder still looking for a second party stops at once instead
  // of running out its 60 seconds.
  opening_returned = true;
  holder->join();
  EXPECT_TRUE(saw_the_opening_wait) << "the opening never waited for the device";
  EXPECT_TRUE(session.ok());
}

TEST(SessionWithoutEmulation, ZeroIdentityIsNotFound) {
  // An empty optional removes the variable for this test. The zero identity belongs to the
  // emulated scanner, so with emulation off it must not match anything.
  const testing::ScopedEnv off("OSTREL_EMULATE_SCANNER", std::nullopt);
  const auto session = open_velket_session(zero, true);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().text(), "no Velket found with UUID 000000000000000000000000");
}

TEST(StreamInterface, FoundInTheActiveConfigurationOnly) {
  // Configuration 1: interface 0 with 0x81 only, interface 1 with 0x83 and 0x82.
  // Configuration 2: interface 0 with 0x83.
  const std::vector<uint8_t> d{
      18, 1, 0x20, 3, 0, 0, 0, 9, 0xB4, 0x34, 0xC3, 0, 0, 1, 0, 0, 0, 2,                //
      9, 2, 48, 0, 2, 1, 0, 0x80, 100, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81, 2, 0, 4, 0,  //
      9, 4, 1, 0, 2, 0xFF, 0, 0, 0, 7, 5, 0x83, 2, 0, 4, 0, 7, 5, 0x82, 2, 0, 4, 0,       //
      9, 2, 25, 0, 1, 2, 0, 0x80, 100, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x83, 2, 0, 4, 0};
  // Both configurations lie in one buffer: the first spans 9 + 16 + 23 = 48 bytes and the second
  // follows with 9 + 16 = 25. The argument is the configuration's own value, not a position
  // counted from 0.
  const auto one = find_stream_interface(d, 1);
  ASSERT_TRUE(one.has_value());
  // Interface 0 comes first but has only endpoint 0x81; endpoint 0x83 is what picks the interface.
  EXPECT_EQ(one->number, 1);
  EXPECT_TRUE(one->has_log_endpoint);
  const auto two = find_stream_interface(d, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->number, 0);
  // Endpoint 0x82 is optional: without it the interface is still found, only marked as having no
  // log.
  EXPECT_FALSE(two->has_log_endpoint);
  // A configuration value that does not occur gives no result and does not fall back to another
  // configuration.
  EXPECT_FALSE(find_stream_interface(d, 3).has_value());
}

}  // namespace
}  // namespace ostrel::scanners
