// Inside the USB layer only: the emulated scanner's film transport. The
// position (in roll columns) moves linearly in time during a move, a step or
// a feed; it is read at any instant and settled at every change.
#pragma once

#include <chrono>
#include <optional>

namespace ostrel::usb::emu {

// One transport unit of travel in roll columns.
inline constexpr double columns_per_unit = 58.295963;

class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  void reset(double position);
  [[nodiscard]] double position(Clock::time_point now) const;
  // Moves by `columns` over `duration` (at once when it is 0), from wherever
  // the film is now; any motion in progress ends.
  void move(double columns, std::chrono::nanoseconds duration, Clock::time_point now);
  // Runs on at `columns_per_s` until halted or changed; 0 stops.
  void feed(double columns_per_s, Clock::time_point now);
  void halt(Clock::time_point now);

 private:
  double base_ = 0.0;                     // position at `since_`
  Clock::time_point since_{};
  double velocity_ = 0.0;                 // columns per second
  std::optional<Clock::time_point> until_;  // end of a move; none while feeding or still
};

}  // namespace ostrel::usb::emu
