// The film window's two small clocks, kept apart from the drawing so they
// can be driven with made-up times: the film transport arrows (a tap moves
// the film one step, a hold feeds it until release) and the watchdog that
// starts a silent live stream again.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::gui {

inline constexpr double jog_tap_seconds = 0.25;
inline constexpr float jog_feed_speed = 100.0f;
inline constexpr float jog_step_units = 1.0f;

// A hold whose frames are further apart than this is not trusted: the
// release may have gone by unseen, so the feed stops.
inline constexpr double jog_frame_gap_seconds = 0.5;

struct FilmJog {
  bool held = false;
  float direction = 0.0f;   // -1 or +1 while held
  double since = 0.0;       // input time the arrow went down
  double seen = 0.0;        // input time of the last frame that saw it down
  float feed_speed = 0.0f;  // last sent; 0 stopped
  // The hold was broken (focus lost, a gap between frames): the arrow counts
  // again only once it has been let go.
  bool broken = false;
};

// What one frame of the arrows sends the scanner.
struct JogCommands {
  std::optional<float> move;  // one move by this many units
  std::optional<float> feed;  // a new feed speed (0 stops)
};

// One frame: the arrow held down now (-1, +1, or none) at input time `now`,
// and whether the window has the focus. The feed runs only while every
// frame sees the arrow held in a focused window; a lost focus or a gap
// between frames stops it as a release does, but moves nothing.
JogCommands jog_step(FilmJog& jog, std::optional<float> pressed, double now, bool focused = true);

inline constexpr uint32_t stream_restart_limit = 3;
inline constexpr uint64_t stream_silence_grace_ms = 3000;

struct StreamWatch {
  uint64_t started_ms = 0;  // the stream clock when the live view last started; 0 not started
  uint32_t attempts = 0;
  bool given_up = false;
};

// One look at the stream (the caller looks only while the film stands and
// the scanner is there): the attempt number when the stream must be
// started again now.
std::optional<uint32_t> watch_stream(StreamWatch& watch, uint64_t now_ms, uint64_t last_data_ms, uint64_t allowance_ms);

}  // namespace ostrel::gui
