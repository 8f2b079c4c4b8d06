// The flat-field calibration: the LEDs are levelled on the empty gate, then
// 16 frames of the colour LEDs and 64 of the infrared LED are averaged,
// reduced to the flat-field image (flat_field_tiff.h), checked by reading it
// back and stored on the scanner with its record. The infrared part is
// optional: when it cannot be measured the flat field is stored without it
// and the reason goes into the record.
//
// Everything here blocks its thread, which owns the scanner session, for the
// whole run; progress goes to the status callback.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/control/scanner_task.h"
#include "records/calibration.h"
#include "scanners/capture.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_session.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

inline constexpr uint32_t flat_field_colour_frames = 16;
inline constexpr uint32_t flat_field_infrared_frames = 64;
inline constexpr std::chrono::seconds flat_field_frame_wait{10};

// What the calibration run hands the measurement.
struct FlatFieldRequest {
  // The levelling on the empty gate: its outcome, none when cancelled, or
  // its failure.
  Result<std::optional<ZeroOutcome>> exposure = std::optional<ZeroOutcome>{};
  LedPulses pulse_us{};                             // of that outcome
  scanners::VelketSession* session = nullptr;       // used without a lock
  std::shared_ptr<const std::atomic<bool>> cancel;  // set by the interface
  ControlStatus status;
  std::string firmware;                             // "{:07}" of the software version
  scanners::ScannerUuid scanner;
};

// The light check on the second frame of the colour stream: the frame's
// grey mean, or why the empty gate's light cannot be measured (frames not
// made of whole 8 × 8 blocks, over 0.5 % of the colour samples at 4095, a
// mean below 0.3).
Result<double> flat_field_light_check(const scanners::CaptureFrame& frame);

// One LED's accumulated frames reduced to a plane of the image: the smooth
// field, averaged over 8 × 8 blocks, over its brightest value. Fails with
// "the {led} LED's frames averaged to zero; check the backlight".
Result<cv::Mat> reduce_led_plane(const cv::Mat& accumulator, uint32_t frames, std::string_view led);

// The red, green and blue sums reduced side by side; the first failure in
// that order.
Result<std::array<cv::Mat, 3>> reduce_led_planes(const std::array<cv::Mat, 3>& sums, uint32_t frames);

// The measurement and its store on the scanner: the record as stored, none
// when cancelled, or the failure.
Result<std::optional<Uniformity>> measure_flat_field(const FlatFieldRequest& request);

// The flat-field calibration run: opens its own session, levels the LEDs on
// the empty gate, measures, flushes the stream, closes the session and
// sends one event. Every text goes through exposure_wording.
void led_zero_thread(scanners::ScannerUuid scanner, std::shared_ptr<const std::atomic<bool>> cancel,
                     ControlStatus status, chan::Sender<ScannerTaskEvent> events);
// Starts it on a thread of its own ("flat-field").
Result<Thread> spawn_led_zero_thread(scanners::ScannerUuid scanner, std::shared_ptr<const std::atomic<bool>> cancel,
                                     ControlStatus status, chan::Sender<ScannerTaskEvent> events);

}  // namespace ostrel::pipeline
