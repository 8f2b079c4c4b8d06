// The sensor rotation calibration: the scanner steps film through the gate,
// each pair of consecutive captures is placed against each other by the
// stitcher's overlap measurement, and the vertical shift over the advance
// gives one sample of the angle between sensor and film path. The median of
// the good samples is stored in the scanner's calibration record; the film
// is then run back out the way it came in.
//
// Runs on its own thread with its own session; progress goes to the status
// callback, the result is one ScannerTaskEvent.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/capture/stitcher_overlap.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/control/scanner_task.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::pipeline {

inline constexpr uint32_t rotation_samples_wanted = 40;
inline constexpr uint32_t rotation_capture_limit = 200;
inline constexpr uint32_t rotation_samples_needed = 12;

// The measured rotation and the good samples behind it.
struct RotationMeasured {
  double degrees = 0;
  uint32_t samples = 0;
};

// How long the sampling may go on: 90 s and 200 captures, by `clock`
// (empty: the steady clock). `after_capture`, when set, runs after each
// capture is taken, with the session's stream record: a test's stand-in for
// a host that falls behind the stream.
struct RotationLimits {
  std::chrono::milliseconds time{90'000};
  uint32_t captures = rotation_capture_limit;
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::function<void(const scanners::StreamState&)> after_capture;
};

// The sampling's result: measured, none when cancelled, or the failure.
using RotationResult = Result<std::optional<RotationMeasured>>;

// The samples gathered so far, one per good pair of captures.
struct RotationSamples {
  std::vector<double> good;   // radians
  uint32_t large_shifts = 0;  // good samples whose rows moved 19 px or more

  // Adds the sample atan2(dy, advance) of one pair (true) unless its score
  // is below 0.1 or the film advanced less than 2 columns of an image
  // `width` wide. `dy` is the pair's vertical shift to a fraction of a row.
  bool add(const OverlapMeasurement& pair, int32_t width, double dy);
  // The median (the upper middle one of an even count) in degrees.
  [[nodiscard]] RotationMeasured median() const;
  // More than a third of the samples hit the edge of what the overlap
  // measurement reads.
  [[nodiscard]] bool beyond_range() const { return 3 * uint64_t{large_shifts} > good.size(); }
};

// The vertical shift of a pair to a fraction of a row: from the overlap
// measurement's whole rows, the shift that best lays the strip's first
// `overlap` columns over the seam's last ones (least squares, Gauss-Newton
// on the seam interpolated by cubic convolution). A rotation of a few tenths of a degree
// moves the rows by a fraction of a pixel over a step, which whole rows
// cannot show.
Result<double> refine_vertical_shift(const cv::Mat& seam, const cv::Mat& strip, int32_t overlap, int32_t dy);

// Seconds the film takes to run back out after `captures` steps of
// `advance` units, with a margin of 40 units, at 100 units a second.
double rotation_eject_seconds(uint32_t captures, float advance);

// Stores a measured rotation on the scanner: the degrees saved, none when
// the result was cancelled (nothing is done), or the failure.
Result<std::optional<double>> save_rotation(scanners::VelketSession& session, const scanners::ScannerUuid& uuid,
                                            const ControlStatus& status, RotationResult result);

// The calibration run on its own session: samples, saves, ejects and sends
// one event.
void rotation_measure_thread(scanners::ScannerUuid scanner, std::shared_ptr<const std::atomic<bool>> cancel,
                             ControlStatus status, chan::Sender<ScannerTaskEvent> events, RotationLimits limits = {});
// Starts it on a thread of its own ("rotation").
Result<Thread> spawn_rotation_measure_thread(scanners::ScannerUuid scanner,
                                             std::shared_ptr<const std::atomic<bool>> cancel, ControlStatus status,
                                             chan::Sender<ScannerTaskEvent> events, RotationLimits limits = {});

}  // namespace ostrel::pipeline
