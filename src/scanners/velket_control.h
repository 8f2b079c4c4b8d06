// Claiming the scanner's interface and the vendor control requests of its
// command set, each a blocking transfer on the calling thread.
//
// OUT requests go as bmRequestType 0x40 with wValue 1 and the caller's wIndex;
// IN reads as 0xC0 with wValue 0 and wIndex 0. Multi-byte values are
// little-endian. Each transfer is bounded by its own time-out and by the
// deadline in force on the run time (usb_runtime.h).
#pragma once

#include "scanners/le_bytes.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::scanners {

inline constexpr std::chrono::milliseconds control_timeout{2000};
inline constexpr std::chrono::milliseconds stream_control_timeout{5000};

// Claims interface `number`. A device without an active configuration is
// first given the configuration its first configuration descriptor names.
// Blocks; fails with Usb.
Result<usb::Interface, VelketError> claim_usb_interface(const usb::DeviceHandle& device, uint8_t number);

// The bConfigurationValue of the configuration descriptor that follows the
// 18-byte device descriptor in `descriptors`; none when there is none.
std::optional<uint8_t> first_configuration_value(std::span<const uint8_t> descriptors);

// One control transfer of any setup within the run time's deadline: Transfer
// when it fails, Timeout when the deadline ended it. The IN form returns the
// bytes received, however many.
Result<void, VelketError> control_out_within(UsbRuntime& rt, const usb::Interface& iface,
                                             const usb::ControlSetup& setup, std::span<const uint8_t> data,
                                             std::chrono::milliseconds timeout);
Result<std::vector<uint8_t>, VelketError> control_in_within(UsbRuntime& rt, const usb::Interface& iface,
                                                            const usb::ControlSetup& setup,
                                                            std::chrono::milliseconds timeout);

// Control OUT: bRequest `request`, wValue 1, wIndex `index`, `data` as the
// data stage. Fails with Transfer (or Timeout at the deadline).
Result<void, VelketError> vendor_out(UsbRuntime& rt, const usb::Interface& iface, uint8_t request, uint16_t index,
                                     std::span<const uint8_t> data, std::chrono::milliseconds timeout);
// vendor_out with the 2 s time-out of every command but stream control.
Result<void, VelketError> vendor_out_2s(UsbRuntime& rt, const usb::Interface& iface, uint8_t request,
                                        uint16_t index, std::span<const uint8_t> data);

// Control IN of exactly `length` bytes: bRequest `request`, wValue 0, wIndex 0.
// Another length fails with Other "expected {length} bytes from device".
Result<std::vector<uint8_t>, VelketError> vendor_in(UsbRuntime& rt, const usb::Interface& iface, uint8_t request,
                                                    uint16_t length, std::chrono::milliseconds timeout);
// 8-byte and 12-byte reads (requests 0x07 and 0x06) with the 2 s time-out,
// as little-endian words.
Result<std::array<uint32_t, 2>, VelketError> vendor_in_8(UsbRuntime& rt, const usb::Interface& iface,
                                                          uint8_t request);
Result<std::array<uint32_t, 3>, VelketError> vendor_in_12(UsbRuntime& rt, const usb::Interface& iface,
                                                           uint8_t request);

// A reply of exactly N little-endian words; any other length fails with
// Other "expected {4·N} bytes from device".
template <size_t N>
Result<std::array<uint32_t, N>, VelketError> decode_reply_words(std::span<const uint8_t> reply) {
  if (reply.size() != 4 * N) return fail(VelketError::Other{fmt::format("expected {} bytes from device", 4 * N)});
  std::array<uint32_t, N> words{};
  for (size_t i = 0; i < N; ++i) words[i] = le_u32(reply, 4 * i);
  return words;
}

}  // namespace ostrel::scanners
