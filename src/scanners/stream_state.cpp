/*
 * Works out the sizes that bound the stream's channels and the clock values its watches compare.
 * Sizes follow from the model and the capture kind. Times are milliseconds from the record's epoch
 * plus 1, and the silence judgement turns the device's own clock back into that scale.
 */
#include "scanners/stream_state.h"

#include <algorithm>

namespace ostrel::scanners {

uint64_t packets_per_frame(const VelketModel& model) {
  return (frame_bytes(model) + packet_payload_bytes - 1) / packet_payload_bytes;
}

size_t assembler_channel_capacity(const VelketModel& model) {
  // At 121 packets the product is 1,936, so 2,048 holds; the product takes over above 128 packets.
  return static_cast<size_t>(std::max<uint64_t>(2048, 16 * packets_per_frame(model)));
}

uint64_t capture_bytes(const CaptureFrame& capture) {
  uint64_t bytes = 0;
  for (const std::vector<uint16_t>& plane : capture.planes) bytes += plane.size() * sizeof(uint16_t);
  return bytes;
}

uint64_t capture_bytes(const VelketModel& model, CaptureKind kind) {
  return frames_per_position(kind) * model.row_pixels * model.capture_rows * sizeof(uint16_t);
}

size_t capture_channel_holds(const VelketModel& model, CaptureKind kind) {
  return static_cast<size_t>(std::max<uint64_t>(1, capture_channel_bytes / capture_bytes(model, kind)));
}

StreamState::StreamState(const VelketModel& model_, uint64_t queue_depth_, std::chrono::steady_clock::time_point epoch_)
    : epoch(epoch_), model(model_), queue_depth(queue_depth_) {}

uint64_t stream_clock_ms(const StreamState& state, std::chrono::steady_clock::time_point now) {
  // Checked first because a negative count would wrap to a huge unsigned value.
  if (now < state.epoch) return 1;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.epoch).count();
  return static_cast<uint64_t>(ms) + 1;
}

uint64_t silence_judged_now_ms(const StreamState& state, uint64_t watch_started_ms, uint64_t now_ms,
                               std::optional<std::chrono::nanoseconds> silence_clock_now) {
  if (watch_started_ms == 0 || !silence_clock_now) return now_ms;
  // Loaded before its stamp, the reverse of the storing order, so the stamp is never older than
  // the field and the silence is not overstated.
  const uint64_t data_ms = state.last_transfer_ms.load();
  uint64_t since_ms = data_ms;
  int64_t stamp_ns = state.last_transfer_silence_ns.load();
  if (data_ms < watch_started_ms) {
    const uint64_t request_ms = state.request_started_ms.load();
    if (request_ms == 0) return now_ms;
    since_ms = std::min(request_ms, watch_started_ms);
    stamp_ns = state.request_started_silence_ns.load();
  }
  // With data at 5,000 ms, 300 ms of device silence since its stamp and now_ms 9,000, the result
  // is 5,300.
  const int64_t silent_ns = silence_clock_now->count() - stamp_ns;
  const auto silent_ms = static_cast<uint64_t>(std::max<int64_t>(0, silent_ns / 1'000'000));
  return std::min(now_ms, since_ms + silent_ms);
}

SessionFlags make_session_flags() {
  return SessionFlags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<bool>>(false)};
}

}  // namespace ostrel::scanners
