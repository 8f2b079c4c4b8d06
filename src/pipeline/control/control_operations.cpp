/*
 * Drives the scanner with short command sequences, each run inside one call on the shared session
 * so that another user's commands cannot fall between its steps. Most sequences end at the first
 * failure and leave the commands already sent in force; stopping all activity carries on
 * regardless. The exposure part works without the scanner: it rewrites progress texts and computes
 * slide film's pulses from the pulses stored with the cached flat field.
 */
#include "pipeline/control/control_operations.h"

#include "base/log.h"
#include "base/num.h"
#include "pipeline/control/calibration_copy.h"
#include "scanners/capture.h"
#include "scanners/capture_requests.h"
#include "scanners/sensing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel::pipeline {

using scanners::VelketError;
using scanners::VelketSession;

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The value travels as four bytes, lowest first: 1300, or 0x0514, is sent as 14 05 00 00.
Result<void, VelketError> send_u32(VelketSession& s, uint8_t request, uint32_t value) {
  const std::array<uint8_t, 4> payload{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                       static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return scanners::velket_send_command(s, request, 0, payload);
}

// Scan kinds 0, 1, 2 to their stream modes.
constexpr std::array<scanners::CaptureKind, 3> scan_modes{
    scanners::CaptureKind::negative_hdr, scanners::CaptureKind::colour_hdr, scanners::CaptureKind::bw_hdr8};

// Rounds to the nearest whole pulse before limiting it: 1000 × 1.3952651 gives 1395, while 50,000
// times the same factor would be about 69,763 and is held at 62,500.
uint32_t scaled_pulse(uint32_t pulse, float factor, uint32_t low) {
  const float product = static_cast<float>(pulse) * factor;
  return std::clamp(sat_cast<uint32_t>(std::round(product)), low, 62'500u);
}

}  // namespace

// Pulses of 200, 450 and 300 give 750, whatever the infrared pulse is.
uint32_t frame_period_us(const LedPulses& p) { return std::max({p[0], p[1], p[2]}) + 300; }

Result<void, VelketError> start_live_view(scanners::SharedVelketSession& shared, const LedPulses& pulses) {
  return shared.with([&](VelketSession& s) -> Result<void, VelketError> {
    OSTREL_TRY(send_u32(s, scanners::request_halt, 0));
    OSTREL_TRY(send_u32(s, scanners::request_live_start, 0));
    // Sent before the pulses, here and in change_live_exposure, so that when the pulses grow the
    // longer period precedes them.
    OSTREL_TRY(send_u32(s, scanners::request_frame_period, frame_period_us(pulses)));
    OSTREL_TRY(scanners::velket_set_led_pulses(s, pulses));
    OSTREL_TRY(scanners::velket_start_stream(s, static_cast<uint8_t>(scanners::CaptureKind::live), false));
    return {};
  });
}

Result<void, VelketError> change_live_exposure(scanners::SharedVelketSession& shared, const LedPulses& pulses) {
  return shared.with([&](VelketSession& s) -> Result<void, VelketError> {
    OSTREL_TRY(send_u32(s, scanners::request_frame_period, frame_period_us(pulses)));
    return scanners::velket_set_led_pulses(s, pulses);
  });
}

Result<void, VelketError> start_scan_stream(scanners::SharedVelketSession& shared, uint8_t scan_kind,
                                            const LedPulses& pulses) {
  // Checked before the session is taken, so a bad kind sends nothing; it also guards the table
  // index below.
  if (scan_kind >= scan_modes.size()) return fail(VelketError::Other{fmt::format("no scan kind {}", scan_kind)});
  return shared.with([&](VelketSession& s) -> Result<void, VelketError> {
    OSTREL_TRY(scanners::velket_set_led_pulses(s, pulses));
    OSTREL_TRY(scanners::velket_start_stream(s, static_cast<uint8_t>(scan_modes[scan_kind]), true));
    return {};
  });
}

Result<void, VelketError> stop_scanner_stream(scanners::SharedVelketSession& shared) {
  return shared.with([](VelketSession& s) { return scanners::velket_stop_stream(s); });
}

Result<void, VelketError> stop_scanner_activity(scanners::SharedVelketSession& shared) {
  return shared.with([](VelketSession& s) -> Result<void, VelketError> {
    // All three results are collected before one is looked at. Leaving at a failed stream stop
    // would leave the transport or the feed running.
    auto stopped = scanners::velket_stop_stream(s);
    auto halted = scanners::velket_halt_transport(s);
    auto fed = scanners::velket_stop_feed(s);
    if (!stopped.ok()) return stopped;
    if (!halted.ok()) return halted;
    return fed;
  });
}

std::optional<std::string> read_scanner_sensing(scanners::SharedVelketSession& shared) {
  auto sensing = shared.with([](VelketSession& s) { return scanners::read_scanner_sensing_blocking(s); });
  // None also stands for a failed read, so a caller must not take it as proof that the LEDs fire.
  if (!sensing.ok()) {
    OSTREL_WARN(control_log_target, "the scanner's sensing could not be read: {}", sensing.error());
    return std::nullopt;
  }
  return scanners::led_hold_reason(*sensing);
}

std::string exposure_wording(std::string_view text) {
  return replace_all(replace_all(std::string(text), "Zeroing…", "Setting the exposure…"), "Zeroed:", "Exposure set:");
}

ControlStatus exposure_status(ControlStatus status) {
  // Wrapping an empty status would make a function that looks set, passes the callers' test for
  // emptiness and throws when called.
  if (!status) return status;
  return [status = std::move(status)](std::string_view text) { status(exposure_wording(text)); };
}

std::string format_exposure(const ZeroOutcome& o) {
  const auto& p = o.pulses;
  // The note takes precedence over the infrared pulse. Without a note, pulses of 200, 300, 400 and
  // 0 read "R 200 G 300 B 400 µs".
  if (o.infrared_note) return fmt::format("R {} G {} B {} µs; no infrared frame: {}", p[0], p[1], p[2], *o.infrared_note);
  if (p[3] != 0) return fmt::format("R {} G {} B {} µs, IR {} µs", p[0], p[1], p[2], p[3]);
  return fmt::format("R {} G {} B {} µs", p[0], p[1], p[2]);
}

LedPulses slide_pulses_from_flat_field(const LedPulses& f, bool black_and_white) {
  // Moves the empty gate from the flat field's 80 % of the range to 110 %:
  // (1.1 − b) / (0.8 − b) with the black level b = 168 / 4096.
  constexpr float to_slide = 1.3952651f;
  // One factor for the three colours, about 1.5655, keeps their balance: 1000 becomes 1566. The
  // zero leaves infrared out.
  if (black_and_white) {
    constexpr float plus_1db = 1.1220185f;
    return {scaled_pulse(f[0], to_slide * plus_1db, 10), scaled_pulse(f[1], to_slide * plus_1db, 10),
            scaled_pulse(f[2], to_slide * plus_1db, 10), 0};
  }
  constexpr float red = 1.3803843f;   // +2.8 dB
  constexpr float green_blue = 1.5848932f;  // +4 dB
  // Zero means no infrared pulse and must stay zero, because the lower limit would otherwise raise
  // it to 2. Infrared takes its own factor, not to_slide: 100 becomes 115.
  const uint32_t ir = f[3] == 0 ? 0 : scaled_pulse(f[3], 1.15f, 2);
  // Flat-field pulses of 1000 become 1926 for red and 2211 for green and blue. Green and blue
  // reach the 62,500 limit first, from about 28,263 on, and the colour balance shifts beyond that.
  return {scaled_pulse(f[0], to_slide * red, 10), scaled_pulse(f[1], to_slide * green_blue, 10),
          scaled_pulse(f[2], to_slide * green_blue, 10), ir};
}

std::optional<LedPulses> slide_film_exposure(const scanners::ScannerUuid& uuid, bool black_and_white) {
  auto calibration = load_cached_calibration(uuid);
  if (!calibration || !calibration->uniformity) return std::nullopt;
  return slide_pulses_from_flat_field(calibration->uniformity->pulse_us, black_and_white);
}

}  // namespace ostrel::pipeline
