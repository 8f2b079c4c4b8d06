/*
 * Builds clocks from two callables: live ones that read the system at each call, or fixed ones
 * that return their captured values.
 */
#include "gui/clock.h"

#include <ctime>

namespace ostrel::gui {

Clock system_clock() {
  return Clock{[] { return std::chrono::steady_clock::now(); },
               [] {
                 const std::time_t now = std::time(nullptr);
                 std::tm local{};
                 if (::localtime_r(&now, &local) == nullptr) return LocalDate{};
                 // tm counts years from 1900 and months from 0: 124 and 0 give 2024 and 1.
                 return LocalDate{static_cast<int16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                                  static_cast<uint8_t>(local.tm_mday)};
               }};
}

Clock fixed_clock(std::chrono::steady_clock::time_point at, LocalDate date) {
  return Clock{[at] { return at; }, [date] { return date; }};
}

}  // namespace ostrel::gui
