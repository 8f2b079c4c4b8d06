// The devices waiting in the FX3 boot-loader: a scanner whose software
// update was interrupted comes back as one, a bare USB controller that no
// scanner listing can see.
#pragma once

#include "base/result.h"
#include "scanners/usb/usb.h"

#include <cstddef>
#include <vector>

namespace ostrel::scanners {

// The USB controller's own boot-loader (0x04B4:0x00F3), whatever made it.
bool is_bootloader_device(const usb::DeviceInfo& info);

// How many devices wait in the boot-loader among `devices`.
size_t count_bootloader_devices(const std::vector<usb::DeviceInfo>& devices);

// Lists the USB bus and counts its boot-loader devices; fails when the
// listing fails.
Result<size_t, usb::UsbError> bootloader_devices_attached();

}  // namespace ostrel::scanners
