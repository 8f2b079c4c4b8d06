// The automatic film base: draws the film through the gate in steps of 260
// columns, finds its leading edge, looks along it for clear base (a flat
// gap between frames or a blank stretch), centres that base in the gate,
// levels the LEDs on it, takes the film back to where it started and
// reports the levelled exposure with what the base reads as.
//
// Runs on the film-base search's thread, which owns the session; reports
// progress by replacing the status text. Every line it logs goes to
// "ostrel::pipeline::autobase::drive" and begins "[auto-base] ".
#pragma once

#include "base/result.h"
#include "pipeline/control/autobase_drive.h"
#include "pipeline/control/autobase_scoring.h"
#include "pipeline/control/led_levelling.h"
#include "records/film_snapshot.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::pipeline {

inline constexpr size_t search_step = 260;           // columns of film a regular step moves
inline constexpr size_t no_film_travel = 23'250;     // 150 mm without a leading edge
inline constexpr size_t give_up_travel = 46'501;     // more than 300 mm of film past the edge

// A base was found and the LEDs levelled on it.
struct AutoBaseFound {
  std::optional<std::pair<size_t, size_t>> columns;  // within the final look; none for a blank strip
  ZeroOutcome exposure;
  Rgb density{};        // log10(bare / base)
  float from_edge_mm = 0.0f;
  bool blank_film = false;
  BaseKind read_as = BaseKind::uncertain;
  FilmReturn returned;
};
// No leading edge came into the gate within 23,250 columns of travel.
struct AutoBaseNoFilm {};
struct AutoBaseNotFound {
  FilmReturn returned;
  float searched_mm = 0.0f;
  bool film_ended = false;  // the search stopped because the film ended
};
struct AutoBaseCancelled {};
using AutoBaseOutcome = std::variant<AutoBaseFound, AutoBaseNoFilm, AutoBaseNotFound, AutoBaseCancelled>;

// What the search is asked to do.
struct AutoBaseSettings {
  ZeroSettings zero;            // the levelling on the base
  bool return_to_start = true;  // take the film back at the end
  uint8_t film_kind = 0;        // 0 report the kind as read, 1 colour negative, 2 black-and-white negative
};

// The search. The drive holds the session, the flat field's colour gains,
// the cancel flag, the debug folder and the pulses of the calibration's
// empty-gate exposure (infrared 0); `empty_gate` is what that exposure
// reads on the empty gate after the flat field.
Result<AutoBaseOutcome> find_film_base(BaseDrive& drive, const AutoBaseSettings& settings, const Rgb& empty_gate,
                                       const ControlStatus& status);

// What the roll keeps of a found base: the kind's text, the densities, the
// distance from the edge and whether it was blank film.
AutoBaseSnap auto_base_snap(const AutoBaseFound& found);

// ---- the steps' own rules, exposed for their tests ----

// Where a new look lies after the previous one (at `last` in the
// accumulated columns): the shift from 200 to 320 whose levels match best,
// within a tolerance the one nearest 260; 260 for a look without contrast.
size_t registration_shift(std::span<const ColumnReading> accumulated, size_t last,
                          std::span<const ColumnReading> look);

// Places a look at `offset`: the accumulated columns it overlaps are blended
// towards it, the rest of it is appended.
void accumulate_look(std::vector<ColumnReading>& accumulated, size_t offset, std::span<const ColumnReading> look);

// Two blank looks in a row whose levels differ by at most 1.5 % are a blank strip.
struct BlankTracker {
  bool blank = false;
  uint32_t count = 0;
  float level = 0.0f;
  // Takes the next look (blank or not) and its level; true at a blank strip.
  bool next(bool blank_look, float look_level);
};

// The LED pulses the levelling on a base starts from: each colour pulse
// scaled so that `reading` would come to the setpoint, within 10 … 62,500
// µs; infrared 0.
LedPulses base_start_pulses(const LedPulses& pulses, const Rgb& reading, float setpoint);

// The settings check before the levelling on a base.
Result<void> check_base_zero_settings(const ZeroSettings& settings);

}  // namespace ostrel::pipeline
