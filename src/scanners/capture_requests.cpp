/*
 * Runs capture requests on a scanner session: a start stops the stream, lets the reader and
 * assembler go quiet, takes a new request number and sends the mode code. Captures come back
 * through the session's channel, where waiters sort them by request number, and whoever takes one
 * out also lowers queued_captures. The atomics in StreamState carry the request's kind, number,
 * start and expected time. After a film move under a running stream, captures are told apart by
 * serial instead, since the request number stays the same.
 */
#include "scanners/capture_requests.h"

#include "base/log.h"
#include "scanners/stream_silence.h"
#include "scanners/stream_state.h"
#include "scanners/velket_log.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

namespace ostrel::scanners {
namespace {

using std::chrono::steady_clock;

constexpr uint64_t exposure_overhead_us = 300;
constexpr std::chrono::milliseconds flush_wait{1000};

struct KindCodes {
  uint16_t mode;
  uint32_t factor;
};
// Indexed by the CaptureKind value, so the rows must keep the enum's order.
constexpr std::array<KindCodes, capture_kind_count> kind_codes{{
    {1, 1},   // live
    {3, 1},   // colour
    {4, 16},  // colour-hdr
    {5, 1},   // bw
    {6, 32},  // bw-hdr
    {7, 4},   // negative-hdr
    {8, 8},   // bw-hdr8
}};
static_assert(kind_codes.size() == capture_kind_count);

// The LED that lights a plane: 0 red, 1 green, 2 blue, 3 infrared.
size_t led_of(PlaneRole role) {
  switch (role) {
    case PlaneRole::r:
    case PlaneRole::r_plus: return 0;
    case PlaneRole::g:
    case PlaneRole::g_plus: return 1;
    case PlaneRole::b:
    case PlaneRole::b_plus: return 2;
    case PlaneRole::ir: return 3;
  }
  return 3;
}

bool extended(PlaneRole role) {
  return role == PlaneRole::r_plus || role == PlaneRole::g_plus || role == PlaneRole::b_plus;
}

bool stalled(const VelketError& e) {
  const auto* t = e.get_if<VelketError::Transfer>();
  return t != nullptr && t->error.kind == usb::TransferErrorKind::stall;
}

}  // namespace

uint16_t stream_mode_code(CaptureKind kind) { return kind_codes[static_cast<size_t>(kind)].mode; }

uint32_t extension_factor(CaptureKind kind) { return kind_codes[static_cast<size_t>(kind)].factor; }

// The mode codes end at 8 and never touch the flag's bit: colour-hdr while stepping is 4 | 0x40 =
// 0x44.
uint16_t stream_control_code(CaptureKind kind, bool step) {
  return static_cast<uint16_t>(stream_mode_code(kind) | (step ? step_flag : 0));
}

uint64_t expected_capture_us(CaptureKind kind, bool step, const LedPulses& pulses, uint32_t frame_period_us,
                             const VelketModel& model) {
  uint64_t total = 0;
  if (kind == CaptureKind::live) {
    total = 3 * (uint64_t{frame_period_us} + model.frame_overhead_us);
  } else {
    for (PlaneRole role : capture_kind_planes(kind)) {
      const uint64_t pulse = pulses[led_of(role)];
      uint64_t exposure = pulse > max_pulse_us ? 0 : pulse;
      // With negative-hdr, a pulse of 300,000 gives 1,200,000 after the factor of 4 and is cut to
      // 1,000,000; the plain plane beside it still counts 300,000.
      if (extended(role)) exposure = std::min<uint64_t>(exposure * extension_factor(kind), max_pulse_us);
      total += exposure + model.frame_overhead_us + exposure_overhead_us;
    }
  }
  return total + (step ? step_time_us : 0);
}

void drain_stream(const StreamState& state, std::chrono::milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    const uint64_t last = state.last_transfer_ms.load();
    const bool caught_up = state.transfers_received.load() == state.transfers_consumed.load();
    // Equal counters alone could be a short gap between packets, so the last transfer must also be
    // more than 2 ms old; 0 means none was recorded. This test comes before the deadline, so even
    // a limit of 0 checks once.
    if (caught_up && (last == 0 || stream_clock_ms(state, steady_clock::now()) > last + 2)) return;
    if (steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<void, VelketError> velket_stop_stream(VelketSession& session) {
  session.stream->request_started_ms.store(0);
  return velket_stream_control(session, 0);
}

Result<uint32_t, VelketError> velket_start_stream(VelketSession& session, uint8_t kind_index, bool step) {
  const CaptureKind kind = capture_kind_from_index(kind_index);
  if (kind == CaptureKind::live && step) return fail(VelketError::Other{"live view does not step the transport"});
  StreamState& state = *session.stream;
  OSTREL_TRY(velket_stop_stream(session));
  drain_stream(state);

  // The pulses and the period serve only the time estimate and the log, so a failed read counts as
  // 0 and does not stop the request.
  const LedPulses pulses = read_led_pulses_blocking(session).value_or(LedPulses{0, 0, 0, 0});
  const uint32_t period = kind == CaptureKind::live ? read_frame_period_blocking(session).value_or(0) : 0;

  // Kind and number are set before the start command, because frames may arrive as soon as the
  // device accepts it. A failed start still uses up its number.
  state.request_kind.store(static_cast<uint32_t>(kind));
  const uint32_t request = state.request_seq.fetch_add(1) + 1;
  if (auto started = velket_stream_control(session, stream_control_code(kind, step)); !started.ok()) {
    // A stall is the device refusing the command; for these two kinds it is reported as firmware
    // that lacks the mode, while other errors pass through unchanged.
    if (stalled(started.error()) && kind == CaptureKind::negative_hdr) {
      return fail(VelketError::Other{
          "the scanner's firmware has no colour negative mode (extended frames at 4 times the pulse): update the "
          "scanner's firmware"});
    }
    if (stalled(started.error()) && kind == CaptureKind::bw_hdr8) {
      return fail(VelketError::Other{
          "the scanner's firmware has no black-and-white mode with the extended frame at 8 times the pulse: update "
          "the scanner's firmware"});
    }
    return fail(started.error());
  }
  state.request_expected_ms.store(expected_capture_us(kind, step, pulses, period, state.model) / 1000);
  state.request_started_silence_ns.store(session.interface.silence_clock().count());
  // Stored last: a non-zero value marks the request as pending, and by then its expected time and
  // silence reading are in place.
  state.request_started_ms.store(stream_clock_ms(state, steady_clock::now()));
  OSTREL_DEBUG(velket_log_target, "stream {} started: {}{}, pulses {} us", request, capture_kind_name(kind),
               step ? ", stepping" : "", pulses_text(pulses));
  return request;
}

std::optional<CaptureFrame> velket_wait_capture(VelketSession& session, uint32_t request,
                                                std::chrono::nanoseconds timeout) {
  // One deadline covers the whole wait, so dropping captures of other requests does not extend it.
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    auto outcome = session.captures.recv_until(deadline);
    auto* capture = std::get_if<CaptureFrame>(&outcome);
    if (capture == nullptr) return std::nullopt;
    // The capture has left the channel whether or not it matches, so it is counted out before the
    // request is compared.
    session.stream->queued_captures.fetch_sub(1);
    if (capture->request == request) return std::move(*capture);
  }
}

uint64_t captures_begun_before_move(uint64_t queue_depth, uint64_t packets_per_frame) {
  // The reader queues a transfer again before it counts the packet it held,
  // so up to queue_depth + 1 filled transfers are uncounted, and the device
  // may already have begun the frame of the packet after them: a run of
  // queue_depth + 2 packets from the first uncounted one. Such a run reaches
  // into at most queue_depth / packets_per_frame + 2 frames, each at most
  // one capture.
  return queue_depth / std::max<uint64_t>(packets_per_frame, 1) + 2;
}

void velket_drop_queued_captures(VelketSession& session, std::chrono::milliseconds wait) {
  for (;;) {
    auto got = wait.count() == 0 ? session.captures.try_recv() : session.captures.recv_for(wait);
    // An empty channel, a timeout and an ended channel all finish the loop here.
    if (!std::holds_alternative<CaptureFrame>(got)) return;
    session.stream->queued_captures.fetch_sub(1);
  }
}

std::optional<uint64_t> velket_drop_stale_captures(VelketSession& session, const std::atomic<bool>& cancel,
                                                   const StreamSilenceWatch& watch) {
  // Read once, so the target stays fixed while the running stream goes on adding transfers.
  const uint64_t received = session.stream->transfers_received.load();
  while (session.stream->transfers_consumed.load() < received) {
    if (cancel.load() || watch.ran_out()) return std::nullopt;
    velket_drop_queued_captures(session, std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  velket_drop_queued_captures(session, std::chrono::milliseconds(0));
  // Every packet counted by now has been assembled, so the captures begun
  // before the move are at most the next ones after those sent.
  const StreamState& state = *session.stream;
  // With 100 captures sent and 4 possibly begun before the move, serials 101 to 104 are suspect
  // and 105 is returned.
  return state.captures_sent.load() + captures_begun_before_move(state.queue_depth, packets_per_frame(state.model)) + 1;
}

void velket_flush_stream(VelketSession& session) {
  (void)velket_stop_stream(session);
  // The pulses go to 0 before the capture, so it runs unlit; if that fails, the stream has already
  // been told to stop.
  if (!velket_set_led_pulses(session, LedPulses{0, 0, 0, 0}).ok()) return;
  if (auto request = velket_start_stream(session, static_cast<uint8_t>(CaptureKind::bw), false); request.ok()) {
    (void)velket_wait_capture(session, *request, flush_wait);
  }
  (void)velket_stop_stream(session);
}

}  // namespace ostrel::scanners
