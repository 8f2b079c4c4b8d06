// A small open roll as the model holds it: numbered frames 1000 columns
// apart, without a scan file, a folder or a window.
#pragma once

#include "roll_model/roll_model.h"

#include <chrono>
#include <cstdint>

namespace ostrel::gui::testing {

inline RollModel numbered_roll(uint32_t frame_count) {
  RollModel roll;
  roll.id = 1;
  for (uint32_t i = 0; i < frame_count; ++i) {
    const uint32_t start = 100 + i * 1000;
    roll.frames.push_back({static_cast<float>(start + 450), start, start + 900, i + 1, true});
  }
  roll.next_frame_number = frame_count + 1;
  return roll;
}

// The roll under the name the rule tests use, `r.roll`, and the time an
// edit is made at, which the test moves by hand.
struct ModelRoll {
  RollModel roll;
  std::chrono::steady_clock::time_point now{};
  explicit ModelRoll(uint32_t frame_count) : roll(numbered_roll(frame_count)) {}
  void advance(std::chrono::milliseconds by) { now += by; }
};

}  // namespace ostrel::gui::testing
