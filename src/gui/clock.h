// The one place the interface reads the time: a monotonic clock for notices
// and pacing, and today's local date for new rolls. Tests hand in their own.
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

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<LocalDate()> local_date;
};

// The computer's clocks.
Clock system_clock();

// A clock that always reads the given instant and date.
Clock fixed_clock(std::chrono::steady_clock::time_point at, LocalDate date);

}  // namespace ostrel::gui
