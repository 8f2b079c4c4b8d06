/*
 * Turns scanner operations into vendor control requests and runs them on the calling thread. The
 * `_async` functions pick the request and decode its reply but set no deadline; the session forms
 * wrap them in `run_with_deadline` with the session's run time and interface. Deadlines do not
 * nest, so code already running under one has to call the `_async` form. Pulse checks and
 * conversions to wire form happen before the deadline starts, and the halt, feed and move
 * operations all go through `send_i32`.
 */
#include "scanners/velket_commands.h"

#include "base/num.h"
#include "scanners/le_bytes.h"
#include "scanners/velket_control.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>

#include <cmath>

namespace ostrel::scanners {

std::string pulses_text(const LedPulses& p) { return fmt::format("[{}, {}, {}, {}]", p[0], p[1], p[2], p[3]); }

// Shifting out the bytes makes the result independent of the host's byte order. A pulse of 1000
// (0x3E8) becomes E8 03 00 00, and pulse i starts at byte 4 * i.
std::array<uint8_t, 16> pulses_wire(const LedPulses& pulses) {
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 4; ++i) {
    for (size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(pulses[i] >> (8 * b));
  }
  return out;
}

// Both ends of the range pass: 0 and exactly 1,000,000 are accepted, 1,000,001 is not.
Result<void, VelketError> check_led_pulses(const LedPulses& pulses) {
  for (uint32_t p : pulses) {
    if (p > max_pulse_us) {
      return fail(VelketError::Other{
          fmt::format("a pulse of {} us is longer than the scanner fires ({} us)", p, max_pulse_us)});
    }
  }
  return {};
}

int32_t transport_wire_value(float units) {
  // The product is formed in single precision, as the scanner's units are
  // defined: 0.0000025 units sends 3 where double precision would send 2.
  // std::round takes halves away from zero.
  const float millionths = units * 1'000'000.0f;
  // The cast saturates because the product can leave the 32-bit range: 2500 units make
  // 2,500,000,000, which is sent as 2,147,483,647.
  return sat_cast<int32_t>(std::round(millionths));
}

Result<void, VelketError> velket_stream_control_async(UsbRuntime& rt, const usb::Interface& iface, uint16_t code) {
  return vendor_out(rt, iface, request_stream_control, code, {}, stream_control_timeout);
}

Result<void, VelketError> velket_send_command_async(UsbRuntime& rt, const usb::Interface& iface, uint8_t request,
                                                    uint16_t index, std::span<const uint8_t> payload) {
  return vendor_out_2s(rt, iface, request, index, payload);
}

Result<LedPulses, VelketError> read_led_pulses_async(UsbRuntime& rt, const usb::Interface& iface) {
  const auto reply = OSTREL_TRY(vendor_in(rt, iface, request_led_pulses, 16, control_timeout));
  return decode_reply_words<4>(reply);
}

Result<uint32_t, VelketError> read_frame_period_async(UsbRuntime& rt, const usb::Interface& iface) {
  const auto reply = OSTREL_TRY(vendor_in(rt, iface, request_frame_period, 4, control_timeout));
  // The single word is taken out of its array here; a reply that is not 4 bytes long has already
  // returned an error.
  return OSTREL_TRY(decode_reply_words<1>(reply))[0];
}

Result<uint32_t, VelketError> read_software_version_async(UsbRuntime& rt, const usb::Interface& iface) {
  return OSTREL_TRY(vendor_in_8(rt, iface, request_software_version))[1];
}

Result<void, VelketError> velket_stream_control(VelketSession& s, uint16_t code) {
  return run_with_deadline(s.runtime, stream_control_deadline,
                           [&] { return velket_stream_control_async(s.runtime, s.interface, code); });
}

Result<void, VelketError> velket_send_command(VelketSession& s, uint8_t request, uint16_t index,
                                              std::span<const uint8_t> payload) {
  return run_with_deadline(s.runtime, command_deadline,
                           [&] { return velket_send_command_async(s.runtime, s.interface, request, index, payload); });
}

Result<void, VelketError> velket_set_led_pulses(VelketSession& s, const LedPulses& pulses) {
  // Has to come before the send: a pulse that is too long returns from here, leaving the scanner's
  // present pulses as they are.
  OSTREL_TRY(check_led_pulses(pulses));
  const auto wire = pulses_wire(pulses);
  return velket_send_command(s, request_led_pulses, 0, wire);
}

Result<LedPulses, VelketError> read_led_pulses_blocking(VelketSession& s) {
  return run_with_deadline(s.runtime, command_deadline, [&] { return read_led_pulses_async(s.runtime, s.interface); });
}

Result<uint32_t, VelketError> read_frame_period_blocking(VelketSession& s) {
  return run_with_deadline(s.runtime, command_deadline,
                           [&] { return read_frame_period_async(s.runtime, s.interface); });
}

Result<uint32_t, VelketError> read_software_version_blocking(VelketSession& s) {
  return run_with_deadline(s.runtime, command_deadline,
                           [&] { return read_software_version_async(s.runtime, s.interface); });
}

namespace {

Result<void, VelketError> send_i32(VelketSession& s, uint8_t request, int32_t value) {
  std::vector<uint8_t> payload;
  // The conversion to unsigned keeps the two's complement bits, so the sign survives: -0.5 units
  // arrive here as -500000 and go out as E0 5E F8 FF.
  append_le_u32(payload, static_cast<uint32_t>(value));
  return velket_send_command(s, request, 0, payload);
}

}  // namespace

Result<void, VelketError> velket_halt_transport(VelketSession& s) { return send_i32(s, request_halt, 0); }

// Sends the same request and payload as `velket_feed_film` with 0; `velket_halt_transport` uses a
// request of its own.
Result<void, VelketError> velket_stop_feed(VelketSession& s) { return send_i32(s, request_feed, 0); }

Result<void, VelketError> velket_move_film(VelketSession& s, float units) {
  return send_i32(s, request_move, transport_wire_value(units));
}

Result<void, VelketError> velket_feed_film(VelketSession& s, float units_per_s) {
  return send_i32(s, request_feed, transport_wire_value(units_per_s));
}

}  // namespace ostrel::scanners
