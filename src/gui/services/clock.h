// The one place the interface reads the time: a monotonic clock for notices
// and pacing, today's local date for new rolls and the local time of day. Tests hand in their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ostrel::gui {

struct LocalDate {
  int16_t year = 0;
  uint8_t month = 0;  // 1..12
  uint8_t day = 0;    // 1..31
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

// A wall-clock moment in the local time zone.
struct LocalDateTime {
  LocalDate date;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<LocalDate()> local_date;
  // The local date and time now; unset reads as the computer's.
  std::function<LocalDateTime()> local_time;
};

// The computer's local date and time.
LocalDateTime system_local_time();

// What the clock reads now. Each part the clock leaves unset reads as the
// computer's own, never as a zero time or date.
std::chrono::steady_clock::time_point monotonic_now(const Clock& clock);
LocalDate local_date_now(const Clock& clock);
LocalDateTime local_time_now(const Clock& clock);

// The computer's clocks.
Clock system_clock();

// A clock that always reads the given instant and date.
Clock fixed_clock(std::chrono::steady_clock::time_point at, LocalDate date);

}  // namespace ostrel::gui
