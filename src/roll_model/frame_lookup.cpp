/*
 * Finds frames by a linear search in one place, frame_index, which both pointer lookups go
 * through, so all of them agree on the first match.
 */
#include "roll_model/frame_lookup.h"

#include <algorithm>

namespace ostrel::gui {

std::optional<size_t> frame_index(const std::vector<pipeline::FrameSpan>& frames, uint32_t number) {
  const auto it =
      std::find_if(frames.begin(), frames.end(), [number](const pipeline::FrameSpan& f) { return f.number == number; });
  if (it == frames.end()) return std::nullopt;
  return static_cast<size_t>(it - frames.begin());
}

// The pointer aims into the caller's vector and goes stale when its elements move, as on an
// insertion.
const pipeline::FrameSpan* find_frame(const std::vector<pipeline::FrameSpan>& frames, uint32_t number) {
  const std::optional<size_t> at = frame_index(frames, number);
  return at ? &frames[*at] : nullptr;
}

pipeline::FrameSpan* find_frame(std::vector<pipeline::FrameSpan>& frames, uint32_t number) {
  const std::optional<size_t> at = frame_index(frames, number);
  return at ? &frames[*at] : nullptr;
}

}  // namespace ostrel::gui
