// Inside the USB layer only: the devices that libusb finds.
#pragma once

#include "scanners/usb/usb.h"

#include <vector>

namespace ostrel::usb {

// The devices on the bus, in libusb's order. Where the bus cannot be used at
// all (no usbfs, as in a container) the list is empty, with one WARN line per
// process; only a failing enumeration of a usable bus is an error.
Result<std::vector<Device>, UsbError> list_libusb_devices();

}  // namespace ostrel::usb
