// The scanner's sensing block (request 0x17, 44 bytes): backlight and ballast
// temperatures, the USB-C line voltages and multiplexer, and whether the
// scanner holds its LEDs off.
#pragma once

#include "scanners/velket_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::scanners {

class VelketSession;

inline constexpr uint16_t sensing_block_bytes = 44;

struct ScannerSensing {
  std::optional<float> backlight_c;  // °C; none when the scanner has no reading
  std::optional<float> ballast_c;    // °C
  float cc1_v = 0.0f;
  float cc2_v = 0.0f;
  bool aux_flag = false;
  bool ntc_open = false;             // the backlight's temperature sensor is not connected
  bool leds_blocked = false;         // the scanner blocks the LED pulses
  uint8_t mux_sel = 0;
};

// Decodes bytes 32 to 42 of a 44-byte reply; Other "expected 44 bytes from
// device" for any other length.
Result<ScannerSensing, VelketError> decode_sensing_block(std::span<const uint8_t> reply);

// Reads the block within 2 s. Refused with Other "the scanner's sensing
// cannot be read while it streams" while a capture request is pending; then
// nothing is sent. Blocks; the caller holds the session.
Result<ScannerSensing, VelketError> read_scanner_sensing_blocking(VelketSession& session);

// Why the LEDs are not firing, or none while they are not blocked.
std::optional<std::string> led_hold_reason(const ScannerSensing& sensing);

}  // namespace ostrel::scanners
