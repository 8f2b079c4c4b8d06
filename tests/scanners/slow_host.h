// A host far slower than the emulated stream, for the tests that show how
// many captures wait for it: it goes on only once the stream stands still
// behind it (the session's capture channel full, and the reader's channel
// to the assembler full behind it) or once more captures wait than the
// bound a test allows (a fault). An event, however long the machine takes.
#pragma once

#include "scanners/stream_state.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ostrel::testing {

// Waits as above for at most two minutes; returns the most captures seen
// waiting meanwhile.
inline uint64_t wait_for_the_stream_to_stand_still(const scanners::StreamState& state, uint64_t held_at_most) {
  const uint64_t assembler_room = scanners::assembler_channel_capacity(state.model);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  uint64_t most_waiting = 0;
  for (;;) {
    const uint64_t waiting = state.queued_captures.load();
    const uint64_t unassembled = state.transfers_received.load() - state.transfers_consumed.load();
    most_waiting = std::max(most_waiting, waiting);
    if (waiting > held_at_most || std::chrono::steady_clock::now() >= until) return most_waiting;
    if (waiting == held_at_most && unassembled >= assembler_room) return most_waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ostrel::testing
