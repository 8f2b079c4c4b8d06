// The Zero: levels the four LEDs so that light through clear film base (or
// the empty gate) reads a fixed share of the sensor's range. The colour LEDs
// are levelled together to the setpoint, then the infrared LED to its own;
// each pulse is adjusted from what a real capture read, a pulse that clips
// is bracketed, and a film or light that cannot be levelled fails with a
// sentence for the user.
//
// Level scale: a plane's mean / 4096 (black level 168 / 4096); a sample of
// 4095 or more is clipped.
#pragma once

#include "base/result.h"
#include "base/thread.h"
#include "pipeline/control/control_operations.h"
#include "scanners/capture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::pipeline {

inline constexpr float zero_black_level = 0.041015625f;  // 168 / 4096
// The level the flat-field calibration brings the empty gate to.
inline constexpr float flat_field_setpoint = 0.8f;
// The smallest share of the empty gate's light that still reads as no film
// in the gate (see bare_gate_refusal).
inline constexpr float bare_gate_share = 0.95f;

struct ZeroSettings {
  bool infrared = true;
  float infrared_setpoint = 0.3f;
  float setpoint = 0.9f;
  float tolerance = 0.01f;
  uint32_t measurement_limit = 20;
};

struct ZeroReading {
  double clipped = 0.0;        // share of samples at 4095 or more
  float level = 0.0f;          // mean / 4096 over the region
  float uneven = 0.0f;         // spread left after the smooth fall-off; +inf when not computed
  float field_differs = 0.0f;  // spread before the fall-off is taken out
};

// Columns [start, end) of the capture; end is cut to the capture's width.
using ColumnRange = std::pair<size_t, size_t>;

// The failure of a measurement whose capture request another one (the live
// view, another task) replaced before its frame came.
inline constexpr std::string_view zero_request_replaced =
    "the scanner was set to another task before the Zero's frame came, so the Zero stopped. Wait until the scanner "
    "is free and Zero again.";

// One measurement: sends the pulses, starts one capture request in `mode`,
// throws away the first capture and reads the second over the middle rows.
// None when cancelled; fails with `zero_request_replaced` once a capture of
// a later request arrives.
Result<std::optional<std::vector<ZeroReading>>> measure_zero_frame(
    scanners::SharedVelketSession& shared, uint8_t mode, const LedPulses& pulses,
    std::span<const scanners::PlaneRole> roles, bool whole_plane_clipping, std::optional<ColumnRange> columns,
    const std::atomic<bool>& cancel);

// The reading of one region of samples (already cut from the capture).
ZeroReading read_zero_region(const std::vector<uint16_t>& plane, size_t width, size_t height, ColumnRange columns,
                             bool whole_plane_clipping);

// (field differs, uneven) of a region `width` columns wide, from the means
// of its 64 × 64 blocks and a smooth surface fitted through them.
std::pair<float, float> field_statistics(std::span<const uint16_t> samples, size_t width);

// (v[90th] − v[10th]) / reference over values sorted ascending; 0 for none.
float percentile_spread(std::span<const double> sorted, double reference);

// What to do after an infrared measurement.
struct ZeroGoOn { uint32_t pulse; };
struct ZeroDone { uint32_t pulse; };
struct ZeroFailed { std::string sentence; };
using InfraredStep = std::variant<ZeroGoOn, ZeroDone, ZeroFailed>;
InfraredStep infrared_zero_step(std::span<const std::pair<uint32_t, ZeroReading>> history, float setpoint,
                                float tolerance);

// One colour LED while it is levelled: its pulse, whether it is settled,
// the best unclipped reading so far (lo) and the shortest pulse seen to clip
// a little (hi).
struct ColourLed {
  uint32_t pulse = 0;
  bool settled = false;
  bool lo_valid = false;
  uint32_t lo_pulse = 0;
  float lo_level = 0.0f;
  bool hi_valid = false;
  uint32_t hi_pulse = 0;
};

// Adjusts one colour LED (named "red", "green" or "blue") after a reading:
// whether it needs another measurement, or the failure sentence.
Result<bool> colour_zero_step(ColourLed& led, std::string_view name, const ZeroReading& reading,
                              const ZeroSettings& settings);

// The pulses a levelling starts from: colour 0 → 1000 µs, infrared 0 →
// 16 µs, others clamped to 10 (infrared 2) … 62,500 µs.
LedPulses zero_start_pulses(const LedPulses& given);

// The levelling. None when cancelled. Ends with the stream stopped and the
// pulses it reached sent to the scanner.
Result<std::optional<ZeroOutcome>> level_leds(scanners::SharedVelketSession& shared, const LedPulses& start,
                                              const ZeroSettings& settings, std::optional<ColumnRange> columns,
                                              const std::atomic<bool>& cancel, const ControlStatus& status);

// The share of the empty gate's light, per colour LED, that the gate let
// through during a levelling: its light per µs (level above black over the
// pulse) against the flat field's, whose pulses brought the empty gate to
// the flat-field setpoint.
std::array<float, 3> gate_light_share(const ZeroOutcome& zeroed, const LedPulses& flat_field_pulses);

// The sentence that refuses a Zero whose gate let through, in every colour,
// at least `bare_gate_share` of the empty gate's light: nothing is in the
// gate, and film zeroed on it would scan every roll wrong. None when film
// held some of the light back, or without a flat field to compare with.
std::optional<std::string> bare_gate_refusal(const ZeroOutcome& zeroed, const LedPulses& flat_field_pulses);

// A pulse set shared with the interface.
struct PulseSlot {
  std::mutex mutex;  // guards `pulses`
  LedPulses pulses{};
};

// What the Zero wizard hands its levelling thread.
struct ZeroWizardRun {
  std::shared_ptr<scanners::SharedVelketSession> session;
  ControlStatus status;                  // posts (and replaces) the shared status text
  std::function<void()> repaint;         // asks the window to draw again
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<PulseSlot> film_pulses;
  std::shared_ptr<PulseSlot> shown_pulses;
  std::shared_ptr<std::atomic<bool>> running;  // set by the wizard, cleared here at the end
  LedPulses start{};
};

// The body of the wizard's thread: levels at setpoint 0.9, restores the live
// view (at the new pulses, or at the start pulses after a cancel or error),
// and never lets a failure escape. A levelling on the bare gate (judged
// against the scanner's flat field) ends as an error and fills no slot.
void zero_wizard_led_thread(ZeroWizardRun run);
// Starts that body on a thread of its own ("zero-leds").
Result<Thread> spawn_zero_wizard_led_thread(ZeroWizardRun run);

}  // namespace ostrel::pipeline
