// Inside the USB layer only: the emulated Velket 135 as an enumerated device.
#pragma once

#include "scanners/usb/usb.h"

#include <optional>

namespace ostrel::usb::emu {

// Called at every enumeration with the state of OSTREL_EMULATE_SCANNER. While
// the switch is on and the test API has not unplugged it, the device is
// listed; a switch turned off makes it behave as unplugged, and turning it on
// again plugs it back in at the next address.
std::optional<Device> enumerate_emulated_scanner(bool switch_on);

}  // namespace ostrel::usb::emu
