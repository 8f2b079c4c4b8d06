// A test that works with the emulated scanner's claimed interface on a run
// time of its own, as the driver's blocking calls do.
#pragma once

#include "emulated_fixture.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_control.h"

#include <string>
#include <vector>

namespace ostrel::testing {

class ClaimedScannerTest : public EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    device = open_emulated();
    auto claimed = scanners::claim_usb_interface(device, 0);
    ASSERT_TRUE(claimed.ok());
    iface = *claimed;
    auto built = scanners::build_usb_runtime();
    ASSERT_TRUE(built.ok());
    rt.emplace(std::move(built).value());
    usb::emu::clear_requests();
  }

  // The file-system requests sent since the last clear, as "OUT 0x18" or
  // "IN 0x81/4096" (operation, and the length asked for an IN).
  static std::vector<std::string> fs_requests() {
    std::vector<std::string> out;
    for (const auto& r : usb::emu::requests()) {
      if (r.setup.request != 0x19) continue;
      if (r.setup.request_type == 0x40) {
        out.push_back(fmt::format("OUT 0x{:02X}", r.setup.value));
      } else if (r.setup.value != 0x80) {
        out.push_back(fmt::format("IN 0x{:02X}/{}", r.setup.value, r.setup.length));
      }
    }
    return out;
  }

  usb::DeviceHandle device;
  usb::Interface iface;
  std::optional<scanners::UsbRuntime> rt;
};

}  // namespace ostrel::testing
