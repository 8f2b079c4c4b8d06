/*
 * Works out the film's place on demand from a base, a start time and a velocity; no timer runs.
 */
#include "scanners/usb/emu/emulated_transport.h"

namespace ostrel::usb::emu {

void Transport::reset(double position) {
  base_ = position;
  velocity_ = 0.0;
  until_.reset();
}

double Transport::position(Clock::time_point now) const {
  if (velocity_ == 0.0) return base_;
  // Travel stops counting at the move's end: 100 columns over 2 s from 50 read 150 at 3 s too.
  const Clock::time_point end = until_ ? std::min(now, *until_) : now;
  if (end <= since_) return base_;
  return base_ + velocity_ * std::chrono::duration<double>(end - since_).count();
}

void Transport::move(double columns, std::chrono::nanoseconds duration, Clock::time_point now) {
  // Must be read first, while the fields still describe the old motion.
  const double at = position(now);
  if (duration.count() <= 0) {
    reset(at + columns);
    return;
  }
  base_ = at;
  since_ = now;
  velocity_ = columns / std::chrono::duration<double>(duration).count();
  until_ = now + duration;
}

void Transport::feed(double columns_per_s, Clock::time_point now) {
  base_ = position(now);
  since_ = now;
  velocity_ = columns_per_s;
  until_.reset();
}

void Transport::halt(Clock::time_point now) { reset(position(now)); }

}  // namespace ostrel::usb::emu
