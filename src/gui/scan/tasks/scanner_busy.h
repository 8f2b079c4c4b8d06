// Whether a scanner is busy, and with what. Every screen that starts work
// on a scanner or shows what it does asks this one rule, so a scanner reads
// the same everywhere on one frame.
#pragma once

#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "scanners/scanner_uuid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::gui {

// In the order the rule checks them; the number is the word's index.
enum class ScannerBusy : uint8_t {
  Scanning = 0,
  FinishingLastScan = 1,
  InFilmWindow = 2,
  Calibrating = 3,
  Ejecting = 4,
  FindingFilmBase = 5,
  UpdatingSoftware = 6,
};

inline constexpr std::array<std::string_view, 7> busy_words = {
    "scanning", "finishing the last scan", "in the film window",    "calibrating",
    "ejecting", "finding the film base",   "updating its software",
};

inline std::string_view busy_word(ScannerBusy busy) { return busy_words[static_cast<size_t>(busy)]; }

// First match wins: an unfinalised scan on the scanner (scanning while it
// still captures, else finishing), the film window, a calibration, an
// eject, a film-base search, a software update aimed at it. Reads only.
std::optional<ScannerBusy> scanner_busy_reason(const RunningScans& running, const ScannerTasksState& tasks,
                                               const scanners::ScannerUuid& uuid);

}  // namespace ostrel::gui
