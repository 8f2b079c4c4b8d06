/*
 * Reads the system's wall clock and steady clock, and lets the functions in a Clock stand in for
 * them. The three readers test their function before the call, because calling an empty
 * std::function throws.
 */
#include "gui/services/clock.h"

#include <algorithm>
#include <ctime>

namespace ostrel::gui {

LocalDateTime system_local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // A failed conversion gives the all-zero value, whose month 0 is outside 1..12.
  if (::localtime_r(&now, &local) == nullptr) return LocalDateTime{};
  // A tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1. A leap second, 60,
  // is held at 59.
  return LocalDateTime{{static_cast<int16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                        static_cast<uint8_t>(local.tm_mday)},
                       static_cast<uint8_t>(local.tm_hour),
                       static_cast<uint8_t>(local.tm_min),
                       static_cast<uint8_t>(std::min(local.tm_sec, 59))};
}

std::chrono::steady_clock::time_point monotonic_now(const Clock& clock) {
  return clock.monotonic ? clock.monotonic() : std::chrono::steady_clock::now();
}

LocalDate local_date_now(const Clock& clock) {
  return clock.local_date ? clock.local_date() : system_local_time().date;
}

LocalDateTime local_time_now(const Clock& clock) { return clock.local_time ? clock.local_time() : system_local_time(); }

Clock system_clock() {
  return Clock{[] { return std::chrono::steady_clock::now(); },
               [] { return system_local_time().date; }, system_local_time};
}

Clock fixed_clock(std::chrono::steady_clock::time_point at, LocalDate date) {
  // The time of day stays at midnight of `date`.
  return Clock{[at] { return at; }, [date] { return date; }, [date] { return LocalDateTime{date}; }};
}

}  // namespace ostrel::gui
