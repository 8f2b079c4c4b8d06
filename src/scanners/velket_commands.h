// The scanner's command set on an open session: LED pulses, frame period,
// transport moves, feed and halt, stream control, and the reads of the
// pulses, the frame period and the software version.
//
// Every operation blocks the calling thread for one control request on the
// session's run time, under a deadline (2 s; 5 s for stream control), and
// returns success, the value read or a VelketError. The caller holds the
// session for itself meanwhile (a session of its own, or the shared
// session's lock).
#pragma once

#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace ostrel::scanners {

class VelketSession;

inline constexpr uint32_t max_pulse_us = 1'000'000;
inline constexpr std::chrono::seconds command_deadline{2};
inline constexpr std::chrono::seconds stream_control_deadline{5};

// Requests of the command set.
inline constexpr uint8_t request_stream_control = 0x00;
inline constexpr uint8_t request_led_pulses = 0x02;
inline constexpr uint8_t request_live_start = 0x03;
inline constexpr uint8_t request_frame_period = 0x04;
inline constexpr uint8_t request_identity = 0x06;
inline constexpr uint8_t request_software_version = 0x07;
inline constexpr uint8_t request_feed = 0x09;
inline constexpr uint8_t request_move = 0x10;
inline constexpr uint8_t request_halt = 0x11;
inline constexpr uint8_t request_sensing = 0x17;

// Pulse lengths in µs, in the order red, green, blue, infrared.
using LedPulses = std::array<uint32_t, 4>;

// "[1000, 2000, 3000, 500]".
std::string pulses_text(const LedPulses& pulses);
// The 16-byte wire form: the four values little-endian in order.
std::array<uint8_t, 16> pulses_wire(const LedPulses& pulses);
// None when every pulse is at most 1,000,000 µs; otherwise Other "a pulse of
// {} us is longer than the scanner fires (1000000 us)" for the first one.
Result<void, VelketError> check_led_pulses(const LedPulses& pulses);

// Transport units (or units per second) to the signed wire value in
// millionths: the product formed in single precision, rounded half away from
// zero, saturated to 32 bits, NaN giving 0.
int32_t transport_wire_value(float units);

// ---- requests on a run time and interface (under the caller's deadline) ----

Result<void, VelketError> velket_stream_control_async(UsbRuntime& rt, const usb::Interface& iface, uint16_t code);
Result<void, VelketError> velket_send_command_async(UsbRuntime& rt, const usb::Interface& iface, uint8_t request,
                                                    uint16_t index, std::span<const uint8_t> payload);
Result<LedPulses, VelketError> read_led_pulses_async(UsbRuntime& rt, const usb::Interface& iface);
Result<uint32_t, VelketError> read_frame_period_async(UsbRuntime& rt, const usb::Interface& iface);
// Request 0x07: the second word of its reply.
Result<uint32_t, VelketError> read_software_version_async(UsbRuntime& rt, const usb::Interface& iface);

// ---- blocking operations on an open session ----

// Request 0x00 with wIndex `code`; Timeout carries 5.
Result<void, VelketError> velket_stream_control(VelketSession& session, uint16_t code);
// An OUT command with the 2 s time-out and deadline; Timeout carries 2.
Result<void, VelketError> velket_send_command(VelketSession& session, uint8_t request, uint16_t index,
                                              std::span<const uint8_t> payload);
// Checks the pulses, then request 0x02; nothing is sent when a pulse is too long.
Result<void, VelketError> velket_set_led_pulses(VelketSession& session, const LedPulses& pulses);
Result<LedPulses, VelketError> read_led_pulses_blocking(VelketSession& session);
Result<uint32_t, VelketError> read_frame_period_blocking(VelketSession& session);
// The one reader of request 0x07 on a session.
Result<uint32_t, VelketError> read_software_version_blocking(VelketSession& session);
// Request 0x11 with 0.
Result<void, VelketError> velket_halt_transport(VelketSession& session);
// Request 0x09 with 0.
Result<void, VelketError> velket_stop_feed(VelketSession& session);
// Request 0x10: moves the film by `units` of travel (58.295963 columns each).
Result<void, VelketError> velket_move_film(VelketSession& session, float units);
// Request 0x09: runs the film at `units_per_s` (the sign gives the direction); 0 stops.
Result<void, VelketError> velket_feed_film(VelketSession& session, float units_per_s);

}  // namespace ostrel::scanners
