// What the watchdog of a scan's stream remembers between frames: the
// silence restarts since data last flowed, and when the stream was last
// restarted for lost frames.
#pragma once

#include "gui/scan/film_window/film_jog.h"

#include <chrono>
#include <optional>

namespace ostrel::gui {

struct ScanStreamWatch {
  // Attempts and the give-up mark; its start time follows the stream's.
  StreamWatch silence;
  // The last silence restart stopped the stream but could not start it: the
  // stream then reads as never started, so the silence is counted from that
  // attempt instead.
  bool restart_failed = false;
  std::optional<std::chrono::steady_clock::time_point> lost_restart_at;
};

}  // namespace ostrel::gui
