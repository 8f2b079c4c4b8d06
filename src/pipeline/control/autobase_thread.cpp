/*
 * Runs one film-base search from opening the scanner to sending the answer, with Prepared as the
 * state passed between the steps. prepare fills it and stops at the first failed check,
 * find_film_base works through the drive in it, and finish quiets the scanner and may replace the
 * search's outcome with an error of its own. autobase_thread strings these together, turns
 * failures and standard exceptions into text, and drops the session before it sends its event. The
 * two checks that need no scanner, empty_gate_reference and autobase_model_refusal, can be called
 * on their own.
 */
#include "pipeline/control/autobase_thread.h"

#include "base/log.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/flat_field.h"
#include "scanners/capture_requests.h"
#include "scanners/sensing.h"
#include "scanners/stream_state.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <system_error>

namespace ostrel::pipeline {

using scanners::VelketSession;

namespace {

constexpr float empty_gate_level = 0.7589844f;  // 0.8 − 168 / 4096, as a float
constexpr double tiny_gain = 0.000001;
constexpr double tiny_gain_reciprocal = 1'000'000.0025;  // 1 / 0.000001 taken as a float
constexpr std::chrono::milliseconds drain_wait{20};

Error scanner_error(const scanners::VelketError& e) { return e.to_error(); }

// What the thread holds while the search runs.
struct Prepared {
  // The drive holds a second reference to this session, so both have to be dropped before the
  // session can close.
  std::shared_ptr<scanners::SharedVelketSession> session;
  BaseDrive drive;
  Rgb empty_gate{};
};

// Steps before the search; the session, once open, is handed back through
// `session` so that it is closed whatever follows.
Result<void> prepare(AutobaseRun& run, Prepared& p) {
  auto opened = scanners::open_velket_session(run.scanner, true);
  if (!opened.ok()) return fail_fmt("failed to open scanner: {}", opened.error().text());
  // Stored before any further check, so that an early return below still leaves the session where
  // autobase_thread releases it.
  p.session = std::make_shared<scanners::SharedVelketSession>(std::move(opened).value());

  const auto calibration = load_cached_calibration(run.scanner);
  if (!calibration || !calibration->uniformity) return fail("this scanner has no calibration: calibrate it first");
  // A reference into the calibration record, which the local shared pointer keeps alive until the
  // pulses are copied into the drive at the end.
  const auto& pulse = calibration->uniformity->pulse_us;

  auto flat = OSTREL_TRY(load_flat_field(run.scanner));
  if (!flat) return fail("this scanner has no flat field: calibrate it first");
  cv::Mat gain = std::move(flat->colour_gain);
  flat.reset();  // the infrared and blue gains are not needed
  // Has to come before the gain is moved into the drive, which leaves this matrix empty.
  p.empty_gate = OSTREL_TRY(empty_gate_reference(gain));

  auto checked = p.session->with([&](VelketSession& s) -> Result<void> {
    // The model is checked before the stop, sensing and halt calls, so a refused model gets none
    // of them.
    if (auto refusal = autobase_model_refusal(s.model)) return fail(std::move(*refusal));
    if (auto stopped = scanners::velket_stop_stream(s); !stopped.ok()) return fail(scanner_error(stopped.error()));
    // Only a successful reading that gives a hold reason refuses the search; if the sensing itself
    // cannot be read, the search goes ahead.
    if (auto sensing = scanners::read_scanner_sensing_blocking(s); sensing.ok()) {
      if (auto reason = scanners::led_hold_reason(*sensing)) {
        return fail_fmt("the scanner is not firing its LEDs: {}", *reason);
      }
    }
    if (auto halted = scanners::velket_halt_transport(s); !halted.ok()) return fail(scanner_error(halted.error()));
    if (auto fed = scanners::velket_stop_feed(s); !fed.ok()) return fail(scanner_error(fed.error()));
    return {};
  });
  OSTREL_TRY(std::move(checked));

  if (run.debug_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*run.debug_folder, ec);
    if (ec) {
      return fail(Error(os_error_text(ec.value()))
                      .context(fmt::format("creating {}", log::escape_outside_text(run.debug_folder->string()))));
    }
  }

  p.drive.dump_folder = run.debug_folder;
  p.drive.session = p.session;
  p.drive.cancel = run.cancel;
  p.drive.flat_field = std::move(gain);
  // Calibration pulses for the three colours with infrared at 0, the exposure for which
  // p.empty_gate was worked out.
  p.drive.pulses = {pulse[0], pulse[1], pulse[2], 0};
  return {};
}

// After the search: the stream stopped and flushed, the captures drained,
// the levelled pulses set when a base was found.
Result<AutoBaseOutcome> finish(Prepared& p, Result<AutoBaseOutcome> outcome) {
  stop_drive_stream(p.drive);
  // Points into the local outcome, which therefore must not be moved from until the pulses have
  // been set.
  const AutoBaseFound* found = outcome.ok() ? std::get_if<AutoBaseFound>(&*outcome) : nullptr;
  auto set = p.session->with([&](VelketSession& s) -> Result<void, scanners::VelketError> {
    scanners::velket_flush_stream(s);
    scanners::velket_drop_queued_captures(s, drain_wait);
    // Comes last, after the flush and the drop. With no base found, the pulses are left as the
    // search had them.
    if (found) return scanners::velket_set_led_pulses(s, found->exposure.pulses);
    return {};
  });
  // A failure here takes the place of the search's outcome, even of a found base, because the
  // scanner is then not in the state that outcome promises.
  if (!set.ok()) return fail(scanner_error(set.error()));
  return outcome;
}

}  // namespace

// Sums the reciprocal gains of each channel and divides the pixel count by the sum, which gives
// the harmonic mean. Two pixels with gains 1 and 2 sum to 1.5, so the mean is 2 / 1.5 = 1.333 and
// the channel reads 0.7589844 × 1.333 = 1.012.
Result<Rgb> empty_gate_reference(const cv::Mat& gain) {
  if (gain.channels() != 3) return fail_fmt("expected a three-channel flat field, got type {}", gain.type());
  const auto values = OSTREL_TRY(float_pixels(gain));
  const auto rows = static_cast<size_t>(gain.rows);
  const auto cols = static_cast<size_t>(gain.cols);
  const size_t v = std::min<size_t>(rows, 512);
  // Centres the band: 600 rows give rows 44 to 555, while 512 rows or fewer are used whole, from
  // row 0.
  const size_t first = (rows - v) / 2;
  double sums[3] = {0, 0, 0};
  for (size_t y = first; y < first + v; ++y) {
    const float* row = values.data() + y * cols * 3;
    for (size_t i = 0; i < cols * 3; ++i) {
      const double g = row[i];
      // A gain that is 0 or not a number counts as the largest reciprocal.
      sums[i % 3] += (std::isnan(g) || g <= tiny_gain) ? tiny_gain_reciprocal : 1.0 / g;
    }
  }
  Rgb out{};
  for (size_t c = 0; c < 3; ++c) {
    out[c] = static_cast<float>(static_cast<double>(empty_gate_level) * static_cast<double>(v * cols) / sums[c]);
  }
  return out;
}

std::optional<std::string> autobase_model_refusal(const scanners::VelketModel& m) {
  // Compares geometry and not names, so a model with another name passes when all five numbers
  // agree.
  const scanners::VelketModel& set_up = scanners::velket_135();
  if (m.row_pixels == set_up.row_pixels && m.capture_rows == set_up.capture_rows &&
      m.step_columns == set_up.step_columns && m.step_travel == set_up.step_travel &&
      m.pixels_per_mm == set_up.pixels_per_mm) {
    return std::nullopt;
  }
  return fmt::format("the automatic film base is set up for the frames and steps of a {}, and has not been for a {}'s",
                     set_up.name, m.name);
}

void autobase_thread(AutobaseRun run) {
  Prepared p;
  // A placeholder, which each path through the block below replaces.
  Result<AutoBaseOutcome> outcome = fail("the film-base search did not run");
  try {
    auto prepared = prepare(run, p);
    if (!prepared.ok()) {
      outcome = fail(std::move(prepared).error());
    } else {
      const auto began = std::chrono::steady_clock::now();
      // The search is an argument of finish, so it has ended before finish stops the stream.
      outcome = finish(p, find_film_base(p.drive, AutoBaseSettings{run.zero, run.return_to_start, run.film_kind},
                                         p.empty_gate, run.status));
      // Covers the clean-up in finish as well as the search.
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
      OSTREL_INFO(autobase_log_target, "[auto-base] {} looks in {:.1f} s", p.drive.looks, took.count());
    }
  } catch (const std::exception& e) {
    // A fault in the search must still close the session and answer the pane.
    OSTREL_ERROR(autobase_log_target, "[auto-base] the search failed: {}", e.what());
    outcome = fail_fmt("the film-base search failed: {}", e.what());
  }
  // Drive first, then the session: with both references gone before the event is sent, this thread
  // no longer holds the scanner when the receiver hears of the result.
  p.drive = BaseDrive{};
  p.session.reset();
  // A cancelled search, or one without film, is still an outcome; only an error travels as text.
  AutobaseEvent event = outcome.ok() ? AutobaseEvent{std::move(*outcome)}
                                     : AutobaseEvent{fmt::format("{:#}", outcome.error())};
  (void)run.events.send(std::move(event));
}

Result<Thread> spawn_autobase_thread(AutobaseRun run) {
  // The lambda is mutable so that the run can be moved out of it, which means it can be called
  // only once.
  return spawn_named(ThreadSpec{}, [run = std::move(run)]() mutable { autobase_thread(std::move(run)); });
}

}  // namespace ostrel::pipeline
