#include "scanners/stream_state.h"

#include <algorithm>

namespace ostrel::scanners {

uint64_t packets_per_frame(const VelketModel& model) {
  return (frame_bytes(model) + packet_payload_bytes - 1) / packet_payload_bytes;
}

size_t assembler_channel_capacity(const VelketModel& model) {
  return static_cast<size_t>(std::max<uint64_t>(2048, 16 * packets_per_frame(model)));
}

StreamState::StreamState(const VelketModel& model_, uint64_t queue_depth_, std::chrono::steady_clock::time_point epoch_)
    : epoch(epoch_), model(model_), queue_depth(queue_depth_) {}

uint64_t stream_clock_ms(const StreamState& state, std::chrono::steady_clock::time_point now) {
  if (now < state.epoch) return 1;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.epoch).count();
  return static_cast<uint64_t>(ms) + 1;
}

SessionFlags make_session_flags() {
  return SessionFlags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<bool>>(false)};
}

}  // namespace ostrel::scanners
