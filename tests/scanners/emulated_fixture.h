// A test that talks to the emulated Velket 135: the switch on, the device at
// power-on state and fast pace.
#pragma once

#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/usb.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace ostrel::testing {

class EmulatedScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("OSTREL_EMULATE_SCANNER", "1");
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
  }

  // The emulated device as enumeration lists it now, if it does.
  static std::optional<usb::Device> find_emulated() {
    auto devices = usb::list_devices();
    if (!devices.ok()) return std::nullopt;
    for (auto& d : *devices) {
      if (d.info().sysfs_path == "emulated") return d;
    }
    return std::nullopt;
  }

  static usb::DeviceHandle open_emulated() {
    auto device = find_emulated();
    if (!device) throw std::runtime_error("the emulated scanner is not listed");
    auto handle = device->open();
    if (!handle.ok()) throw std::runtime_error(usb::usb_error_text(handle.error()));
    return *handle;
  }

 private:
  ScopedEnv env_;
};

}  // namespace ostrel::testing
