// The roll's own actions that the screens queue during a frame, carried out
// at its end (gui/app/roll_action_queue.h): making an open roll current and
// closing rolls. They act on the whole state: a close may be held back by
// the question about an unsaved roll, which then carries it out itself.
// Opening one is library_roll_open's.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ostrel::gui {

struct AppState;

// Makes that open roll current; an id no longer open is passed over.
void show_open_roll(AppState& state, uint64_t roll_id);

// Closes the current roll, asking first when its last save failed. A roll
// that a scan still writes into stays open, only no longer current.
void close_current_roll(AppState& state);

// Closes the open roll of that folder, asking first when its last save
// failed.
void close_roll_folder(AppState& state, const std::filesystem::path& folder);

}  // namespace ostrel::gui
