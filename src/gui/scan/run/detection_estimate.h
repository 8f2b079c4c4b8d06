// How much dust detection has left on a roll while it runs beside the scan:
// the 512-column tiles still to be examined on the roll's frames and, once
// a tile has finished, the time they will take at the speed seen so far.
// The scan card shows it; working it out changes nothing.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_slot.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::gui {

// What detection has reported of its tiles so far.
struct DetectionProgress {
  uint32_t done_tiles = 0;  // tiles taken up by detection
  uint32_t busy_tiles = 0;  // of those, the ones it may still be working on
  uint64_t done_ms = 0;     // time spent on the done tiles
  std::chrono::steady_clock::time_point started{};
  uint64_t busy_since_ms = 0;  // after `started`, when the busy tiles were handed over
};

// What a scan's card knows of its detection.
struct DetectionCard {
  uint32_t fed_column = 0;    // the first roll column not yet given to detection
  uint32_t queued_tiles = 0;  // tiles handed over
  std::optional<DetectionProgress> progress;
};

enum class DetectionRate : uint8_t { none, unmeasured, measured };

struct DetectionEstimate {
  uint32_t tiles_left = 0;
  DetectionRate rate = DetectionRate::none;
  double seconds_left = 0.0;  // meaningful when the rate is measured
};

// The tiles left and the time they will take; the roll gives its frames,
// frame length and scanned width.
DetectionEstimate estimate_detection_progress(const DetectionCard& card, const RollSession& roll,
                                              std::chrono::steady_clock::time_point now);

// The same under the name the scan card uses.
inline DetectionEstimate estimate_dust_tiles_left(const DetectionCard& card, const RollSession& roll,
                                                  std::chrono::steady_clock::time_point now) {
  return estimate_detection_progress(card, roll, now);
}

// The card's view of a scan's detection: the live feed's fed column and
// tiles, and its statistics as the progress (the tiles written to the
// worker are the done ones; the latest job's may still be in its hands).
DetectionCard detection_card_of(const ScanSlot& slot);

// "Dust detection: {} tile(s) left" or "Dust detection: {} tile(s) left,
// about {}"; none when no tile is left or nothing has been reported yet,
// and the card says what else it knows.
std::optional<std::string> detection_estimate_text(const DetectionEstimate& estimate);

}  // namespace ostrel::gui
