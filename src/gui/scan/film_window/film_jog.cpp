/*
 * Works without a clock or scanner of its own: the caller passes the times in and carries out what
 * comes back. Both functions remember through the struct they are given, so the caller must pass
 * the same one each time.
 */
#include "gui/scan/film_window/film_jog.h"

#include <algorithm>

namespace ostrel::gui {

JogCommands jog_step(FilmJog& jog, std::optional<float> pressed, double now, bool focused) {
  JogCommands out;
  float speed = 0.0f;
  if (jog.held && (!focused || now - jog.seen > jog_frame_gap_seconds)) {
    jog.held = false;
    jog.broken = true;
  }
  if (jog.broken) {
    if (!pressed) jog.broken = false;
    pressed.reset();
  }
  if (pressed) {
    jog.seen = now;
    if (jog.held && jog.direction == *pressed) {
      if (now - jog.since >= jog_tap_seconds) speed = *pressed * jog_feed_speed;
    } else {
      jog.held = true;
      jog.direction = *pressed;
      jog.since = now;
    }
  } else {
    // A release 0.1 s after the press moves one unit; from 0.25 s on it sends no move.
    if (jog.held && now - jog.since < jog_tap_seconds) out.move = jog.direction * jog_step_units;
    jog.held = false;
  }
  if (speed != jog.feed_speed) {
    out.feed = speed;
    jog.feed_speed = speed;
  }
  return out;
}

std::optional<uint32_t> watch_stream(StreamWatch& watch, uint64_t now_ms, uint64_t last_data_ms,
                                     uint64_t allowance_ms) {
  if (watch.started_ms == 0) return std::nullopt;
  const uint64_t since = std::max(watch.started_ms, last_data_ms);
  const uint64_t silence = now_ms > since ? now_ms - since : 0;
  if (silence < allowance_ms + stream_silence_grace_ms) {
    if (last_data_ms >= watch.started_ms) {
      // Data since the last start gives the watchdog its full three attempts back, even after it
      // had given up.
      watch.attempts = 0;
      watch.given_up = false;
    }
    return std::nullopt;
  }
  if (watch.given_up) return std::nullopt;
  if (watch.attempts >= stream_restart_limit) {
    watch.given_up = true;
    return std::nullopt;
  }
  return ++watch.attempts;
}

}  // namespace ostrel::gui
