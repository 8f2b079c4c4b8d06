/*
 * Takes an open scanner from LED levelling to a stored flat field. The worker thread opens the
 * session and calibrate_on levels the LEDs into a FlatFieldRequest; measure_flat_field then sums
 * colour frames, runs the infrared stage, encodes the image, decodes it again and writes it to the
 * scanner. Cancellation travels upwards as a successful Result holding an empty optional, while
 * failures travel as errors, so callers test the two apart. The one session is shared without a
 * lock: the colour stream is stopped before the infrared stage changes the pulses, and the session
 * is flushed and closed before the final event is sent.
 */
#include "pipeline/control/flat_field_measure.h"

#include "base/log.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "pipeline/control/calibration_write.h"
#include "pipeline/control/flat_field.h"
#include "pipeline/control/flat_field_tiff.h"
#include "pipeline/control/led_levelling.h"
#include "scanners/capture_requests.h"
#include "scanners/sensing.h"
#include "scanners/stream_silence.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <exception>
#include <thread>

namespace ostrel::pipeline {

using scanners::CaptureFrame;
using scanners::CaptureKind;
using scanners::VelketSession;

namespace {

constexpr uint8_t colour_mode = static_cast<uint8_t>(CaptureKind::colour);
constexpr uint8_t infrared_mode = static_cast<uint8_t>(CaptureKind::colour_hdr);
// A fraction, not a percentage: a share of 0.005 still passes, and the message multiplies by 100
// for display.
constexpr double top_share_limit = 0.005;
constexpr double darkest_light_mean = 0.3;
// Compared with the mean of a single frame, not of the sum. It is a tenth of the infrared setpoint
// of 0.3 that calibrate_on asks the levelling for.
constexpr double darkest_infrared_mean = 0.03;
// Side of the square of sensels that becomes one colour sample, so a frame 3840 columns wide gives
// a plane of 480.
constexpr int block = 8;

void post(const FlatFieldRequest& r, std::string_view text) {
  if (r.status) r.status(text);
}

// A request without a flag can't be cancelled. The flag is only polled between steps, so a cancel
// takes effect after the current wait or OpenCV step has finished.
bool cancelled(const FlatFieldRequest& r) { return r.cancel && r.cancel->load(); }

// Three reduced planes of the colour LEDs.
struct ColourPlanes {
  cv::Mat red, green, blue;
};

// Stages 3 to 5 on the running colour stream: none when cancelled.
Result<std::optional<ColourPlanes>> measure_colour(VelketSession& s, uint32_t request, const FlatFieldRequest& r) {
  post(r, "Checking light level…");
  // The first capture lit by the stream's own pulses, not one the host took
  // in late from before them.
  auto probe = scanners::velket_wait_fresh_capture(s, request, flat_field_frame_wait);
  if (!probe) return fail("timeout during light-level check");
  // The probe is checked before any frame is summed, so a gate with film in it or a dark backlight
  // fails at once. The probe gives the sums their size but is not added to them.
  const double mean = OSTREL_TRY(flat_field_light_check(*probe));
  post(r, fmt::format("Light level OK (mean {:.2f})…", mean));

  const cv::Size size = OSTREL_TRY(capture_image_size(*probe));
  std::array<cv::Mat, 3> sums;
  OSTREL_TRY(opencv_result([&] {
    for (cv::Mat& m : sums) m = cv::Mat::zeros(size, CV_32FC1);
  }));
  for (uint32_t i = 1; i <= flat_field_colour_frames; ++i) {
    // Leaving here keeps the stream running; measure_flat_field stops it after each return from
    // this function, whether finished, cancelled or failed.
    if (cancelled(r)) return std::optional<ColourPlanes>{};
    post(r, fmt::format("Measuring the light… {}/{}", i, flat_field_colour_frames));
    auto frame = scanners::velket_wait_capture_unless_silent(s, request, flat_field_frame_wait);
    if (!frame) return fail_fmt("timeout on frame {}/{}", i, flat_field_colour_frames);
    const cv::Mat rgb = OSTREL_TRY(capture_to_rgb_default(*frame));
    OSTREL_TRY(opencv_result([&] {
      std::array<cv::Mat, 3> channels;
      cv::split(rgb, channels.data());
      // These are plain sums. The frame count goes to the reduction separately, so the number of
      // passes here and the count handed over must stay the same.
      for (size_t c = 0; c < 3; ++c) sums[c] += channels[c];
    }));
  }

  post(r, "Working out the flat field…");
  auto planes = OSTREL_TRY(reduce_led_planes(sums, flat_field_colour_frames));
  return std::optional<ColourPlanes>{ColourPlanes{std::move(planes[0]), std::move(planes[1]), std::move(planes[2])}};
}

// Stage 7's frames on the infrared stream (pulses already set): the
// infrared plane, none when cancelled.
Result<std::optional<cv::Mat>> measure_infrared_frames(VelketSession& s, uint32_t pulse, const FlatFieldRequest& r) {
  // Index 3 is the infrared LED. The three colour pulses are zeroed so that only infrared light
  // reaches these frames; measure_infrared restores the earlier pulses afterwards.
  auto set = scanners::velket_set_led_pulses(s, LedPulses{0, 0, 0, pulse});
  if (!set.ok()) return fail(set.error().to_error());
  auto started = scanners::velket_start_stream(s, infrared_mode, false);
  if (!started.ok()) return fail(started.error().to_error());
  const uint32_t request = *started;

  if (cancelled(r)) return std::optional<cv::Mat>{};
  // Waits for a fresh capture because the pulses have just changed. Unlike the colour probe, this
  // frame counts: it is frame 1 of the sum, and the loop waits for new ones only from i = 2.
  auto frame = scanners::velket_wait_fresh_capture(s, request, flat_field_frame_wait);
  if (!frame) return fail("timeout waiting for the first infrared frame");
  cv::Mat sum;
  for (uint32_t i = 1; i <= flat_field_infrared_frames; ++i) {
    if (cancelled(r)) return std::optional<cv::Mat>{};
    post(r, fmt::format("Measuring the infrared light… {}/{}", i, flat_field_infrared_frames));
    if (i > 1) frame = scanners::velket_wait_capture_unless_silent(s, request, flat_field_frame_wait);
    if (!frame) return fail_fmt("timeout on infrared frame {}/{}", i, flat_field_infrared_frames);
    auto plane = OSTREL_TRY(capture_infrared_plane(*frame));
    if (!plane) return fail("the scanner sent no infrared frame");
    // The first plane becomes the accumulator itself, so no size has to be known beforehand; later
    // planes are added to it.
    if (sum.empty()) {
      sum = std::move(*plane);
    } else {
      OSTREL_TRY(opencv_result([&] { sum += *plane; }));
    }
  }

  // Dividing the mean of the sum by the frame count gives the mean of one frame: 19.2 over 64
  // frames is 0.3, and the limit of 0.03 corresponds to a sum averaging 1.92.
  const double mean = OSTREL_TRY(opencv_result([&] { return cv::mean(sum)[0]; })) / flat_field_infrared_frames;
  if (mean < darkest_infrared_mean) return fail_fmt("the infrared frame is dark (mean {:.3f})", mean);
  const cv::Mat smooth = OSTREL_TRY(smooth_light_field(sum, flat_field_infrared_frames));
  double brightest = 0;
  OSTREL_TRY(opencv_result([&] { cv::minMaxLoc(smooth, nullptr, &brightest); }));
  // Guards the division below. Written as a negated comparison so that a NaN is refused as well.
  if (!(brightest > 0.0001)) return fail("the infrared frames averaged to zero");
  // The average relative to the brightest point of its smooth field.
  return OSTREL_TRY(opencv_result([&] {
    cv::Mat plane;
    // One factor both averages and normalises. With a brightest smooth value of 0.5, a summed
    // sensel of 25.6 becomes 25.6 / (64 × 0.5) = 0.8. The unsmoothed sum is scaled, at full
    // resolution, so single sensels can come out above 1.0.
    sum.convertTo(plane, CV_32F, 1.0 / (flat_field_infrared_frames * brightest));
    return std::optional<cv::Mat>{std::move(plane)};
  }));
}

// What the infrared stage leaves: the plane, or the note of why there is none.
struct InfraredPart {
  std::optional<cv::Mat> plane;
  std::optional<std::string> note;
};

// Stage 7 whole: none when cancelled. Only reading the pulses fails the
// measurement; every other failure costs the infrared part alone.
Result<std::optional<InfraredPart>> measure_infrared(VelketSession& s, const FlatFieldRequest& r) {
  // Read before anything is changed, because these are the pulses put back after the infrared
  // frames. Without them there would be nothing to restore, which is why this failure is not
  // reduced to a note.
  auto held = scanners::read_led_pulses_blocking(s);
  if (!held.ok()) return fail(held.error().to_error());
  InfraredPart part;
  // A zero infrared pulse means there is no light to measure: the stage is skipped and leaves no
  // plane, and any note comes from the levelling.
  if ((*held)[3] != 0) {
    // The result is kept rather than returned at once, so that stopping the stream and restoring
    // the pulses happen on success, failure and cancellation alike.
    auto measured = measure_infrared_frames(s, (*held)[3], r);
    (void)scanners::velket_stop_stream(s);
    // Done after the stream has stopped. The outcome is ignored on purpose, so a failed restore
    // does not discard a plane already measured.
    if (scanners::check_led_pulses(*held).ok()) (void)scanners::velket_set_led_pulses(s, *held);
    if (!measured.ok()) {
      const std::string why = measured.error().chain();
      OSTREL_WARN(uniformity_log_target, "uniformity: no infrared flat field: {}", why);
      part.note = why;
    } else if (!*measured) {
      return std::optional<InfraredPart>{};
    } else {
      part.plane = std::move(**measured);
    }
  }
  // A failure of the measurement itself takes precedence; the levelling's note is used only when
  // no such reason was recorded.
  if (!part.note && r.exposure.ok() && *r.exposure) part.note = (*r.exposure)->infrared_note;
  return std::optional<InfraredPart>{std::move(part)};
}

std::optional<float> backlight_temperature(VelketSession& s) {
  auto sensing = scanners::read_scanner_sensing_blocking(s);
  // The temperature is only extra information in the record, so a failed reading leaves it out
  // instead of failing the calibration.
  if (!sensing.ok()) return std::nullopt;
  return sensing->backlight_c;
}

}  // namespace

Result<double> flat_field_light_check(const CaptureFrame& frame) {
  const cv::Mat grey = OSTREL_TRY(capture_to_grey(frame, nominal_ratios()));
  const double share = clipped_sample_share(frame);
  // The zero tests are needed on their own because 0 % 8 is 0 and an empty frame would pass as
  // whole blocks. Whole blocks let the later reduction map exactly 64 sensels to each sample.
  if (grey.rows <= 0 || grey.cols <= 0 || grey.rows % block != 0 || grey.cols % block != 0) {
    return fail_fmt("the scanner's frames are {} x {}, not a whole number of {} x {} blocks", grey.cols, grey.rows,
                    block, block);
  }
  // Clipped samples would understate the brightest point, by which the planes are later divided.
  // Checked before the mean, since an overexposed frame would pass the darkness test.
  if (share > top_share_limit) {
    return fail_fmt(
        "{:.1f}% of the sensor is at the top of its range: the exposure found for the empty gate does not hold. "
        "Was film taken out of the gate part-way?",
        share * 100.0);
  }
  const double mean = OSTREL_TRY(opencv_result([&] { return cv::mean(grey)[0]; }));
  if (mean < darkest_light_mean) {
    return fail_fmt("too dark for a flat field (frame mean {:.2f}). The gate must be empty", mean);
  }
  return mean;
}

Result<cv::Mat> reduce_led_plane(const cv::Mat& accumulator, uint32_t frames, std::string_view led) {
  const cv::Mat smooth = OSTREL_TRY(smooth_light_field(accumulator, frames));
  double brightest = 0;
  // The peak is taken from the smooth field, so a single noisy sensel does not set the scale, and
  // before the reduction, so the block averages can peak slightly below 1.0.
  OSTREL_TRY(opencv_result([&] { cv::minMaxLoc(smooth, nullptr, &brightest); }));
  if (!(brightest > 0.0001)) return fail_fmt("the {} LED's frames averaged to zero; check the backlight", led);
  return opencv_result([&] {
    cv::Mat small, out;
    // With a whole factor of 8, INTER_AREA is the plain mean of each 8 × 8 block.
    cv::resize(smooth, small, cv::Size(smooth.cols / block, smooth.rows / block), 0, 0, cv::INTER_AREA);
    small.convertTo(out, CV_32F, 1.0 / brightest);
    return out;
  });
}

Result<std::array<cv::Mat, 3>> reduce_led_planes(const std::array<cv::Mat, 3>& sums, uint32_t frames) {
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
  // Each reduction takes a few hundred milliseconds and they share nothing:
  // green and blue run beside red on scoped threads.
  std::array<std::optional<Result<cv::Mat>>, 3> reduced;
  // An exception that left a jthread's function would end the program through std::terminate. Each
  // is kept here and rethrown on the calling thread after the join.
  std::array<std::exception_ptr, 3> panics;
  // Each call writes only the slots of its own index, so the three runs need no lock.
  auto reduce = [&](size_t c) {
    try {
      reduced[c].emplace(reduce_led_plane(sums[c], frames, names[c]));
    } catch (...) {
      panics[c] = std::current_exception();
    }
  };
  {
    // The jthreads join when this scope closes, so the results below are read only after both have
    // finished. Red runs on the calling thread.
    std::jthread green([&] { reduce(1); });
    std::jthread blue([&] { reduce(2); });
    reduce(0);
  }
  std::array<cv::Mat, 3> out;
  // Walking the slots in order makes the reported failure independent of which thread finished
  // first. A slot without an exception is certain to hold a result, so the dereference is valid.
  for (size_t c = 0; c < 3; ++c) {
    if (panics[c]) std::rethrow_exception(panics[c]);
    out[c] = OSTREL_TRY(std::move(*reduced[c]));
  }
  return out;
}

Result<std::optional<Uniformity>> measure_flat_field(const FlatFieldRequest& r) {
  // The levelling outcome is judged before the session is touched: its error is wrapped, and an
  // empty outcome means the user cancelled.
  if (!r.exposure.ok()) {
    return fail(Error("the exposure for the empty gate could not be set (is it empty?)", r.exposure.error()));
  }
  if (!*r.exposure) return std::optional<Uniformity>{};
  if (r.session == nullptr) return fail("the flat field was given no scanner session");
  VelketSession& s = *r.session;

  auto started = scanners::velket_start_stream(s, colour_mode, false);
  if (!started.ok()) return fail(started.error().to_error());
  // Starts out as the cancelled value, so a cancel that arrives while the stream starts skips the
  // measurement but still passes through the stop below.
  Result<std::optional<ColourPlanes>> colour = std::optional<ColourPlanes>{};
  if (!cancelled(r)) colour = measure_colour(s, *started, r);
  (void)scanners::velket_stop_stream(s);
  if (!colour.ok()) return fail(std::move(colour).error());
  if (!*colour) return std::optional<Uniformity>{};

  auto infrared = OSTREL_TRY(measure_infrared(s, r));
  if (!infrared) return std::optional<Uniformity>{};

  scanners::velket_flush_stream(s);
  const std::optional<float> backlight = backlight_temperature(s);

  // Copying a cv::Mat shares its pixels, so building the image duplicates no plane.
  FlatFieldImage image{(*colour)->red, (*colour)->green, (*colour)->blue, infrared->plane};
  FlatFieldFile file;
  file.bytes = OSTREL_TRY(encode_flat_field_tiff(image));
  // Runs the encoded bytes through the decoder and the derivation of the gains, so a file that
  // can't be turned into gains is refused before it replaces anything on the scanner.
  auto read_back = [&]() -> Result<void> {
    const FlatFieldImage decoded = OSTREL_TRY(read_flat_field_tiff(file.bytes));
    (void)OSTREL_TRY(derive_flat_gains(decoded));
    return {};
  }();
  if (!read_back.ok()) return fail(Error("the flat field just measured does not read back", read_back.error()));

  // Read once, so the file name and the capture time in the record come from the same instant.
  const auto now = std::chrono::system_clock::now();
  file.name = flat_field_image_name(now);
  Uniformity u;
  u.image = file.name;
  // Hash and length are taken from the very bytes that are written, so file.bytes must not change
  // after this point.
  u.sha256 = sha256_hex(file.bytes);
  u.bytes = file.bytes.size();
  u.captured = utc_timestamp(now);
  u.writer = make_writer_record();
  u.firmware = r.firmware;
  u.pulse_us = r.pulse_us;
  u.frames = flat_field_colour_frames;
  // Zero marks a flat field without infrared; led_zero_thread tests this count to decide whether
  // to pass on the note.
  u.ir_frames = infrared->plane ? flat_field_infrared_frames : 0;
  u.ir_note = infrared->note;
  u.backlight_c = backlight;

  OSTREL_TRY(write_calibration_to_scanner(s, r.scanner, file, u, r.status));
  if (u.ir_note) {
    post(r, fmt::format("Flat field saved to the scanner, without infrared: {}", *u.ir_note));
  } else {
    post(r, "Flat field saved to the scanner.");
  }
  return std::optional<Uniformity>{std::move(u)};
}

namespace {

// Steps 2 to 5 of the run on its open session.
Result<std::optional<Uniformity>> calibrate_on(scanners::SharedVelketSession& shared,
                                                const scanners::ScannerUuid& uuid,
                                                const std::shared_ptr<const std::atomic<bool>>& cancel,
                                                const ControlStatus& status) {
  VelketSession& s = *shared.session;
  // Only a reported reason for holding the LEDs off stops the run. If the sensing itself can't be
  // read, the run goes on.
  if (auto sensing = scanners::read_scanner_sensing_blocking(s); sensing.ok()) {
    if (auto reason = scanners::led_hold_reason(*sensing)) {
      return fail_fmt("the scanner is not firing its LEDs: {}", *reason);
    }
  }
  auto version = scanners::read_software_version_blocking(s);
  if (!version.ok()) return fail(version.error().to_error());

  FlatFieldRequest request;
  request.session = &s;
  request.cancel = cancel;
  request.status = status;
  // Padded with zeros to seven characters: 12345 becomes 0012345.
  request.firmware = fmt::format("{:07}", *version);
  request.scanner = uuid;

  std::optional<LedPulses> start;
  // The pulses of an earlier calibration are preferred as the starting point for levelling; the
  // scanner is asked for its current ones only when none are cached.
  if (auto cached = load_cached_calibration(uuid); cached && cached->uniformity) start = cached->uniformity->pulse_us;
  if (!start) {
    auto held = scanners::read_led_pulses_blocking(s);
    if (held.ok()) {
      start = *held;
    } else {
      // Stored rather than returned, so that measure_flat_field reports it with its wording about
      // the empty gate. With no starting pulses the levelling is skipped.
      request.exposure = fail(held.error().to_error());
    }
  }
  if (start) {
    ZeroSettings settings;
    settings.setpoint = flat_field_setpoint;
    settings.infrared_setpoint = 0.3f;
    settings.tolerance = 0.01f;
    settings.measurement_limit = 20;
    settings.infrared = true;
    // level_leds is given a flag by reference, and an atomic can't be copied, so a run without a
    // cancel flag needs an object that stays false.
    static const std::atomic<bool> never{false};
    request.exposure = level_leds(shared, *start, settings, std::nullopt, cancel ? *cancel : never, status);
    // Copied only from a completed levelling. Otherwise the pulses stay zero, and
    // measure_flat_field returns before using them.
    if (request.exposure.ok() && *request.exposure) request.pulse_us = (*request.exposure)->pulses;
  }
  return measure_flat_field(request);
}

}  // namespace

void led_zero_thread(scanners::ScannerUuid uuid, std::shared_ptr<const std::atomic<bool>> cancel,
                     ControlStatus given_status, chan::Sender<ScannerTaskEvent> events) {
  const ControlStatus status = exposure_status(std::move(given_status));
  ScannerTaskEvent event;
  // Moves the event away, so it must be the last thing done on its path; each path through this
  // function sends one event.
  auto report = [&](Error e) {
    event.failure = std::move(e);
    events.send(std::move(event));
  };
  if (status) status("Opening scanner…");
  auto opened = scanners::open_velket_session(uuid, true);
  if (!opened.ok()) return report(scanner_open_failed_error(opened.error()));
  scanners::SharedVelketSession shared(std::move(opened).value());

  Result<std::optional<Uniformity>> result = std::optional<Uniformity>{};
  try {
    result = calibrate_on(shared, uuid, cancel, status);
  } catch (const std::exception& e) {
    // A fault in the measurement must not leave the LEDs lit nor end the
    // program; the stream is flushed below all the same.
    OSTREL_ERROR(uniformity_log_target, "uniformity: the flat-field calibration failed: {}", e.what());
    result = fail_fmt("the flat-field calibration failed: {}", e.what());
  }
  // Flushed and closed before any event goes out, so the receiver does not hear of the end while
  // this run still holds the session.
  scanners::velket_flush_stream(*shared.session);
  shared.session.reset();

  if (!result.ok()) return report(std::move(result).error());
  if (!*result) {
    event.outcome = ScannerTaskOutcome::cancelled;
  } else if ((*result)->ir_frames == 0) {
    // The event carries the note only when no infrared frames were stored; a full success leaves
    // the outcome at its default.
    event.infrared_note = (*result)->ir_note;
  }
  events.send(std::move(event));
}

Result<Thread> spawn_led_zero_thread(scanners::ScannerUuid uuid, std::shared_ptr<const std::atomic<bool>> cancel,
                                     ControlStatus status, chan::Sender<ScannerTaskEvent> events) {
  // The lambda owns its copies, including a share of the cancel flag, so the thread does not
  // depend on the caller's objects staying alive.
  return spawn_named(ThreadSpec{.name = "flat-field"},
                     [uuid, cancel = std::move(cancel), status = std::move(status), events = std::move(events)]() {
                       led_zero_thread(uuid, cancel, status, events);
                     });
}

}  // namespace ostrel::pipeline
