// The film window's body: the live preview column beside the form (arrows,
// Zero, exposure rows, process, the film's details and Save), and the
// focus-assist readout. Drawn each frame inside the film window.
#pragma once

#include "gui/platform/textures.h"
#include "gui/scan/film_window/film_window.h"
#include "gui/services/clock.h"
#include "gui/services/repaint.h"

#include <chrono>

namespace ostrel::gui {

inline constexpr auto no_frames_after = std::chrono::seconds(10);
// Shown once the film is saved: the next step is the scan itself, of the
// film just saved, which the pane has chosen.
inline constexpr const char* film_saved_text =
    "Saved. Close this window, then press Start Scanning on the Scan pane to scan this film.";

// The form column, 300 points wide. `now` is the interface's clock, which
// the stream's watch judges only as far as the scanner's own silence allows.
void draw_film_window_form(FilmWindow& window, RepaintHandle repaint, std::chrono::steady_clock::time_point now);

// Takes the newest live picture for upload. Textures are uploaded at the
// start of a frame: the picture drawn stays until the newer one is
// uploaded, so a stream faster than the frames never leaves a frame blank.
void take_preview_image(FilmWindow& window, TextureRegistry& textures, RepaintHandle repaint);

// The whole body; clears `window.open` when the user closed the window.
// The time is read from `clock` (the computer's when it has none).
void show_zero_wizard_viewport(FilmWindow& window, bool close_requested, TextureRegistry& textures,
                               RepaintHandle repaint, const Clock& clock);

}  // namespace ostrel::gui
