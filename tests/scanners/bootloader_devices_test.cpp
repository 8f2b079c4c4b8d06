// Finding devices that wait in the FX3 boot-loader: only 0x04B4:0x00F3
// counts, and the emulated scanner counts once it has fallen into it.
#include "scanners/bootloader_devices.h"

#include "emulated_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::scanners {
namespace {

namespace emu = usb::emu;

// Checks the count in two ways: over hand-made device lists, where the vendor and product numbers
// are all that is filled in, and through real enumeration with the emulated scanner brought into
// its boot-loader.
usb::DeviceInfo device(uint16_t vendor, uint16_t product) {
  usb::DeviceInfo info;
  info.vendor_id = vendor;
  info.product_id = product;
  return info;
}

TEST(BootloaderDevices, OnlyTheControllersOwnBootLoaderCounts) {
  struct Case {
    const char* name;
    std::vector<usb::DeviceInfo> devices;
    size_t count;
  } cases[] = {
      {"none", {}, 0},
      {"a scanner running its software", {device(0x34B4, 0x0135)}, 0},
      {"the flash programmer", {device(0x04B4, 0x4720)}, 0},
      {"another vendor's 0x00F3", {device(0x1234, 0x00F3)}, 0},
      {"one in the boot-loader", {device(0x04B4, 0x00F3), device(0x8087, 0x0024)}, 1},
      {"two in the boot-loader", {device(0x04B4, 0x00F3), device(0x04B4, 0x00F3)}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(count_bootloader_devices(c.devices), c.count) << c.name;
}

class AttachedBootloaderDevices : public testing::EmulatedScannerTest {};

TEST_F(AttachedBootloaderDevices, TheEmulatedScannerCountsOnceInItsBootLoader) {
  // The machine running the test may have such devices of its own, so the later counts are
  // compared with this one and not with 0 and 1.
  auto before = bootloader_devices_attached();
  ASSERT_TRUE(before.ok()) << usb::usb_error_text(before.error());
  // With its flash empty the scanner finds no software to start at the next power-on, so it takes
  // the unplug and replug to bring it into the boot-loader.
  emu::set_flash({});
  emu::unplug();
  emu::replug();
  ASSERT_EQ(emu::boot_state(), emu::BootState::fx3_bootloader);
  auto during = bootloader_devices_attached();
  ASSERT_TRUE(during.ok());
  EXPECT_EQ(*during, *before + 1);
  emu::unplug();
  auto gone = bootloader_devices_attached();
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, *before);
}

}  // namespace
}  // namespace ostrel::scanners
