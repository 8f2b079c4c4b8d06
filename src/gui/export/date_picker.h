// A date-picker button: it shows the day as "YYYY-MM-DD" and opens a
// calendar of that month under it; "<" and ">" browse the months, and
// clicking a day picks it and closes the calendar.
#pragma once

#include "gui/services/clock.h"

#include <cstdint>
#include <string>

namespace ostrel::gui {

// "2026-05-04"; a day that is no date still shows its numbers.
std::string picker_date_label(const LocalDate& date);

// The number of days of the month (0 for a month outside 1..12).
uint32_t days_in_month(int year, uint32_t month);

// The weekday of the month's first day, Monday 0 … Sunday 6.
uint32_t first_weekday_of_month(int year, uint32_t month);

// True in the frame the user picked a day, which is then in `date`.
bool date_picker_button(const char* id, LocalDate& date);

}  // namespace ostrel::gui
