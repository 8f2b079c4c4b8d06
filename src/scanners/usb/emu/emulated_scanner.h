// Inside the USB layer only: the scanner the emulated Velket 135 models, apart
// from its USB face. It answers the vendor requests of the command set; the
// USB face (emulated_usb.cpp) delivers them, applies latency and holds, and
// turns a refusal into a stall.
//
// Every member is guarded by the device mutex (emulator.h).
#pragma once

#include "scanners/usb/usb.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::usb::emu {

class EmulatedScanner {
 public:
  // Power-on state with this identity and software version.
  void power_on(const std::array<uint32_t, 3>& identity, uint32_t software_version);

  // The reply to one vendor request (empty for an accepted OUT), or none when
  // the scanner refuses it, which the USB face reports as a stall.
  std::optional<std::vector<uint8_t>> answer(const ControlSetup& setup, std::span<const uint8_t> data);

  std::array<uint32_t, 3> identity{0, 0, 0};  // request 0x06
  uint32_t software_version = 0;              // second word of request 0x07
};

}  // namespace ostrel::usb::emu
