/*
 * Checks the USB layer against the emulated scanner: the environment switches, enumeration,
 * descriptors, interface claims, configurations and buffers. The fixture's tests go the way a
 * caller does, from a found device to an open handle to a claimed interface, and then change the
 * emulated bus underneath to see which of these stop working. Errors are compared as full texts,
 * so a changed wording fails here as well as a changed errno. The address checks need the emulator
 * to start a test with its device at address 1, since a replug moves it to 2.
 */
#include "emulated_fixture.h"
#include "scanners/velket_control.h"

#include <gtest/gtest.h>

namespace ostrel::scanners {
namespace {

using testing::EmulatedScannerTest;
namespace emu = usb::emu;

TEST(UsbSwitches, EmulationOnlyForExactlyOne) {
  // The match is on the whole text: "01" and "1 " would both parse as the number one, and still
  // leave emulation off. An empty value counts the same as an unset one.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true}, {std::nullopt, false}, {"", false}, {"true", false}, {"01", false}, {"1 ", false}, {"0", false},
  };
  // The placeholder tells an unset variable from an empty one in a failure message.
  for (const auto& [value, on] : cases) EXPECT_EQ(usb::emulated_scanner_switch_from(value), on) << value.value_or("<unset>");
}

TEST(UsbSwitches, RawIoOffWhenNusbNoRawIoIsSet) {
  // This switch is looser than the one for emulation: "yes" sets it as well as "1", while an empty
  // value and "0" count as not set.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true}, {"yes", true}, {std::nullopt, false}, {"", false}, {"0", false},
  };
  for (const auto& [value, off] : cases) EXPECT_EQ(usb::raw_io_disabled_from(value), off) << value.value_or("<unset>");
}

TEST_F(EmulatedScannerTest, SwitchIsReadAtEveryEnumeration) {
  auto device = find_emulated();
  ASSERT_TRUE(device);
  const usb::DeviceInfo& info = device->info();
  EXPECT_EQ(info.vendor_id, 0x34B4);
  EXPECT_EQ(info.product_id, 0x00C3);
  EXPECT_EQ(info.bus, 0);
  EXPECT_EQ(info.address, 1);
  EXPECT_EQ(info.speed, usb::Speed::super);
  EXPECT_EQ(usb::speed_name(info.speed), "Super");

  auto handle = device->open();
  ASSERT_TRUE(handle.ok());
  // Claimed while the device is still present and kept until the end of the test, so the failures
  // further down come from the device leaving and not from a claim that never worked.
  auto iface = claim_usb_interface(*handle, 0);
  ASSERT_TRUE(iface.ok());

  // Any value but exactly "1" takes the device off the bus at the next enumeration.
  ::setenv("OSTREL_EMULATE_SCANNER", "true", 1);
  auto without = usb::list_devices();  // no USB bus here: libusb finds nothing, and that is no error
  ASSERT_TRUE(without.ok()) << usb::usb_error_text(without.error());
  for (const auto& d : *without) EXPECT_NE(d.info().sysfs_path, "emulated");
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  // No unplug was called: the enumeration just above read the switch and took the device away, so
  // a transfer on the interface claimed earlier ends as a disconnect.
  auto lost = vendor_in_8(*rt, *iface, 0x07);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(fmt::format("{}", lost.error()), "transfer error: device disconnected");

  // Back on, it is plugged in again at the next address; the old handle stays dead.
  ::setenv("OSTREL_EMULATE_SCANNER", "1", 1);
  auto again = find_emulated();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info().address, 2);
  // The device is back, but this handle was opened at address 1. A claim reports the loss as a USB
  // error with errno 19, where the transfer above reported a transfer error.
  auto stale = claim_usb_interface(*handle, 0);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(fmt::format("{}", stale.error()), "USB error: device disconnected (errno 19)");
}

TEST_F(EmulatedScannerTest, ReportsTheSpeedItIsSetTo) {
  // The speed is set before the enumeration, because the check reads the DeviceInfo that the
  // enumeration hands out.
  emu::set_speed(usb::Speed::high);
  auto device = find_emulated();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->info().speed, usb::Speed::high);
  EXPECT_EQ(usb::speed_name(usb::Speed::full), "Full");
  EXPECT_EQ(usb::speed_name(usb::Speed::unknown), "unknown speed");
}

TEST_F(EmulatedScannerTest, DescriptorsNameTheStreamAndLogEndpoints) {
  auto handle = open_emulated();
  auto bytes = handle.descriptors();
  ASSERT_TRUE(bytes.ok());
  const std::vector<uint8_t>& d = *bytes;
  // The 18 bytes are the device descriptor. The 44 are the configuration's 9, the interface's 9
  // and, for each of the two endpoints, 7 plus a companion of 6: 9 + 9 + 2 * 13 = 44.
  ASSERT_EQ(d.size(), 18u + 44u);
  // Device: USB 3.2, vendor class, 0x34B4:0x00C3, one configuration.
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  // Two-byte fields come low byte first, so 0x20 followed by 0x03 reads as 0x0320. The shift binds
  // tighter than the or, which is why no parentheses are needed.
  EXPECT_EQ(d[2] | d[3] << 8, 0x0320);
  EXPECT_EQ(d[4], 0xFF);
  // At SuperSpeed this byte is an exponent: 9 means packets of 2^9 = 512 bytes on endpoint zero.
  EXPECT_EQ(d[7], 9);
  EXPECT_EQ(d[8] | d[9] << 8, 0x34B4);
  EXPECT_EQ(d[10] | d[11] << 8, 0x00C3);
  EXPECT_EQ(d[17], 1);
  EXPECT_EQ(first_configuration_value(d), 1);

  // Walk the configuration: (bDescriptorType, the byte after it) of each
  // descriptor — the configuration with wTotalLength 44, interface 0, then
  // the two bulk IN endpoints, each followed by its SuperSpeed companion
  // with bMaxBurst 15.
  std::vector<std::pair<int, int>> seen;
  // A descriptor's first byte is its own length, so adding it leads to the next one. The walk
  // starts at 18, just past the device descriptor.
  for (size_t at = 18; at < d.size(); at += d[at]) {
    // A length of 0 would keep the loop on the same descriptor for ever, and a length of 1 would
    // leave no room for the type byte, so the test stops here on either.
    ASSERT_GE(d[at], 2);
    seen.emplace_back(d[at + 1], d[at + 2]);
    if (d[at + 1] == 4) {
      EXPECT_EQ(d[at + 4], 2);  // bNumEndpoints
    }
    if (d[at + 1] == 5) {
      EXPECT_EQ(d[at + 3], 0x02);                   // bulk
      EXPECT_EQ(d[at + 4] | d[at + 5] << 8, 1024);  // wMaxPacketSize
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 44}, {4, 0}, {5, 0x83}, {0x30, 15}, {5, 0x82}, {0x30, 15}}));
}

TEST(ConfigurationValue, NeedsAConfigurationDescriptorAfterTheDevice) {
  // Just the 18 bytes of a device descriptor: with nothing after them there is no value to return.
  std::vector<uint8_t> bytes(18, 0);
  EXPECT_EQ(first_configuration_value(bytes), std::nullopt);
  // The value sits at offset 5 of the configuration descriptor, here the 3, which is byte 23 of
  // the whole.
  bytes.insert(bytes.end(), {9, 2, 32, 0, 1, 3, 0, 0x80, 50});
  EXPECT_EQ(first_configuration_value(bytes), 3);
  bytes[19] = 4;  // an interface where the configuration should be
  EXPECT_EQ(first_configuration_value(bytes), std::nullopt);
}

TEST_F(EmulatedScannerTest, ClaimsAreExclusiveUntilReleased) {
  auto first = open_emulated();
  auto second = open_emulated();
  {
    // The claim lives as long as the last copy of the interface, so the closing brace, which
    // destroys both held and copy, is what releases it.
    auto held = claim_usb_interface(first, 0);
    ASSERT_TRUE(held.ok());
    auto copy = *held;  // copies share the one claim
    EXPECT_TRUE(emu::interface_claimed(0));

    auto busy = claim_usb_interface(second, 0);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(fmt::format("{}", busy.error()), "USB error: device is busy (errno 16)");
    EXPECT_TRUE(busy.error().get_if<VelketError::Usb>());
  }
  EXPECT_FALSE(emu::interface_claimed(0));
  EXPECT_TRUE(claim_usb_interface(second, 0).ok());

  // A missing interface has an error of its own, distinct from the busy one, so a caller can tell
  // the two apart.
  auto missing = claim_usb_interface(first, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(fmt::format("{}", missing.error()), "USB error: interface not found (errno 2)");
}

TEST_F(EmulatedScannerTest, UnconfiguredDeviceIsGivenItsFirstConfiguration) {
  emu::set_unconfigured(true);
  auto handle = open_emulated();
  auto active = handle.active_configuration();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(*active, std::nullopt);

  // The claim itself selects the configuration: nothing was active before it, and afterwards the
  // active one is 1, the first value in the descriptors.
  auto iface = claim_usb_interface(handle, 0);
  ASSERT_TRUE(iface.ok()) << fmt::format("{}", iface.error());
  active = handle.active_configuration();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(*active, 1);

  // Selecting another configuration, or any while an interface is claimed, fails with the layer's texts.
  auto claimed = handle.set_configuration(1);
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(usb::usb_error_text(claimed.error()), "device is busy (errno 16)");
  *iface = usb::Interface();
  // Assigning an empty interface gave up the claim. Without that, this call would fail as busy and
  // never show the error for an unknown configuration.
  auto unknown = handle.set_configuration(7);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(usb::usb_error_text(unknown.error()), "configuration not found (errno 22)");
}

TEST_F(EmulatedScannerTest, UnplugDisconnectsAndReplugMovesTheAddress) {
  auto handle = open_emulated();
  auto iface = claim_usb_interface(handle, 0);
  ASSERT_TRUE(iface.ok());
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  ASSERT_TRUE(vendor_in_8(*rt, *iface, 0x07).ok());

  emu::unplug();
  EXPECT_FALSE(find_emulated());
  auto gone = vendor_in_12(*rt, *iface, 0x06);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(fmt::format("{}", gone.error()), "transfer error: device disconnected");
  // The unplug ends the claim although iface still exists, so the claim in the emulator does not
  // depend on the host letting go.
  EXPECT_FALSE(emu::interface_claimed(0));

  emu::replug();
  auto back = find_emulated();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->info().address, 2);
  EXPECT_EQ(emu::address(), 2);
  EXPECT_TRUE(claim_usb_interface(back->open().value(), 0).ok());
}

TEST_F(EmulatedScannerTest, EmulatedTransfersUseOrdinaryBuffers) {
  // The handle is a temporary that is gone after this line, so the interface has to work without
  // its caller keeping the handle.
  auto iface = claim_usb_interface(open_emulated(), 0);
  ASSERT_TRUE(iface.ok());
  usb::TransferBuffer buffer = iface->allocate_buffer(65536);
  ASSERT_EQ(buffer.bytes().size(), 65536u);
  EXPECT_FALSE(buffer.zero_copy());
  buffer.bytes()[65535] = 7;  // the whole buffer is ours to write
  usb::TransferBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.bytes()[65535], 7);
  // Reading the moved-from buffer is deliberate: a move must leave it empty, so that two buffers
  // never refer to the same bytes.
  EXPECT_TRUE(buffer.bytes().empty());
}

}  // namespace
}  // namespace ostrel::scanners
