// The scan cards in the main window, newest first: each card draws what
// scan_card.h works out and turns its clicks into presses (stop, pause,
// resume, dismiss, put the roll on screen) that the window's queue carries
// out at the frame's end (gui/app/roll_action_queue.h).
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/run/scan_card.h"
#include "gui/services/clock.h"
#include "gui/services/repaint.h"
#include "library/roll_list.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// How long a finished card shows in full before it folds to one line.
inline constexpr std::chrono::seconds finished_card_unfolded_for{10};

// The card's roll as the scan history names it, else its folder's name.
std::string scan_card_roll_title(const ScanSlot& slot, const std::vector<library::RollListEntry>& library_rolls);

// Whether a card shows as one line: its scan finished a while ago and it
// carries no warning (a warning keeps it whole until dismissed).
bool scan_card_folded(const ScanSlot& slot, const CardText& text, std::chrono::steady_clock::time_point now);

// All cards, in the current ImGui window; nothing when there is no scan.
// Returns the presses of this frame in the order they were made.
std::vector<ScanCardPress> draw_scan_cards(const ScanCardsParts& parts);

}  // namespace ostrel::gui
