// The watchdog of a running scan's stream, looked at once per frame: a
// stream that stays silent past its allowance, or that loses two frames in
// a row, is stopped and started again where the roll ends, so that the
// stitcher carries on from there. Silence is retried three times; lost
// frames without limit, but at most once every 3 s.
#pragma once

#include "gui/scan/run/scan_slot.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::gui {

inline constexpr std::chrono::seconds lost_restart_spacing{3};

// Stops the stream and starts it again; the error's text when either fails.
using StreamRestart = std::function<std::optional<std::string>()>;

// The restart of a scan's stream on its scanner: stop, set the resume
// marker to the captures counted so far, start with the scan's kind and
// exposure.
std::optional<std::string> restart_scan_stream(ActiveScan& scan);

// One look at the slot's stream: does nothing unless the scan runs and its
// scanner is there. `frontier` is only printed.
void watch_scan_stream(ScanSlot& slot, uint32_t frontier, std::chrono::steady_clock::time_point now,
                       const StreamRestart& restart);

}  // namespace ostrel::gui
