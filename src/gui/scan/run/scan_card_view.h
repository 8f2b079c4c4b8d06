// The scan cards in the main window, newest first: each card draws what
// scan_card.h works out and turns its clicks into presses (stop, pause,
// resume, dismiss, put the roll on screen) that the window's queue carries
// out at the frame's end (gui/app/roll_action_queue.h).
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/running_scans.h"
#include "gui/services/clock.h"
#include "gui/services/repaint.h"
#include "library/roll_list.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ostrel::gui {

// What one click on a card asks for.
struct ScanCardPress {
  enum class Kind : uint8_t { pause_scan, resume_scan, stop_scan, dismiss_scan, show_open_roll, open_library_roll };
  Kind kind = Kind::show_open_roll;
  uint64_t id = 0;               // the scan's key; for show_open_roll the open roll's id
  std::filesystem::path folder;  // open_library_roll: the roll's folder
};

// The parts of the window's state the cards take (gui/app/state_parts.h
// gathers them): the scans, the open and current rolls, the library's list
// for a finished roll's record, the clock and the repaint handle.
struct ScanCardsParts {
  RunningScans& running;
  const std::vector<RollSession>& rolls;
  std::optional<uint64_t> current_roll;
  const std::vector<library::RollListEntry>& library_rolls;
  const Clock& clock;
  RepaintHandle repaint;
};

// All cards, in the current ImGui window; nothing when there is no scan.
// Returns the presses of this frame in the order they were made.
std::vector<ScanCardPress> draw_scan_cards(const ScanCardsParts& parts);

}  // namespace ostrel::gui
