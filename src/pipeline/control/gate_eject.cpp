/*
 * Runs film out of the gate by alternating short moves with judged captures, on a worker thread
 * that owns its scanner session. The thread opens the session and hands it to eject_on, which
 * starts one stream and keeps it for all the hops. After each hop wait_gate_capture discards what
 * was captured before the move and read_gate classifies a newer capture. Cancellation travels as
 * an empty optional, distinct from a failure, up to the outcome. Whatever the outcome, the thread
 * then stops the stream, drains it and closes the session before it sends the event.
 */
#include "pipeline/control/gate_eject.h"

#include "base/log.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/control/scanner_task.h"
#include "scanners/capture_requests.h"
#include "scanners/stream_silence.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <thread>

namespace ostrel::pipeline {

using namespace std::chrono_literals;
using scanners::CaptureFrame;
using scanners::VelketSession;
using Clock = std::chrono::steady_clock;

namespace {

// Indexed by the enum's value, so the order must follow GateState; the assertion below checks just
// the number of names.
constexpr std::array<std::string_view, 4> state_names{"empty", "dense", "base", "image"};
static_assert(state_names.size() == static_cast<size_t>(GateState::image) + 1);

constexpr float hop_units = 40.0f;
constexpr float roller_units = 60.0f;
// Empty readings needed in a row. A single one could be a clear stretch between pictures.
constexpr int empty_needed = 3;
constexpr auto first_capture_extra = 0ms;
// Added to the silence allowance for captures that follow a move, making it 5.4 s instead of 5 s.
constexpr auto hop_capture_extra = 400ms;
constexpr auto capture_wait = 5s;
constexpr auto roller_wait = 800ms;
constexpr auto roller_nap = 25ms;
constexpr auto capture_poll = 100ms;
constexpr auto drain_quiet = 20ms;
constexpr uint8_t gate_mode = static_cast<uint8_t>(scanners::CaptureKind::bw);

Error eject_scanner_error(const scanners::VelketError& e) { return e.to_error(); }

void post(const EjectRequest& r, std::string_view text) {
  if (r.status) r.status(text);
}

// What a judged capture or a hop loop ends in besides a reading.
struct Judged {
  std::optional<GateReading> reading;  // none: cancelled
};

// Waits for a capture and reads it. A cancelled wait gives a Judged without a reading, so callers
// must test for that before using it.
Result<Judged> judge(VelketSession& s, uint32_t request, const std::atomic<bool>& cancel,
                     std::chrono::milliseconds extra) {
  auto capture = OSTREL_TRY(wait_gate_capture(s, request, cancel, extra));
  if (!capture) return Judged{};
  return Judged{OSTREL_TRY(read_gate(*capture))};
}

// Steps 2 to 6 on the open session: the outcome, or the failure.
Result<EjectOutcome> eject_on(VelketSession& s, const EjectRequest& r, const std::atomic<bool>& cancel) {
  // Sets the direction of the hops and of the final roller move alike: forward through the
  // scanner, or back.
  const float sign = r.through ? 1.0f : -1.0f;
  // The lambda gives these calls a scope whose error type is VelketError, so OSTREL_TRY can pass
  // it on and one line below converts it. Motion is halted first, so the opening capture is taken
  // with the film at rest.
  auto prepared = [&]() -> Result<uint32_t, scanners::VelketError> {
    OSTREL_TRY(scanners::velket_halt_transport(s));
    OSTREL_TRY(scanners::velket_stop_feed(s));
    OSTREL_TRY(scanners::velket_set_led_pulses(s, r.pulses));
    return scanners::velket_start_stream(s, gate_mode, false);
  }();
  if (!prepared.ok()) return fail(eject_scanner_error(prepared.error()));
  const uint32_t request = *prepared;

  const Judged first = OSTREL_TRY(judge(s, request, cancel, first_capture_extra));
  if (!first.reading) return EjectOutcome::stopped;
  const GateReading& g = *first.reading;
  OSTREL_INFO(gate_log_target, "[eject] start: gate {} (mean {:.2f}, texture {:.3f}, clipped {:.0f}%)",
              gate_state_name(g.state), g.mean, g.texture, g.clipped * 100.0f);
  post(r, g.state == GateState::empty ? "Gate already empty, clearing…" : "Ejecting…");

  const auto start = Clock::now();
  // The clock starts after the scanner is open and the first capture judged, so a slow start does
  // not eat into the hop time.
  const auto deadline = start + r.hop_time;
  // The look before any move counts too: a gate that is empty at the start needs two more empty
  // readings, not three.
  int empties = g.state == GateState::empty ? 1 : 0;
  bool film_seen = g.state != GateState::empty;
  uint32_t hops = 0;
  while (empties < empty_needed) {
    // Tested between hops, so a hop already begun still gets its full wait for a capture and the
    // total can run past the deadline.
    if (Clock::now() >= deadline) {
      OSTREL_WARN(gate_log_target, "[eject] no empty gate after {} hops; giving up", hops);
      return EjectOutcome::timed_out;
    }
    if (auto moved = scanners::velket_move_film(s, hop_units * sign); !moved.ok()) {
      return fail(eject_scanner_error(moved.error()));
    }
    ++hops;
    const Judged next = OSTREL_TRY(judge(s, request, cancel, hop_capture_extra));
    if (!next.reading) return EjectOutcome::stopped;
    const GateReading& h = *next.reading;
    // Any film resets the count. Empty, empty, image, empty leaves it at 1, and two more empty
    // readings in a row are needed.
    empties = h.state == GateState::empty ? empties + 1 : 0;
    // Stays true once film was read, and at the end decides between ejected and gate_empty.
    film_seen = film_seen || h.state != GateState::empty;
    OSTREL_DEBUG(gate_log_target, "[eject] hop {}: gate {} (mean {:.2f}, texture {:.3f}, clipped {:.0f}%)", hops,
                 gate_state_name(h.state), h.mean, h.texture, h.clipped * 100.0f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    post(r, fmt::format("Ejecting… {:.0f} s", seconds));
  }

  post(r, "Film clear of the gate, clearing the rollers…");
  // No more captures are judged, so the stream ends before the last move.
  if (auto stopped = scanners::velket_stop_stream(s); !stopped.ok()) return fail(eject_scanner_error(stopped.error()));
  if (auto moved = scanners::velket_move_film(s, roller_units * sign); !moved.ok()) {
    return fail(eject_scanner_error(moved.error()));
  }
  const auto roller_end = Clock::now() + roller_wait;
  // Gives the rollers time to finish in naps of at most 25 ms, so that a cancel is noticed
  // quickly. The min keeps the last nap from running past the end.
  while (Clock::now() < roller_end) {
    if (cancel.load()) return EjectOutcome::stopped;
    std::this_thread::sleep_for(std::min<Clock::duration>(roller_nap, roller_end - Clock::now()));
  }
  // Catches a cancel that came during the last nap, after the loop's own test.
  if (cancel.load()) return EjectOutcome::stopped;
  return film_seen ? EjectOutcome::ejected : EjectOutcome::gate_empty;
}

}  // namespace

std::string_view gate_state_name(GateState state) { return state_names[static_cast<size_t>(state)]; }

Result<std::optional<CaptureFrame>> wait_gate_capture(VelketSession& s, uint32_t request,
                                                      const std::atomic<bool>& cancel,
                                                      std::chrono::milliseconds extra) {
  // One allowance covers both dropping the old captures and waiting for a new one.
  const scanners::StreamSilenceWatch watch(s.interface, capture_wait + extra);
  // Captures received or being assembled show the gate as it was before the
  // last move.
  const std::optional<uint64_t> fresh = scanners::velket_drop_stale_captures(s, cancel, watch);
  // No serial means either a cancel or a silent scanner; the flag tells which, so a cancel is not
  // reported as a failure.
  if (!fresh) {
    if (cancel.load()) return std::optional<CaptureFrame>{};
    return fail_fmt("no frame from the scanner for {} s", capture_wait.count());
  }
  for (;;) {
    if (cancel.load()) return std::optional<CaptureFrame>{};
    if (watch.ran_out()) return fail_fmt("no frame from the scanner for {} s", capture_wait.count());
    // Short waits let the loop look at the cancel flag and the silence watch between them. A
    // capture with a serial below fresh is thrown away and the wait goes on.
    auto capture = scanners::velket_wait_capture(s, request, capture_poll);
    if (capture && capture->capture_serial >= *fresh) return std::optional<CaptureFrame>{std::move(capture)};
  }
}

Result<GateReading> read_gate(const CaptureFrame& capture) {
  const cv::Mat grey = OSTREL_TRY(capture_to_grey(capture, nominal_ratios()));
  GateReading g;
  // Taken from the capture itself, not from the grey image, whose conversion mixes the channels.
  g.clipped = static_cast<float>(clipped_sample_share(capture));
  OSTREL_TRY(opencv_result([&] {
    g.mean = static_cast<float>(cv::mean(grey)[0]);
    cv::Mat small;
    // Area averaging by 64 smooths out grain and noise, so the deviation measures picture content.
    // The lower bound of 1 keeps a small image from shrinking to nothing.
    cv::resize(grey, small, cv::Size(std::max(grey.cols / 64, 1), std::max(grey.rows / 64, 1)), 0, 0,
               cv::INTER_AREA);
    cv::Scalar mean, deviation;
    cv::meanStdDev(small, mean, deviation);
    g.texture = mean[0] > 0 ? static_cast<float>(deviation[0] / mean[0]) : 0.0f;
  }));
  // The order decides: heavy clipping wins before mean and texture are looked at. With little
  // clipping, a mean of 0.5 and a deviation of 0.02 give a texture of 0.04, which is base.
  if (g.clipped >= 0.5f) {
    g.state = GateState::empty;
  } else if (g.mean < 0.04f) {
    g.state = GateState::dense;
  } else if (!(g.texture >= 0.1f)) {  // a texture that is not a number counts as base
    g.state = GateState::base;
  } else {
    g.state = GateState::image;
  }
  return g;
}

void gate_eject_thread(EjectRequest r, chan::Sender<GateEvent> events) {
  // Stands in when the request has no cancel flag, so the code below can read one without testing
  // for null.
  static const std::atomic<bool> never{false};
  const std::atomic<bool>& cancel = r.cancel ? *r.cancel : never;
  post(r, "Opening scanner…");
  auto opened = scanners::open_velket_session(r.scanner, true);
  if (!opened.ok()) {
    events.send(fail(scanner_open_failed_error(opened.error())));
    return;
  }
  std::unique_ptr<VelketSession> session = std::move(opened).value();
  VelketSession& s = *session;

  Result<EjectOutcome> outcome = EjectOutcome::stopped;
  // An exception that left the thread's function would end the program; here it becomes a failed
  // outcome, and the clean-up below still runs.
  try {
    outcome = eject_on(s, r, cancel);
  } catch (const std::exception& e) {
    OSTREL_ERROR(gate_log_target, "[eject] the eject failed: {}", e.what());
    outcome = fail_fmt("the eject failed: {}", e.what());
  }

  (void)scanners::velket_stop_stream(s);
  // A stopped or failed eject leaves the film where it is, not moving.
  if (!outcome.ok() || (*outcome != EjectOutcome::ejected && *outcome != EjectOutcome::gate_empty)) {
    (void)scanners::velket_halt_transport(s);
    (void)scanners::velket_stop_feed(s);
  }
  // Captures may still arrive after the stop. Taking them until 20 ms pass without one empties the
  // queue before the session closes.
  const uint32_t last_request = s.stream->request_seq.load();
  while (scanners::velket_wait_capture(s, last_request, drain_quiet)) {
  }
  if (outcome.ok()) {
    // A failure gets no status text here; it reaches the receiver through the event alone.
    switch (*outcome) {
      case EjectOutcome::ejected: post(r, "Film ejected."); break;
      case EjectOutcome::stopped: post(r, "Eject stopped."); break;
      case EjectOutcome::timed_out: post(r, "Timed out: the film did not clear the gate. Remove it by hand."); break;
      case EjectOutcome::gate_empty: post(r, "The gate was already empty."); break;
    }
  }
  r.status = nullptr;
  // The session is closed before the event goes out, so whoever receives it can open the scanner
  // again at once.
  session.reset();
  events.send(std::move(outcome));
}

Result<Thread> spawn_gate_eject_thread(EjectRequest request, chan::Sender<GateEvent> events) {
  return spawn_named(ThreadSpec{.name = "gate-eject"},
                     [request = std::move(request), events = std::move(events)]() mutable {
                       gate_eject_thread(std::move(request), std::move(events));
                     });
}

}  // namespace ostrel::pipeline
