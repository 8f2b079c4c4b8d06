// The scan history column: a header with the library's summary and the
// Import / Export button, the panel's message line and the roll-open
// notice, then one card per roll of the library list with its preview,
// what its record says and its actions (put it on screen, delete its
// folder after a confirmation, trim its scan file). A card only fills
// slots while it is drawn; the slots are acted on after the last card.
#pragma once

#include "gui/app/app_state.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::gui {

// The refused opening's notice while fewer than 6 s have passed since it
// was posted; none after.
const std::string* roll_open_notice_text(const ScreenMessages& messages, const Clock& clock);

// Whole state: its Import / Export button opens a dialog refused while other screens work.
void draw_scan_history_header(AppState& state);

// The cards, given the folder of the roll on screen, and their actions.
// Whole state: the column's top-level draw; its cards open, trim and delete rolls.
void draw_scan_history(AppState& state, const std::optional<std::filesystem::path>& shown_folder);

// The card's "Delete" in its confirmation row: the folder is removed when
// it is a real folder directly in the library's "scans" that nothing uses,
// its open roll is closed and its card leaves the list. A failure is
// logged, kept on the panel's message line, and the card stays.
// Whole state: the roll's scans, its open session and the queued roll actions all change.
void delete_history_roll(AppState& state, size_t index);

}  // namespace ostrel::gui
