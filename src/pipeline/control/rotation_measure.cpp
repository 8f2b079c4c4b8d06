/*
 * Measures how far the sensor is turned against the film's travel and saves the angle to the
 * scanner. The thread opens a session and streams captures while the film steps through. Each
 * capture is matched with the one before it, and the vertical shift over the columns advanced
 * gives one angle per good pair. The median of these angles goes to the save step, which also
 * carries a cancel or failure through unchanged, and the film is then run back out whatever the
 * result. The count of captures taken links measuring to ejecting, since it sets how long the film
 * must run back. Every path ends by sending one event.
 */
#include "pipeline/control/rotation_measure.h"

#include "base/log.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/capture/capture_corrections.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_write.h"
#include "scanners/capture_requests.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace ostrel::pipeline {

using namespace std::chrono_literals;
using scanners::VelketSession;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double least_score = 0.1;
// With a very short advance a tiny shift error becomes a huge angle: one row over one column
// already reads as 45°.
constexpr int32_t least_advance = 2;
constexpr int32_t large_shift = 19;
constexpr uint32_t pulse_for_dark_led = 1000;
constexpr double radians_to_degrees = 57.29577951308232;
constexpr auto capture_gap = 5s;
// Bounds one wait for a capture, and so how late a cancel is noticed while the scanner is silent.
constexpr auto rotation_capture_poll = 250ms;
constexpr float eject_margin_units = 40.0f;
constexpr float eject_units_per_s = 100.0f;
// The countdown in eject_film counts in quarter seconds (its factors 4.0 and 0.25), so a change
// here must be made there too.
constexpr auto eject_status_step = 250ms;
constexpr uint8_t rotation_mode = static_cast<uint8_t>(scanners::CaptureKind::colour);

void post_rotation(const ControlStatus& status, std::string_view text) {
  if (status) status(text);
}

// The previous capture as the next pair needs it.
struct Previous {
  int rows = 0;
  std::optional<cv::Mat> detail;  // none when it could not be made
};

// Step 4: the captures of the running stepped stream, pair by pair.
RotationResult sample_rotation(VelketSession& s, uint32_t request, const std::atomic<bool>& cancel,
                               const ControlStatus& status, const RotationLimits& limits, uint32_t& captures) {
  // Limits can supply their own clock; the deadline and the gap check both read it, so the two
  // stay comparable.
  const auto now = [&] { return limits.clock ? limits.clock() : Clock::now(); };
  const auto deadline = now() + limits.time;
  const auto expected = static_cast<int32_t>(s.model.expected_overlap_px);
  RotationSamples samples;
  std::optional<Previous> previous;

  // Running out of captures only ends the loop, and the samples gathered are then judged against
  // the needed count below. Running out of time fails at once, however many samples there are.
  while (samples.good.size() < rotation_samples_wanted && captures < limits.captures) {
    if (cancel.load()) return std::optional<RotationMeasured>{};
    std::optional<scanners::CaptureFrame> capture;
    // The scanner is silent only while this waits: the time spent on the
    // previous capture is the host's, and the stream queues meanwhile, up to
    // the session's capture channel's capacity; then the stream waits.
    const auto waiting_since = now();
    while (!capture) {
      const auto t = now();
      if (t >= deadline) {
        return fail_fmt("timed out after {} s with {} good samples; use film with more texture or contrast",
                        std::chrono::duration_cast<std::chrono::seconds>(limits.time).count(), samples.good.size());
      }
      // The gap counts from the start of this wait, not from the last capture, so slow matching on
      // the host is not taken for a silent scanner.
      if (t - waiting_since >= capture_gap) return fail_fmt("no frame from the scanner for {} s", capture_gap.count());
      capture = scanners::velket_wait_capture(s, request, rotation_capture_poll);
      if (!capture && cancel.load()) return std::optional<RotationMeasured>{};
    }
    // Counted before anything can fail, and also for captures that give no sample: the film has
    // moved by then, and eject_film needs the full count to run it back.
    ++captures;
    if (limits.after_capture) limits.after_capture(*s.stream);
    // A capture that cannot be converted ends the measurement, while a missing detail image only
    // costs the pairs it would have been part of.
    const cv::Mat image = OSTREL_TRY(capture_to_rgb(*capture, nominal_ratios()));
    auto detail = grey_detail_image(image);
    Previous current{image.rows, detail.ok() ? std::optional<cv::Mat>(std::move(detail).value()) : std::nullopt};

    if (previous && previous->rows == current.rows && previous->detail && current.detail) {
      auto pair = measure_strip_overlap(*previous->detail, *current.detail, expected);
      // Without an overlap there is nothing to refine; the 0.0 only fills the type, as the test
      // below checks the pair first.
      auto dy = pair.ok()
                    ? refine_vertical_shift(*previous->detail, *current.detail, pair->overlap, pair->vertical_shift)
                    : Result<double>(0.0);
      if (pair.ok() && dy.ok() && samples.add(*pair, image.cols, *dy)) {
        post_rotation(status,
                      fmt::format("Measuring rotation… {}/{} samples", samples.good.size(), rotation_samples_wanted));
      }
    }
    // Replaced even when the pair was rejected, so the next pair is again made of two neighbouring
    // captures, one film step apart.
    previous = std::move(current);
  }

  if (samples.good.size() < rotation_samples_needed) {
    return fail_fmt("not enough detail to measure rotation ({} good samples); use film with more texture or contrast",
                    samples.good.size());
  }
  // This only warns: the median is still returned and saved.
  if (samples.beyond_range())
    post_rotation(status, "Warning: sensor rotation may exceed the measurable range; result clamped");
  return std::optional<RotationMeasured>{samples.median()};
}

// Step 7: runs the film back out; the failure of either feed command.
Result<void, scanners::VelketError> eject_film(VelketSession& s, uint32_t captures, const ControlStatus& status) {
  (void)scanners::velket_stop_stream(s);
  (void)scanners::velket_halt_transport(s);
  const double t = rotation_eject_seconds(captures, s.model.step_travel);
  auto fed = scanners::velket_feed_film(s, -eject_units_per_s);
  if (fed.ok()) {
    // One status step per quarter second, rounded up so the film runs at least as long as
    // computed: 1.6 s gives 7 steps, or 1.75 s. NaN and values below 1 become one step, and the
    // cap of 1e6 keeps the conversion to an integer defined.
    const double steps = std::ceil(4.0 * t);
    const uint64_t n = std::isnan(steps) || steps < 1.0 ? 1 : static_cast<uint64_t>(std::min(steps, 1e6));
    for (uint64_t i = 0; i < n; ++i) {
      post_rotation(status, fmt::format("Ejecting film… {:.0f} s", std::max(0.0, t - 0.25 * static_cast<double>(i))));
      std::this_thread::sleep_for(eject_status_step);
    }
  }
  // The feed is stopped even when starting it failed: the transport must
  // not be left running.
  auto stopped = scanners::velket_stop_feed(s);
  // When both commands fail, the failure to start is the one reported.
  if (!fed.ok()) return fed;
  return stopped;
}

// Steps 2 to 8 on the open session.
ScannerTaskEvent calibrate_on(VelketSession& s, const scanners::ScannerUuid& uuid, const std::atomic<bool>& cancel,
                              const ControlStatus& status, const RotationLimits& limits) {
  ScannerTaskEvent event;
  // Run at once as a lambda so that OSTREL_TRY can return a scanner error from it; the enclosing
  // function returns an event, not a Result.
  auto started = [&]() -> Result<uint32_t, scanners::VelketError> {
    LedPulses pulses = OSTREL_TRY(scanners::read_led_pulses_blocking(s));
    // One dark colour is enough to replace all three, so pulses of 800, 0 and 900 become 1000
    // each. Any further pulse is sent back as it was read.
    if (pulses[0] == 0 || pulses[1] == 0 || pulses[2] == 0) {
      pulses[0] = pulses[1] = pulses[2] = pulse_for_dark_led;
    }
    OSTREL_TRY(scanners::velket_set_led_pulses(s, pulses));
    post_rotation(status, "Feeding film…");
    OSTREL_TRY(scanners::velket_stop_feed(s));
    return scanners::velket_start_stream(s, rotation_mode, true);
  }();
  if (!started.ok()) {
    event.failure = started.error().to_error();
    return event;
  }

  uint32_t captures = 0;
  RotationResult measured = sample_rotation(s, *started, cancel, status, limits, captures);
  (void)scanners::velket_stop_stream(s);
  // Saving comes before ejecting, so a failed eject cannot lose the angle. A cancelled or failed
  // measurement passes through here without a write, which leaves three cases to report below: a
  // value, an empty optional and an error.
  auto saved = save_rotation(s, uuid, status, std::move(measured));
  auto ejected = eject_film(s, captures, status);

  if (saved.ok() && *saved) {
    if (ejected.ok()) {
      post_rotation(status, "Calibration complete. Please remove the film.");
    } else {
      event.failure = Error(fmt::format("rotation saved, but ejecting the film failed: {}", ejected.error().text()));
    }
  } else if (saved.ok()) {
    if (ejected.ok()) {
      post_rotation(status, "Cancelled. Please remove the film.");
      event.outcome = ScannerTaskOutcome::cancelled;
    } else {
      // A cancel counts as cancelled only if the film came out; otherwise the user is told of the
      // failure, as the film may still be in the scanner.
      event.failure = Error(fmt::format("cancelled, but ejecting the film failed: {}", ejected.error().text()));
    }
  } else {
    // The sentence names the failure; its causes stay attached.
    Error failure = std::move(saved).error();
    failure.message =
        ejected.ok() ? fmt::format("{}. The film has been ejected, please remove it", failure.message)
                     : fmt::format("{}. Ejecting the film also failed: {}", failure.message, ejected.error().text());
    event.failure = std::move(failure);
  }
  return event;
}

}  // namespace

// Turns one pair into an angle. The advance is the part of the width that does not overlap: a
// width of 1000 with an overlap of 800 advances 200 columns, and a shift of 2 rows then gives
// atan(2/200), about 0.57°. The angle is kept in radians until median().
bool RotationSamples::add(const OverlapMeasurement& pair, int32_t width, double dy) {
  const int32_t advance = width - pair.overlap;
  // Written as a negated comparison so that a NaN score is rejected too.
  if (!(pair.score >= least_score) || advance < least_advance) return false;
  good.push_back(std::atan2(dy, static_cast<double>(advance)));
  // Judged on the whole-row shift of the match, not on the refined dy.
  if (std::abs(pair.vertical_shift) >= large_shift) ++large_shifts;
  return true;
}

// Sorts a copy, so the samples stay in capture order. For an even count it takes the upper of the
// two middle values: of 4 samples, the third. No samples give 0°, so the caller must check the
// count first.
RotationMeasured RotationSamples::median() const {
  std::vector<double> sorted = good;
  std::sort(sorted.begin(), sorted.end());
  const double middle = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  return RotationMeasured{middle * radians_to_degrees, static_cast<uint32_t>(sorted.size())};
}

// Refines a whole-row shift to a fraction of a row by Gauss-Newton steps: the seam's right edge is
// moved by d, compared with the strip's left edge, and d is corrected by the least-squares fit of
// the difference to the row gradient.
Result<double> refine_vertical_shift(const cv::Mat& seam, const cv::Mat& strip, int32_t overlap, int32_t dy) {
  // Both images need the same height, and at least 64 rows so that 16 or more remain once 24 are
  // cut from top and bottom.
  if (overlap < 8 || overlap > seam.cols || overlap > strip.cols || seam.rows != strip.rows || seam.rows < 64) {
    return fail_fmt("no overlap of {} columns to refine the shift on", overlap);
  }
  return opencv_result([&]() -> double {
    // The strip's content lies d rows lower than the seam's: strip(r) ≈ seam(r − d).
    const cv::Mat a = seam.colRange(seam.cols - overlap, seam.cols);
    const cv::Mat b = strip.colRange(0, overlap);
    const cv::Rect inner(0, 24, overlap, seam.rows - 48);  // rows the shifted seam still covers
    double d = dy;
    for (int step = 0; step < 6; ++step) {
      cv::Mat shifted, gradient;
      const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, d);
      cv::warpAffine(a, shifted, move, a.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
      cv::Sobel(shifted, gradient, CV_32F, 0, 1, 1, 0.5);  // central difference along the rows
      const cv::Mat e = b(inner) - shifted(inner);
      const cv::Mat g = gradient(inner);
      const double gg = g.dot(g);
      // A region without vertical detail has no gradient to divide by, so the shift reached so far
      // is kept.
      if (!(gg > 0)) break;
      // seam(r − d − δ) ≈ seam(r − d) − δ·seam′: the δ that best explains e.
      const double delta = -e.dot(g) / gg;
      // Each step is held to one row, because the linear fit holds only for small moves.
      d += std::clamp(delta, -1.0, 1.0);
      if (std::abs(delta) < 1e-4) break;
    }
    // The result stays within 1.5 rows of the matched shift, so a fit that wandered off cannot
    // replace the match.
    return std::clamp(d, static_cast<double>(dy) - 1.5, static_cast<double>(dy) + 1.5);
  });
}

// The distance fed in plus a margin, over the eject speed: 10 captures of 12 units give (120 + 40)
// / 100 = 1.6 s.
double rotation_eject_seconds(uint32_t captures, float advance) {
  return (static_cast<double>(captures) * static_cast<double>(advance) + eject_margin_units) / eject_units_per_s;
}

Result<std::optional<double>> save_rotation(VelketSession& s, const scanners::ScannerUuid& uuid,
                                            const ControlStatus& status, RotationResult result) {
  if (!result.ok()) return fail(std::move(result).error());
  if (!*result) return std::optional<double>{};
  const RotationMeasured measured = **result;
  post_rotation(status, fmt::format("Rotation: {:.3f}°. Saving to the scanner…", measured.degrees));

  Rotation rotation;
  rotation.degrees = measured.degrees;
  rotation.measured = utc_timestamp(std::chrono::system_clock::now());
  rotation.writer = make_writer_record();
  // The version is optional: if it cannot be read, the field keeps its default and the save goes
  // on. It is padded with zeros to 7 digits, so 10203 becomes 0010203.
  if (auto version = scanners::read_software_version_blocking(s); version.ok()) {
    rotation.firmware = fmt::format("{:07}", *version);
  }
  rotation.samples = measured.samples;
  // An empty status is passed, so the write has no way to replace the text posted above.
  OSTREL_TRY(write_calibration_to_scanner(s, uuid, std::nullopt, rotation, ControlStatus{}));
  OSTREL_INFO(rotation_log_target, "rotation: {:.4f}° saved to the scanner", measured.degrees);
  return std::optional<double>{measured.degrees};
}

void rotation_measure_thread(scanners::ScannerUuid uuid, std::shared_ptr<const std::atomic<bool>> cancel,
                             ControlStatus status, chan::Sender<ScannerTaskEvent> events, RotationLimits limits) {
  // Stands in when no cancel flag was given; static, so the reference handed on stays valid.
  static const std::atomic<bool> never{false};
  post_rotation(status, "Opening scanner…");
  auto opened = scanners::open_velket_session(uuid, true);
  if (!opened.ok()) {
    ScannerTaskEvent event;
    event.failure = scanner_open_failed_error(opened.error());
    events.send(std::move(event));
    return;
  }
  std::unique_ptr<VelketSession> session = std::move(opened).value();
  ScannerTaskEvent event;
  try {
    event = calibrate_on(*session, uuid, cancel ? *cancel : never, status, limits);
  } catch (const std::exception& e) {
    // A fault must not leave the film running nor end the program.
    OSTREL_ERROR(rotation_log_target, "rotation: the measurement failed: {}", e.what());
    (void)scanners::velket_stop_stream(*session);
    (void)scanners::velket_halt_transport(*session);
    (void)scanners::velket_stop_feed(*session);
    event = ScannerTaskEvent{};
    event.failure = Error(fmt::format("the rotation measurement failed: {}", e.what()));
  }
  // The session is closed before the event goes out, so a receiver that reopens the scanner on it
  // does not meet this thread's session.
  session.reset();
  events.send(std::move(event));
}

Result<Thread> spawn_rotation_measure_thread(scanners::ScannerUuid uuid,
                                             std::shared_ptr<const std::atomic<bool>> cancel, ControlStatus status,
                                             chan::Sender<ScannerTaskEvent> events, RotationLimits limits) {
  // The thread owns all it uses, so the caller may return at once. The lambda is not mutable,
  // which makes its captures const, and the call below copies them.
  return spawn_named(ThreadSpec{.name = "rotation"}, [uuid, cancel = std::move(cancel), status = std::move(status),
                                                      events = std::move(events), limits = std::move(limits)]() {
    rotation_measure_thread(uuid, cancel, status, events, limits);
  });
}

}  // namespace ostrel::pipeline
