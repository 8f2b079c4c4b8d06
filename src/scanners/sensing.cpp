/*
 * Fetches the sensing block with one control request under a deadline, decodes it from fixed
 * offsets into plain values, and turns those values into a sentence about why the LEDs are held.
 * Decoding and the sentence need no device, so they work on any block or struct handed to them.
 */
#include "scanners/sensing.h"

#include "scanners/velket_commands.h"
#include "scanners/velket_control.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::scanners {
namespace {

// Tested on the raw word before the sign is applied; otherwise it would come out as −3276.8 °C.
constexpr uint16_t no_reading = 0x8000;

uint16_t le_u16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Tenths of a degree, signed; none for the scanner's "no reading".
std::optional<float> temperature(std::span<const uint8_t> b, size_t at) {
  const uint16_t raw = le_u16(b, at);
  if (raw == no_reading) return std::nullopt;
  // The cast to a signed word comes before the division: 0xFFF6 is −10 and gives −1.0 °C, where
  // the unsigned value would give 6552.6.
  return static_cast<float>(static_cast<int16_t>(raw)) / 10.0f;
}

}  // namespace

Result<ScannerSensing, VelketError> decode_sensing_block(std::span<const uint8_t> b) {
  // This check is what makes the unchecked offsets below valid; the highest one read is 42.
  if (b.size() != sensing_block_bytes) {
    return fail(VelketError::Other{fmt::format("expected {} bytes from device", sensing_block_bytes)});
  }
  ScannerSensing s;
  s.backlight_c = temperature(b, 32);
  s.ballast_c = temperature(b, 34);
  // The words count thousandths of a volt: 1650 becomes 1.65.
  s.cc1_v = static_cast<float>(le_u16(b, 36)) / 1000.0f;
  s.cc2_v = static_cast<float>(le_u16(b, 38)) / 1000.0f;
  s.mux_sel = b[40];
  s.ntc_open = (b[41] & 0x01) != 0;
  s.leds_blocked = (b[41] & 0x02) != 0;
  s.aux_flag = b[42] != 0;
  return s;
}

Result<ScannerSensing, VelketError> read_scanner_sensing_blocking(VelketSession& session) {
  if (session.stream->request_started_ms.load() != 0) {
    return fail(VelketError::Other{"the scanner's sensing cannot be read while it streams"});
  }
  return run_with_deadline(session.runtime, command_deadline, [&]() -> Result<ScannerSensing, VelketError> {
    const auto reply =
        OSTREL_TRY(vendor_in(session.runtime, session.interface, request_sensing, sensing_block_bytes, control_timeout));
    return decode_sensing_block(reply);
  });
}

std::optional<std::string> led_hold_reason(const ScannerSensing& s) {
  if (!s.leds_blocked) return std::nullopt;
  // Comes before the temperatures, so a disconnected sensor is named as the reason whatever the
  // readings say.
  if (s.ntc_open) return "the backlight's temperature sensor is not connected";
  std::optional<float> hottest;
  for (const auto& t : {s.backlight_c, s.ballast_c}) {
    // Either reading may be absent; the first one present is taken as it is, and a later one
    // replaces it only when higher.
    if (t && (!hottest || *t > *hottest)) hottest = t;
  }
  // Without a reading there is no number to give; the sentence stays whole.
  if (!hottest) return "the backlight is too hot; it fires again below 80 °C";
  return fmt::format("the backlight is too hot ({} °C); it fires again below 80 °C", std::lround(*hottest));
}

}  // namespace ostrel::scanners
