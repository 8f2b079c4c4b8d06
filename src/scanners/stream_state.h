// What an open session's stream threads share without a lock: the stream
// record `StreamState`, the three session flags, and the message from the
// image stream reader to the frame assembler.
//
// Every field is atomic with the default sequentially consistent order, which
// the per-packet order relies on: the reader stores `last_transfer_ms`, then
// increments `transfers_received`, then sends; the assembler increments
// `transfers_consumed` only after it has finished with the message.
#pragma once

#include "scanners/capture.h"
#include "scanners/model.h"
#include "scanners/usb/usb.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::scanners {

// Bytes of pixel data one stream packet carries at most, after its 12-byte header.
inline constexpr uint64_t packet_header_bytes = 12;
inline constexpr uint64_t packet_payload_bytes = 24'528;

// Packets of one frame: frame_bytes / packet_payload_bytes, rounded up (121).
uint64_t packets_per_frame(const VelketModel& model);
// Messages the reader-to-assembler channel holds: max(2,048, 16 × packets_per_frame).
size_t assembler_channel_capacity(const VelketModel& model);
// Bytes of captures the session's capture channel holds. A host slower
// than the stream makes the assembler wait once they are queued, then the
// reader, then the scanner, instead of holding every capture the stream
// makes. Bounded by memory rather than by count, since a capture weighs
// from one plane (3.9 MB) to seven (27.5 MB for negative-hdr): six
// negative-hdr captures, fourteen colour ones. The strip pipeline pauses the
// stream at a third of it (CAPTURE_BACKLOG_PAUSE_BYTES), which with the
// captures still on their way after a stop (captures_begun_before_move, 4
// at the default queue) stays within it, so that a scan pauses before it
// ever waits here.
inline constexpr uint64_t capture_channel_bytes = 6 * 7 * uint64_t{3840} * 512 * 2;

// The bytes a capture's planes hold.
uint64_t capture_bytes(const CaptureFrame& capture);
// The bytes of one capture of this kind from this model, and how many such
// captures the capture channel holds (at least one).
uint64_t capture_bytes(const VelketModel& model, CaptureKind kind);
size_t capture_channel_holds(const VelketModel& model, CaptureKind kind);

struct StreamState {
  StreamState(const VelketModel& model, uint64_t queue_depth,
              std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now());
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  const std::chrono::steady_clock::time_point epoch;  // origin of the millisecond fields
  const VelketModel& model;
  const uint64_t queue_depth;  // transfers the reader keeps queued

  std::atomic<uint64_t> queued_captures{0};     // captures waiting in the capture channel
  std::atomic<uint64_t> captures_sent{0};       // after the increment: the capture's serial
  std::atomic<uint64_t> request_started_ms{0};  // ms from epoch to the pending request's start + 1; 0: none
  std::atomic<uint64_t> last_transfer_ms{0};    // ms from epoch to the last packet handed on + 1; 0: none yet
  std::atomic<uint64_t> request_expected_ms{0}; // expected time of one capture of the pending request
  // The device's silence clock (usb::Interface::silence_clock, in ns) when
  // the two fields above it were last stored, each stored just before its
  // field: the silence since either is that clock now less its stamp.
  std::atomic<int64_t> request_started_silence_ns{0};
  std::atomic<int64_t> last_transfer_silence_ns{0};
  std::atomic<uint64_t> transfers_received{0};  // packets handed to the assembler
  std::atomic<uint64_t> transfers_consumed{0};  // packets the assembler has finished with
  std::atomic<uint32_t> discards_in_a_row{0};   // frames discarded since the last complete one
  std::atomic<uint32_t> frames_discarded{0};    // short, long or gapped
  std::atomic<uint32_t> frames_retaken{0};      // reported bad by the scanner and taken again
  std::atomic<uint32_t> frames_abandoned{0};    // cut off by the next frame's first packet
  std::atomic<uint32_t> transfer_errors{0};     // transfers that completed with an error
  std::atomic<uint32_t> queue_short_by{0};      // transfers missing from the queue; 0 at full depth
  std::atomic<uint32_t> request_kind{0};        // CaptureKind index of the current request
  std::atomic<uint32_t> request_seq{0};         // number of the latest request; the first is 1
};

// Milliseconds from the record's epoch to `now`, plus 1, so that 0 keeps
// meaning "never": a time before the epoch gives 1.
uint64_t stream_clock_ms(const StreamState& state, std::chrono::steady_clock::time_point now);

// The stream clock's `now_ms` as far as the device has kept silent, for a
// watch on the stream set at `watch_started_ms` (0: none). The silence is
// counted from the later of the watch's start and the last data, by the
// device's silence clock (usb::Interface::silence_clock, read as
// `silence_clock_now`) since the stamp taken there; with no data since the
// watch started, from the pending request's stamp, counted from the earlier
// of that request's start and the watch's, so that the silence judged is
// never longer than the device kept. Data in the very millisecond the watch
// started counts as data since it. With no pending request (a failed start)
// or no silence clock (`nullopt`), or nothing watched, it is `now_ms`: a real
// scanner's silence clock is the computer's, which gives `now_ms` anyway,
// while the emulated one, starved by a busy computer, is never counted silent
// while it could not run.
uint64_t silence_judged_now_ms(const StreamState& state, uint64_t watch_started_ms, uint64_t now_ms,
                               std::optional<std::chrono::nanoseconds> silence_clock_now);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The session's flags, all false at opening: `stop` (raised once by the
// session's drop), `stream_dead` (raised by the reader when the scanner goes
// away; never lowered), `single_frames` (raised by the film-base search while
// it drives the scanner).
struct SessionFlags {
  SharedFlag stop;
  SharedFlag stream_dead;
  SharedFlag single_frames;
};
SessionFlags make_session_flags();

// One stream packet, as the reader hands it to the assembler.
struct AssemblerInput {
  std::vector<uint8_t> payload;  // the pixel data after the header; may be empty
  uint32_t packet_count = 0;     // header word 1
  uint32_t chunk_position = 0;   // header word 2
  uint32_t start_word = 0;       // header word 3
  uint32_t gap_us = 0;           // since the previous completion
  uint16_t in_flight = 0;        // transfers still queued when this one was taken
  uint16_t quick_run = 0;        // completions in a row less than 40 µs apart
  // Or, in place of `payload`, the transfer the packet came in, handed on
  // whole rather than copied: its payload is the `transfer_payload` bytes
  // after the header.
  usb::TransferBuffer transfer;
  size_t transfer_payload = 0;

  // The pixel data, wherever it is held.
  [[nodiscard]] std::span<const uint8_t> payload_bytes() const {
    if (transfer.empty()) return payload;
    return transfer.bytes().subspan(packet_header_bytes, transfer_payload);
  }
};

}  // namespace ostrel::scanners
