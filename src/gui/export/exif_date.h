// The Export tab's "Date" row: a free text field for the EXIF date, a "Now"
// button and a date-picker button whose calendar sets the day and keeps the
// time typed after it. The picker's own day is the roll's and moves only by
// "Now" or a pick, never by typing.
#pragma once

#include "gui/services/clock.h"

#include <string>
#include <string_view>

namespace ostrel::gui {

// "YYYY:MM:DD HH:MM:SS", every part zero-padded (the year to four digits).
std::string exif_date_text(const LocalDateTime& at);

// The text after picking `day`: the day in "YYYY:MM:DD" form, a space, and
// the time part of `current` (from its twelfth character on) when that part
// is at least eight characters long, else "00:00:00".
std::string exif_date_after_pick(std::string_view current, const LocalDate& day);

// Draws the row; true when it changed `exif_date`. "Now" reads
// `clock.local_time` (the computer's time when that is unset).
bool draw_exif_date_row(std::string& exif_date, LocalDate& picker_date, const Clock& clock, float width);

}  // namespace ostrel::gui
