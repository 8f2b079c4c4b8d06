/*
 * Records repaint requests in atomics, without a lock, and then wakes the loop. The wake comes
 * last, so that a loop it rouses finds the flag or deadline already stored.
 */
#include "gui/services/repaint.h"

namespace ostrel::gui {

void RepaintState::request() {
  requests_.fetch_add(1);
  dirty_.store(true);
  if (wake_) wake_();
}

void RepaintState::request_at(Clock::time_point when) {
  requests_.fetch_add(1);
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  int64_t current = deadline_ns_.load();
  // A failed exchange reloads `current`, so the test runs against the newest deadline: with 500
  // stored, 300 replaces it and 700 does not.
  while (ns < current && !deadline_ns_.compare_exchange_weak(current, ns)) {
  }
  if (wake_) wake_();
}

std::optional<RepaintState::Clock::time_point> RepaintState::deadline() const {
  const int64_t ns = deadline_ns_.load();
  if (ns == none) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

void RepaintState::clear_deadline_if_passed(Clock::time_point now) {
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t current = deadline_ns_.load();
  while (current <= now_ns && !deadline_ns_.compare_exchange_weak(current, none)) {
  }
}

}  // namespace ostrel::gui
