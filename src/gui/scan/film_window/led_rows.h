// The film window's exposure rows, one logarithmic slider per LED (red,
// green and blue in milliseconds, infrared in microseconds), and its choice
// of the film's process.
#pragma once

#include "records/calibration.h"
#include "records/stored_enums.h"

#include <cstdint>
#include <string_view>

namespace ostrel::gui {

// A colour slider's milliseconds as the stored pulse in µs.
uint32_t colour_pulse_from_ms(double ms);
// The infrared slider's value as the stored pulse: 1 becomes 2, the
// shortest infrared pulse; 0 is no dust frame.
uint32_t infrared_pulse_from_slider(int32_t value);

// Draws the four rows, which Tab passes by (a click chooses one); `changed`
// is raised when the user changed one.
void draw_led_rows(LedPulses& pulses, bool& changed, bool enabled);

// The process's name in the list ("C-41 (colour negative)" …).
std::string_view film_process_name(FilmProcess process);
// The list of the three processes a film is made for, `width` points wide.
void draw_process_choice(FilmProcess& process, float width);

}  // namespace ostrel::gui
