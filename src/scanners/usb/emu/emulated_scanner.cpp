// The emulated scanner's answers to the command set. It checks exactly the
// fields the scanner's command set fixes and refuses anything else, as a real
// device would; a refusal is what catches a host that sends a malformed
// request. Requests it does not know are refused too.

#include "scanners/usb/emu/emulated_scanner.h"

namespace ostrel::usb::emu {
namespace {

constexpr uint8_t vendor_in_type = 0xC0;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void EmulatedScanner::power_on(const std::array<uint32_t, 3>& id, uint32_t version) {
  identity = id;
  software_version = version;
}

std::optional<std::vector<uint8_t>> EmulatedScanner::answer(const ControlSetup& s, std::span<const uint8_t> data) {
  (void)data;
  const bool plain_in = s.request_type == vendor_in_type && s.value == 0 && s.index == 0;
  std::vector<uint8_t> reply;
  if (plain_in && s.request == 0x06 && s.length == 12) {
    for (uint32_t w : identity) put_u32(reply, w);
    return reply;
  }
  if (plain_in && s.request == 0x07 && s.length == 8) {
    put_u32(reply, 0);
    put_u32(reply, software_version);
    return reply;
  }
  return std::nullopt;
}

}  // namespace ostrel::usb::emu
