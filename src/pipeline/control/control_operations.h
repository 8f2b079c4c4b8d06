// The short command sequences that drive the scanner on a shared session:
// the live view and its exposure, the stream of a scan, stopping the stream
// or everything, and whether the scanner holds its LEDs off; beside them the
// exposure text and the exposure slide film is scanned at.
//
// Every session operation blocks the calling thread, holds the session's
// mutex for its whole sequence and returns the first scanner error.
#pragma once

#include "scanners/scanner_uuid.h"
#include "scanners/velket_commands.h"
#include "scanners/velket_error.h"
#include "scanners/velket_session.h"

#include <cstdint>
#include <functional>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

using scanners::LedPulses;

inline constexpr const char* control_log_target = "ostrel::control";

// Progress texts of a scanner task, posted to whatever shows them.
using ControlStatus = std::function<void(std::string_view text)>;

// The levelled exposure: the four pulses and, when there is no infrared
// pulse, the sentence that says why.
struct ZeroOutcome {
  LedPulses pulses{};
  std::optional<std::string> infrared_note;
  // What the red, green and blue planes read (mean / 4096) at those pulses:
  // with the pulses, how much light the gate let through.
  std::array<float, 3> colour_levels{};
};

// Longest of the red, green and blue pulses plus 300 µs (infrared ignored).
uint32_t frame_period_us(const LedPulses& pulses);

// 0x11 0, 0x03 0, 0x04 period, pulse check, 0x02 pulses, live stream.
Result<void, scanners::VelketError> start_live_view(scanners::SharedVelketSession& shared, const LedPulses& pulses);
// 0x04 period, pulse check, 0x02 pulses.
Result<void, scanners::VelketError> change_live_exposure(scanners::SharedVelketSession& shared,
                                                         const LedPulses& pulses);
// Scan kind 0 (negative), 1 (colour slide), 2 (black and white): pulse check,
// 0x02 pulses, stepped stream in mode 5, 2 or 6.
Result<void, scanners::VelketError> start_scan_stream(scanners::SharedVelketSession& shared, uint8_t scan_kind,
                                                      const LedPulses& pulses);
Result<void, scanners::VelketError> stop_scanner_stream(scanners::SharedVelketSession& shared);
// Stream stop, 0x11 0 and 0x09 0, each sent whatever the others return; the
// first failure in that order is returned.
Result<void, scanners::VelketError> stop_scanner_activity(scanners::SharedVelketSession& shared);
// Why the LEDs do not fire; none when they fire or the block cannot be read
// (then a warning is logged).
std::optional<std::string> read_scanner_sensing(scanners::SharedVelketSession& shared);

// "Zeroing…" becomes "Setting the exposure…", then "Zeroed:" becomes
// "Exposure set:", every occurrence; the rest stays as it is. The texts of
// a levelling run on the empty gate, which sets an exposure, not a Zero.
std::string exposure_wording(std::string_view text);
// `status` with exposure_wording applied to every text; empty stays empty.
ControlStatus exposure_status(ControlStatus status);

// "R {} G {} B {} µs", with ", IR {} µs" or "; no infrared frame: {}".
std::string format_exposure(const ZeroOutcome& outcome);

// Slide film's pulses from the pulses the flat field was measured at.
LedPulses slide_pulses_from_flat_field(const LedPulses& flat_field, bool black_and_white);
// The same from the scanner's cached calibration; none without a flat field.
std::optional<LedPulses> slide_film_exposure(const scanners::ScannerUuid& uuid, bool black_and_white);

}  // namespace ostrel::pipeline
