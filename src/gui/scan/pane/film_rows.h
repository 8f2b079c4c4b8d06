// The Scan pane's film rows: the Film combo (New…, Auto, the slide presets
// and this scanner's saved films), what is on record for the choice, Edit
// and Delete with its confirmation, opening the film window, and the next
// roll's name and lab number.
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scan_pane_parts.h"
#include "gui/services/clock.h"

#include <optional>
#include <string>

namespace ostrel::gui {

class TextureRegistry;

inline constexpr const char* auto_film_label = "Auto (Colour / BW negative only)";

// The choice made valid for this frame: New, a film no longer in the
// database or one of another scanner falls back to Auto.
void keep_film_choice_valid(ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts);

// The exposure the last film-base search set on `scanner`, if any.
std::optional<LedPulses> last_auto_exposure_of(const ScannerTasksState& tasks, const scanners::ScannerUuid& scanner);

// The database's films listed for the selected scanner (all without one).
bool film_listed(const FilmEntry& film, const SelectedScannerFacts& facts);

// The name the film window's scanner is listed by (its key when gone).
std::string film_window_scanner_name(const ScanPaneState& pane, const ScannerTasksState& tasks);

// Removes the film at `index`, keeps the choice on the same film (Auto when
// it was this one) and writes the database; a failure is the pane's message
// `status`.
void delete_film(ScanPaneState& pane, FilmDb& films, std::optional<std::string>& status, size_t index);

// Opens the film window for a new film (no entry) or the entry at `index`,
// or says in the pane's message why not.
void open_film_window_from_pane(const ScanPaneParts& parts, const SelectedScannerFacts& facts,
                                std::optional<size_t> index, bool focus_assist);

// Draws the rows.
void draw_film_rows(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width);

// The film window, drawn in its own window each frame while it is open;
// afterwards a saved film is written and a closed window is let go. With
// `has_gl` it has a window of its own, else it is drawn inside the main one.
void update_film_window(const ScanPaneParts& parts, TextureRegistry& textures, const Clock& clock, bool has_gl);

}  // namespace ostrel::gui
