// Capture requests: the stream is stopped, drained and started again in one
// capture mode, with or without stepping the transport between captures;
// every capture the assembler then delivers carries the request's number,
// and a waiter takes only captures of its own request.
//
//   OSTREL_TRY(velket_set_led_pulses(session, pulses));
//   const uint32_t n = OSTREL_TRY(velket_start_stream(session, kind_index(CaptureKind::negative_hdr), true));
//   while (auto capture = velket_wait_capture(session, n, 5s)) ...
//   OSTREL_TRY(velket_stop_stream(session));
//
// All block the calling thread, which holds the session for itself.
#pragma once

#include "scanners/capture.h"
#include "scanners/model.h"
#include "scanners/velket_commands.h"
#include "scanners/velket_error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::scanners {

class VelketSession;
class StreamSilenceWatch;
struct StreamState;

inline constexpr uint16_t step_flag = 0x40;
inline constexpr uint64_t step_time_us = 150'000;
inline constexpr std::chrono::milliseconds drain_limit{500};

// The kind's stream mode code: 1, 3, 4, 5, 6, 7, 8.
uint16_t stream_mode_code(CaptureKind kind);
// The extension factor of the kind's extended planes (1 for kinds without).
uint32_t extension_factor(CaptureKind kind);
// The wIndex of the start request: the mode code, | 0x40 when stepping.
uint16_t stream_control_code(CaptureKind kind, bool step);

// Expected time of one capture in µs: "live" 3 × (period + overhead); other
// kinds the sum over their planes of exposure + overhead + 300 (an extended
// plane's exposure is pulse × factor capped at 1,000,000, a pulse above
// 1,000,000 counts 0); stepping adds 150,000.
uint64_t expected_capture_us(CaptureKind kind, bool step, const LedPulses& pulses, uint32_t frame_period_us,
                             const VelketModel& model);

// Waits, polling every 1 ms, until the reader and the assembler are quiet
// (no packet in flight and none for 2 ms), at most `limit`. Never fails.
void drain_stream(const StreamState& state, std::chrono::milliseconds limit = drain_limit);

// Clears the pending mark, then sends stream-control 0. Timeout carries 5.
Result<void, VelketError> velket_stop_stream(VelketSession& session);

// Starts a capture request of kind `kind_index` (0 to 6); returns its number.
Result<uint32_t, VelketError> velket_start_stream(VelketSession& session, uint8_t kind_index, bool step);

// The first capture of request `request` taken from the capture channel
// within `timeout`, dropping captures of other requests; none when the time
// runs out with the channel empty or the assembler has ended.
std::optional<CaptureFrame> velket_wait_capture(VelketSession& session, uint32_t request,
                                                std::chrono::nanoseconds timeout);

// Drops every capture the channel holds, waiting up to `wait` for each next
// one (0: only those already there), keeping `queued_captures` in step.
void velket_drop_queued_captures(VelketSession& session, std::chrono::milliseconds wait);

// How many captures after those already sent may show the film from before
// a move made under a running stream, for a reader that keeps `queue_depth`
// transfers queued and frames of `packets_per_frame` packets: the one being
// assembled and those of the transfers filled but not yet counted.
uint64_t captures_begun_before_move(uint64_t queue_depth, uint64_t packets_per_frame);

// After the film has moved under a running stream: everything the host has
// received so far, and the capture being assembled from it, may show the
// film from before the move. Works them through the assembler and drops
// them; returns the serial of the first capture that began afterwards
// (compare with `capture_serial`), or none when `cancel` goes up or the
// watch on the stream runs out first.
std::optional<uint64_t> velket_drop_stale_captures(VelketSession& session, const std::atomic<bool>& cancel,
                                                   const StreamSilenceWatch& watch);

// Whether `capture` began after what velket_drop_stale_captures dropped, given
// the serial it returned: the one rule by which a measurement tells a capture
// lit by its own pulses (or showing the film where it now stands) from one a
// lagging host took in late, though both carry the measurement's request.
inline bool began_after_stale_captures(const CaptureFrame& capture, uint64_t first_fresh_serial) {
  return capture.capture_serial >= first_fresh_serial;
}

// Leaves the stream stopped, empty and idle with the LED pulses at 0 (a "bw"
// request whose one capture is thrown away). Every error is swallowed.
void velket_flush_stream(VelketSession& session);

}  // namespace ostrel::scanners
