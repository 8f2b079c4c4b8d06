/*
 * Searches a moving film for clear base, sets the exposure on it and brings the film back. Each
 * regular look goes through take_step, which registers it against the columns gathered so far,
 * merges it in and decides between a blank strip, a gap, an end to the search or another step. A
 * gap is then centred and measured again, and a base that holds up is levelled with the stream
 * stopped. SearchState carries the shared state, its column indices counting from the first look,
 * while FilmPosition follows the film for the return. find_film_base wraps the whole so that the
 * stream is stopped however the search ends.
 */
#include "pipeline/control/autobase_search.h"

#include "base/log.h"
#include "base/num.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace ostrel::pipeline {
namespace {

constexpr size_t half_look = look_width / 2;
// registration_shift tries the shifts from this to most_shift; a look no wider than this cannot be
// registered.
constexpr size_t least_shift = 200;
constexpr size_t most_shift = 320;
// Lower than the 60 columns judge_flat_run demands: runs of 40 to 59 columns are refused as gaps
// but still raise SearchState::clearest.
constexpr size_t flat_least_roll = 40;   // least run on the accumulated columns
constexpr size_t flat_least_look = 60;   // least run within one look
// The 160 columns of flank_columns plus the 8 left out next to a run; keep it in step with both.
constexpr size_t flank_reach = 168;      // flank columns plus the gap next to a run
constexpr size_t edge_blank_margin = 64;  // a look this close past the edge is never blank film
constexpr size_t base_margin = 24;       // columns left off each side of a centred gap
// Less a base_margin at each side, this leaves at least 64 columns to measure.
constexpr size_t least_centred = 112;
constexpr size_t centring_attempts = 4;
constexpr size_t retreat_column = 126;   // a move of −130 columns
constexpr size_t film_end_columns = 16;
constexpr float empty_gate_share = 0.97f;
constexpr float calibration_mismatch = 1.3f;

// One accepted run of the roll, in accumulated columns.
struct Gap {
  // Half-open, like FlatRun; the mean leaves out the run's outer columns.
  size_t start, end;
  Rgb mean;
};

// A rejected run worth a line in the log.
struct RejectedRun {
  size_t start, end;
  std::string_view reason;
  float median, clearest;
};

struct StepOutcome {
  enum class Kind : uint8_t { no_film, blank_strip, gap, film_ended, gave_up, looking };
  Kind kind = Kind::looking;
  // Filled for Kind::gap; otherwise its zeros remain, and resume_after_gap then leaves the search
  // start where it is.
  Gap gap{};
};

// The regular search's state across its steps.
struct SearchState {
  std::vector<ColumnReading> accumulated;
  // Where each regular look begins in `accumulated`, as registered; looks taken while centring a
  // gap are not entered.
  std::vector<size_t> offsets;
  // The sum of the steps commanded, which can differ from the registered offsets.
  size_t moved = 0;
  // Set once and kept, even if later looks read bare.
  std::optional<size_t> edge;
  // Gaps starting before this are not taken. It moves only forward, past each gap turned down.
  size_t search_start = 0;
  // The highest median of any flat run seen since the edge was found, refused runs included.
  float clearest = 0.0f;
  // Each step finds the older runs again; this keeps a refused one from being logged at every
  // step.
  size_t last_reported_end = 0;
  BlankTracker tracker;
  FilmPosition film;
};

Rgb medians(const LookStats& s) { return {s.median_red, s.median_green, s.median_blue}; }

// The index of the look whose centre lies nearest `column`, the earlier on a tie.
size_t look_nearest(const std::vector<size_t>& offsets, size_t column) {
  size_t best = 0;
  size_t best_distance = std::numeric_limits<size_t>::max();
  for (size_t j = 0; j < offsets.size(); ++j) {
    const size_t centre = offsets[j] + half_look;
    const size_t d = centre > column ? centre - column : column - centre;
    if (d < best_distance) {
      best = j;
      best_distance = d;
    }
  }
  return best;
}

std::string step_text(const StepOutcome& o, const SearchState& st) {
  switch (o.kind) {
    case StepOutcome::Kind::no_film: return "no film";
    case StepOutcome::Kind::blank_strip: return "FOUND a blank strip";
    case StepOutcome::Kind::film_ended: return "the film ends here";
    case StepOutcome::Kind::gave_up: return "gave up";
    case StepOutcome::Kind::looking: return "looking";
    case StepOutcome::Kind::gap: {
      // Counts looks from the latest: with five looks and the nearest at index 3, the gap lies one
      // step back.
      const size_t back = st.offsets.size() - 1 - look_nearest(st.offsets, (o.gap.start + o.gap.end) / 2);
      return fmt::format("FOUND a gap at {}..{} ({} px), {} step(s) back", o.gap.start, o.gap.end,
                         o.gap.end - o.gap.start, back);
    }
  }
  return {};
}

// Steps 1 to 8 of one look: accumulate it, find the edge, the runs, the
// end of the film, blank film and gaps; logs the step.
StepOutcome take_step(SearchState& st, const Look& look, const Rgb& bare, const ControlStatus& status) {
  const size_t index = st.offsets.size();
  // The shift must be measured before the look is merged, as it compares the look with columns
  // that earlier looks left.
  const size_t offset =
      index == 0 ? 0 : st.offsets.back() + registration_shift(st.accumulated, st.offsets.back(), look.columns);
  accumulate_look(st.accumulated, offset, look.columns);
  st.offsets.push_back(offset);

  bool edge_found_now = false;
  if (!st.edge) {
    st.edge = find_leading_edge(st.accumulated, bare);
    if (st.edge) {
      st.search_start = *st.edge;
      edge_found_now = true;
    }
  }

  std::vector<Gap> gaps;
  std::vector<RejectedRun> rejected;
  bool blank_strip = false;
  bool film_ended = false;
  const LookStats stats = measure_look(look, bare);
  const Rgb base = medians(stats);
  const float level = rgb_level(base);
  const BaseKind kind = classify_base(bare, base).kind;
  const auto reason = blank_reason(stats);
  if (st.edge) {
    const size_t edge = *st.edge;
    // Runs from a little before the search start, so that a run there has its flank.
    const size_t b = st.search_start > flank_reach ? st.search_start - flank_reach : 0;
    const std::span<const ColumnReading> from_b = std::span<const ColumnReading>(st.accumulated).subspan(b);
    for (FlatRun run : find_flat_runs(from_b, bare, flat_least_roll)) {
      // find_flat_runs counts from b. With the search start at 1000, b is 832 and a run found at
      // 200 lies at column 1032.
      run.start += b;
      run.end += b;
      // Raised before the verdict, so that a run is never refused for being denser than itself.
      st.clearest = std::max(st.clearest, run.median);
      const RunVerdict v = judge_flat_run(run, st.clearest);
      if (v.kind == RunVerdict::Kind::accepted) {
        // The span begins before the search start, so gaps already turned down come up again here
        // and must be passed over.
        if (run.start >= st.search_start) gaps.push_back({run.start, run.end, {run.mean_red, run.mean_green, run.mean_blue}});
      } else if (v.kind == RunVerdict::Kind::rejected && run.left_count == flank_columns &&
                 run.right_count == flank_columns && run.end - run.start >= 60 && run.end > st.last_reported_end) {
        rejected.push_back({run.start, run.end, v.reason, run.median, st.clearest});
        st.last_reported_end = run.end;
      }
    }

    // The film has ended where the look's last columns read bare.
    if (offset >= edge + look_width) {
      size_t count = 0;
      for (size_t i = look.columns.size(); i-- > 0 && is_bare(look.columns[i], bare);) ++count;
      // At least 16 bare columns at the far end, but not the whole look, which would show no film
      // ending.
      film_ended = count >= film_end_columns && count < look.columns.size();
    }

    const bool may_be_blank = offset >= edge + edge_blank_margin && offset >= st.search_start;
    // Passing the blank tests is not enough: an evenly exposed stretch can be flat too, so the
    // level must also reach 92 % of the clearest flat film so far.
    const bool blank = may_be_blank && !reason &&
                       (kind == BaseKind::colour_negative || kind == BaseKind::black_and_white_negative) &&
                       level >= bare_factor * st.clearest;
    // Called for looks that are not blank as well, because those must break the tracker's
    // sequence.
    blank_strip = st.tracker.next(blank, level);
  }

  StepOutcome outcome;
  if (!st.edge) {
    outcome.kind = StepOutcome::Kind::no_film;
  } else if (blank_strip) {
    outcome.kind = StepOutcome::Kind::blank_strip;
  } else {
    std::optional<Gap> found;
    // The gaps come in film order and the first with a plausible density wins. Those refused on
    // the way move the search start past them for good.
    for (const Gap& g : gaps) {
      if (classify_base(bare, g.mean).kind != BaseKind::not_a_base) {
        found = g;
        break;
      }
      st.search_start = std::max(st.search_start, g.end);
    }
    if (found) {
      outcome.kind = StepOutcome::Kind::gap;
      outcome.gap = *found;
    } else if (film_ended) {
      outcome.kind = StepOutcome::Kind::film_ended;
    } else if (st.accumulated.size() - *st.edge >= give_up_travel) {
      outcome.kind = StepOutcome::Kind::gave_up;
    }
  }

  // Replaces the commanded distance that search added after its move with the registered one.
  st.film.position = static_cast<float>(offset);
  if (edge_found_now && status) status("Film in the gate; looking for clear base…");

  OSTREL_INFO(autobase_log_target,
              "[auto-base] {:>3}: x {:>6} (+{}) passes {:.3f} {:.3f} {:.3f} of bare, {} [tiles spread {:.1f}% "
              "{:.2f}..{:.2f}, busy {:.0f}%, step {:.1f}%, range {:.1f}%]; {}",
              index, offset, index == 0 ? 0 : offset - st.offsets[index - 1], base[0] / bare[0], base[1] / bare[1],
              base[2] / bare[2], reason ? fmt::format("not blank ({})", *reason) : std::string("blank"),
              stats.tile_spread * 100, stats.tile_low, stats.tile_high, stats.busy * 100, stats.step * 100,
              stats.range * 100, step_text(outcome, st));
  for (const RejectedRun& r : rejected) {
    OSTREL_INFO(autobase_log_target,
                "[auto-base]      a flat run at {}..{} ({} px) is not taken: {} (it passes {:.1f}% of what the "
                "clearest flat film so far does)",
                r.start, r.end, r.end - r.start, r.reason,
                100.0f * r.median / std::max(r.clearest, std::numeric_limits<float>::min()));
  }
  return outcome;
}

// A base ready for the levelling.
struct MeasuredBase {
  std::optional<ColumnRange> columns;
  Rgb reading{};
};

// Where the centring of a gap left the film.
struct Centring {
  std::optional<MeasuredBase> base;  // none: the gap did not come into view
  float moved = 0.0f;                // the sum of its moves
  bool cancelled = false;
};

// Brings the gap into the middle of the gate and measures it there.
Result<Centring> centre_gap(BaseDrive& drive, SearchState& st, const Gap& gap, const Look& latest, const Rgb& bare) {
  Centring out;
  const float level = rgb_level(gap.mean);
  // A gap of level 0.50 is recognised again between 0.46 and 0.54.
  const float tolerance = 0.08f * level;
  const auto half = static_cast<ptrdiff_t>((gap.end - gap.start) / 2);
  // The gap's centre as a column of the latest look. It may lie outside: a centre at 1000 with the
  // look starting at 1024 gives −24, hence the signed type.
  auto expected = static_cast<ptrdiff_t>((gap.start + gap.end) / 2) - static_cast<ptrdiff_t>(st.offsets.back());
  Look current = latest;
  auto not_in_view = [&]() -> Result<Centring> {
    OSTREL_INFO(autobase_log_target, "[auto-base] the gap did not come into view: going on");
    return out;
  };
  for (size_t attempt = 0; attempt < centring_attempts; ++attempt) {
    // The clamped value serves to pick the nearest run; a first move without one uses `expected`
    // itself, so it can reach a gap outside the look.
    const ptrdiff_t c = std::clamp<ptrdiff_t>(expected, 0, look_width - 1);
    std::optional<FlatRun> nearest;
    ptrdiff_t nearest_distance = 0;
    for (const FlatRun& r : find_flat_runs(current.columns, bare, flat_least_look)) {
      if (std::fabs(r.median - level) > tolerance) continue;
      const auto rs = static_cast<ptrdiff_t>(r.start);
      const auto re = static_cast<ptrdiff_t>(r.end);
      const ptrdiff_t d = rs <= c && c < re ? 0 : std::min(std::abs(c - rs), std::abs(c - re));
      if (!nearest || d < nearest_distance) {
        nearest = r;
        nearest_distance = d;
      }
    }
    // The last attempt measures or gives up but does not move, so there are at most three moves.
    const bool last = attempt + 1 == centring_attempts;
    ptrdiff_t target = 0;
    if (!nearest) {
      if (last) return not_in_view();
      // First go where the gap should be; if it is not there either, back up 130 columns at a
      // time.
      target = attempt == 0 ? expected : static_cast<ptrdiff_t>(retreat_column);
    } else {
      const auto rs = static_cast<ptrdiff_t>(nearest->start);
      const auto re = static_cast<ptrdiff_t>(nearest->end);
      // Both ends in view means the run can be measured as it stands. The last attempt accepts a
      // run cut off by the look's border, provided enough of it shows.
      if (last || (rs > 0 && re < static_cast<ptrdiff_t>(look_width))) {
        const size_t a = std::min(nearest->start, look_width);
        const size_t b = std::min(nearest->end, look_width);
        if (b < a || b - a < least_centred) return not_in_view();
        MeasuredBase base;
        base.columns = ColumnRange{a + base_margin, b - base_margin};
        double sums[3] = {0, 0, 0};
        for (size_t i = a + base_margin; i < b - base_margin; ++i) {
          sums[0] += current.columns[i].red;
          sums[1] += current.columns[i].green;
          sums[2] += current.columns[i].blue;
        }
        const auto n = static_cast<double>(b - a - 2 * base_margin);
        base.reading = {static_cast<float>(sums[0] / n), static_cast<float>(sums[1] / n),
                        static_cast<float>(sums[2] / n)};
        out.base = base;
        return out;
      }
      // With one end out of view, the half width known from the accumulated columns locates the
      // centre. For a half of 100, a run beginning at 400 gives 500 and a move of +244; one ending
      // at 80 gives −20 and a move of −276.
      target = rs > 0 ? rs + half : re >= static_cast<ptrdiff_t>(look_width) ? re / 2 : re - half;
    }
    const auto move = static_cast<float>(target - static_cast<ptrdiff_t>(half_look));
    OSTREL_INFO(autobase_log_target, "[auto-base] the gap's centre is at column {}: moving the film {:+.0f} px",
                target, move);
    auto look = OSTREL_TRY(move_and_look(drive, move));
    st.film.position += move;
    st.film.last_forward = move > 0.0f;
    out.moved += move;
    if (!look) {
      out.cancelled = true;
      return out;
    }
    current = std::move(*look);
    // After any move the gap should be in the middle of the new look, so the position from the
    // accumulated columns no longer applies.
    expected = static_cast<ptrdiff_t>(half_look);
  }
  return not_in_view();
}

// Takes the film back to where the latest regular look was taken, after a
// gap that is not taken; false when cancelled.
Result<bool> resume_after_gap(BaseDrive& drive, SearchState& st, const Gap& gap, float centring_moved) {
  st.search_start = std::max(st.search_start, gap.end);
  // Blank looks from before the interruption no longer count; two new ones in a row are needed.
  st.tracker = BlankTracker{};
  if (centring_moved != 0.0f) {
    // The next regular look is registered against the latest offset, so the centring moves have to
    // be undone first. The look taken here is not used beyond telling whether the search was
    // cancelled.
    auto look = OSTREL_TRY(move_and_look(drive, -centring_moved));
    st.film.position -= centring_moved;
    st.film.last_forward = -centring_moved > 0.0f;
    if (!look) return false;
  }
  return true;
}

// A film kind of 1 or 2 overrides the reported label only; whether the base was accepted has been
// decided on the measured kind.
BaseKind reported_kind(BaseKind measured, uint8_t film_kind) {
  if (film_kind == 1) return BaseKind::colour_negative;
  if (film_kind == 2) return BaseKind::black_and_white_negative;
  return measured;
}

Result<AutoBaseOutcome> search(BaseDrive& drive, const AutoBaseSettings& settings, const Rgb& empty_gate,
                               const ControlStatus& status) {
  if (status) status("Looking for the film…");
  OSTREL_TRY(start_drive_stream(drive));
  auto first = OSTREL_TRY(take_look(drive, {}));
  if (!first) return AutoBaseOutcome{AutoBaseCancelled{}};

  SearchState st;
  const LookStats first_stats = measure_look(*first, std::nullopt);
  const Rgb first_medians = medians(first_stats);
  const Rgb strict{bare_factor * empty_gate[0], bare_factor * empty_gate[1], bare_factor * empty_gate[2]};
  const bool gate_empty = bare_fraction(first->columns, strict) >= empty_gate_share;
  // An empty gate supplies a fresh reference from this very look. With film in the gate the
  // calibration's reading has to serve.
  const Rgb bare = gate_empty ? first_medians : empty_gate;
  st.film.film_at_start = !gate_empty;
  OSTREL_INFO(autobase_log_target,
              "[auto-base] light R {} G {} B {} us; the gate {} (reads {:.3f} {:.3f} {:.3f}, the calibration's empty "
              "gate {:.3f} {:.3f} {:.3f})",
              drive.pulses[0], drive.pulses[1], drive.pulses[2], gate_empty ? "is empty" : "holds film",
              first_medians[0], first_medians[1], first_medians[2], empty_gate[0], empty_gate[1], empty_gate[2]);
  // Film can only take light away, so a channel reading 1.3 times the empty gate points to the
  // calibration. With 0.60 calibrated, 0.78 fails. This comes before the first move, so there is
  // no film to bring back.
  for (size_t c = 0; c < 3; ++c) {
    if (first_medians[c] >= calibration_mismatch * empty_gate[c]) {
      return fail_fmt(
          "the gate reads {:.2f} {:.2f} {:.2f} at the empty gate's own exposure, where the calibration read {:.2f} "
          "{:.2f} {:.2f}: the scanner's calibration is not of this backlight. Calibrate it again",
          first_medians[0], first_medians[1], first_medians[2], empty_gate[0], empty_gate[1], empty_gate[2]);
    }
  }

  // Captures by reference, so each call uses the film position and edge as they stand then.
  auto take_back = [&]() { return return_film_to_start(drive, settings.return_to_start, bare, st.film, st.edge, status); };
  Look latest = std::move(*first);
  for (;;) {
    const StepOutcome step = take_step(st, latest, bare, status);
    const size_t offset = st.offsets.back();
    using K = StepOutcome::Kind;
    if (step.kind == K::no_film && st.moved > no_film_travel) return AutoBaseOutcome{AutoBaseNoFilm{}};
    if (step.kind == K::film_ended || step.kind == K::gave_up) {
      const FilmReturn back = OSTREL_TRY(take_back());
      if (back.code == -1) return AutoBaseOutcome{AutoBaseCancelled{}};
      // Both outcomes need an edge, so *st.edge is set. With offset 3000 and the edge at 412, 3100
      // columns or 20 mm were searched.
      const float searched = std::max(static_cast<float>(offset + look_width) - static_cast<float>(*st.edge), 0.0f);
      return AutoBaseOutcome{AutoBaseNotFound{back, searched / columns_per_mm, step.kind == K::film_ended}};
    }
    if (step.kind == K::blank_strip || step.kind == K::gap) {
      MeasuredBase base;
      size_t position = offset + half_look;
      float centring_moved = 0.0f;
      if (step.kind == K::blank_strip) {
        // These are the medians take_step has already classified, so a blank strip is not turned
        // down below.
        base.reading = medians(measure_look(latest, bare));
      } else {
        const Centring centring = OSTREL_TRY(centre_gap(drive, st, step.gap, latest, bare));
        if (centring.cancelled) return AutoBaseOutcome{AutoBaseCancelled{}};
        centring_moved = centring.moved;
        position = (step.gap.start + step.gap.end) / 2;
        // If the gap did not come into view, base.columns stays empty, no reading is made and the
        // search resumes.
        if (centring.base) base = *centring.base;
      }
      std::optional<BaseReading> reading;
      if (step.kind == K::blank_strip || base.columns) {
        // The gap is classified a second time on its centred reading and can still be turned down.
        reading = classify_base(bare, base.reading);
        OSTREL_INFO(autobase_log_target, "[auto-base] base in columns {}: density {:.2f} {:.2f} {:.2f} against bare, {}",
                    base.columns ? fmt::format("{}..{}", base.columns->first, base.columns->second) : "0..512",
                    reading->density[0], reading->density[1], reading->density[2], base_kind_text(reading->kind));
      }
      if (!reading || reading->kind == BaseKind::not_a_base) {
        if (!OSTREL_TRY(resume_after_gap(drive, st, step.gap, centring_moved))) return AutoBaseOutcome{AutoBaseCancelled{}};
      } else {
        if (status) status("Clear base found; setting the exposure…");
        // The reading was taken at drive.pulses, so the new start values are scaled from those.
        const LedPulses start = base_start_pulses(drive.pulses, base.reading, settings.zero.setpoint);
        stop_drive_stream(drive);
        // The lambda collects a failed settings check and a failed levelling in one result.
        // Without it OSTREL_TRY would leave search at once, before the film is taken back.
        auto levelled = [&]() -> Result<std::optional<ZeroOutcome>> {
          OSTREL_TRY(check_base_zero_settings(settings.zero));
          return level_leds(*drive.session, start, settings.zero, base.columns, *drive.cancel, status);
        }();
        if (!levelled.ok()) {
          Error e = std::move(levelled).error().context("at the base the search stopped on");
          OSTREL_WARN(autobase_log_target, "[auto-base] {:#}", e);
          (void)take_back();
          return fail(std::move(e));
        }
        if (!*levelled) return AutoBaseOutcome{AutoBaseCancelled{}};
        const FilmReturn back = OSTREL_TRY(take_back());
        if (back.code == -1) return AutoBaseOutcome{AutoBaseCancelled{}};
        AutoBaseFound found;
        found.columns = base.columns;
        found.exposure = **levelled;
        found.density = reading->density;
        // The guard keeps the unsigned difference from wrapping when the position lies before the
        // edge. Position 1962 with the edge at 412 gives 10 mm.
        found.from_edge_mm =
            static_cast<float>(position > *st.edge ? position - *st.edge : 0) / columns_per_mm;
        found.blank_film = step.kind == K::blank_strip;
        found.read_as = reported_kind(reading->kind, settings.film_kind);
        found.returned = back;
        return AutoBaseOutcome{found};
      }
    }

    // Another regular step.
    auto look = OSTREL_TRY(move_and_look(drive, static_cast<float>(search_step)));
    st.moved += search_step;
    // Provisional until take_step registers the new look.
    st.film.position += static_cast<float>(search_step);
    st.film.last_forward = true;
    if (!look) return AutoBaseOutcome{AutoBaseCancelled{}};
    latest = std::move(*look);
  }
}

}  // namespace

bool BlankTracker::next(bool blank_look, float look_level) {
  if (!blank_look) {
    blank = false;
    // The second blank look in a row whose level is within 1.5 % of the one before gives true.
    // After 0.500, a look at 0.507 counts as the second, while 0.508 starts again at 1.
    count = 0;
  } else if (blank && std::fabs(look_level - level) <= 0.015f * level) {
    ++count;
  } else {
    blank = true;
    count = 1;
  }
  // Stored for every look, so each is compared with its direct predecessor and not with the first
  // of the sequence.
  level = look_level;
  return count >= 2;
}

size_t registration_shift(std::span<const ColumnReading> accumulated, size_t last,
                          std::span<const ColumnReading> look) {
  const size_t n = look.size();
  if (n <= least_shift) return search_step;
  std::vector<float> levels(n);
  for (size_t i = 0; i < n; ++i) levels[i] = reading_level(look[i]);
  // The columns that overlap the previous look at the smallest shift, 312 of 512; contrast
  // elsewhere could not help the match.
  const auto head = std::span<const float>(levels).first(n - least_shift);
  double sum = 0;
  for (float v : head) sum += v;
  const float mean = static_cast<float>(sum / static_cast<double>(head.size()));
  const auto [lo, hi] = std::minmax_element(head.begin(), head.end());
  // Without contrast every shift matches as well as any other.
  if (!(mean > 0.0f) || (*hi - *lo) / mean < 0.05f) return search_step;

  std::vector<std::pair<size_t, float>> scores;
  for (size_t s = least_shift; s <= std::min(n - 1, most_shift); ++s) {
    double total = 0;
    size_t count = 0;
    // Larger shifts overlap less, so the score is a mean over the columns compared, not a sum.
    for (size_t i = 0; i + s < n && last + s + i < accumulated.size(); ++i, ++count) {
      total += std::fabs(reading_level(accumulated[last + s + i]) - levels[i]);
    }
    if (count > 0) scores.emplace_back(s, static_cast<float>(total / static_cast<double>(count)));
  }
  if (scores.empty()) return search_step;
  float lowest = scores.front().second;
  for (const auto& sc : scores) lowest = std::min(lowest, sc.second);
  // Scores within 0.2 % of the mean level above the best count as equal, and the shift nearest the
  // commanded step is taken, so noise cannot pull the result away.
  const float tolerance = lowest + 0.002f * mean;
  size_t best = scores.front().first;
  size_t best_distance = std::numeric_limits<size_t>::max();
  for (const auto& [s, score] : scores) {
    if (score > tolerance) continue;
    const size_t d = s > search_step ? s - search_step : search_step - s;
    if (d < best_distance) {  // shifts rise, so the smaller wins a tie
      best = s;
      best_distance = d;
    }
  }
  return best;
}

void accumulate_look(std::vector<ColumnReading>& acc, size_t offset, std::span<const ColumnReading> look) {
  const size_t n = look.size();
  // The number of columns already present under the look; the test keeps the unsigned difference
  // from wrapping.
  const size_t k = acc.size() > offset ? std::min(acc.size() - offset, n) : 0;
  for (size_t i = 0; i < k; ++i) {
    ColumnReading& old = acc[offset + i];
    const ColumnReading& now = look[i];
    // Fades from the old readings to the new across the overlap so that no seam looks like a step.
    // For k = 4 the weights are 0.125, 0.375, 0.625 and 0.875.
    const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(k);  // towards the newer look
    old.red += (now.red - old.red) * w;
    old.green += (now.green - old.green) * w;
    old.blue += (now.blue - old.blue) * w;
    old.variation += (now.variation - old.variation) * w;
  }
  // A look beyond the end (never after a regular step) leaves no hole: the
  // columns in between are taken as its first column.
  while (acc.size() < offset && n > 0) acc.push_back(look[0]);
  acc.insert(acc.end(), look.begin() + static_cast<ptrdiff_t>(k), look.end());
}

LedPulses base_start_pulses(const LedPulses& pulses, const Rgb& reading, float setpoint) {
  LedPulses out{};
  for (size_t c = 0; c < 3; ++c) {
    // The floor, also used for NaN, keeps the division finite; the clamp below then bounds the
    // pulse.
    const float r = std::isnan(reading[c]) ? 0.0001f : std::max(reading[c], 0.0001f);
    // Takes light as proportional to pulse length. The readings have the black level at 0, so it
    // is taken off the setpoint too: with 0.6 left, a reading of 0.3 doubles the pulse.
    const double p = static_cast<double>(pulses[c]) * (static_cast<double>(setpoint) - zero_black_level) / r;
    out[c] = std::clamp<uint32_t>(sat_cast<uint32_t>(std::round(p)), 10, 62'500);
  }
  return out;
}

Result<void> check_base_zero_settings(const ZeroSettings& z) {
  // The whole tolerance band below the setpoint must stay above the black level. A NaN setpoint
  // fails as well.
  auto within = [&](float s) { return s > zero_black_level + z.tolerance && s < 1.0f; };
  if (!within(z.setpoint)) return fail("the Zero setpoint must lie between the black level and the top of the range");
  if (z.infrared && !within(z.infrared_setpoint)) {
    return fail("the infrared setpoint must lie between the black level and the top of the range");
  }
  return {};
}

AutoBaseSnap auto_base_snap(const AutoBaseFound& found) {
  return AutoBaseSnap{std::string(base_kind_text(found.read_as)), found.density, found.from_edge_mm,
                      found.blank_film};
}

Result<AutoBaseOutcome> find_film_base(BaseDrive& drive, const AutoBaseSettings& settings, const Rgb& empty_gate,
                                       const ControlStatus& status) {
  // The result is held instead of returned directly, so errors and cancellation also pass through
  // the stop below. After a levelling the stream is stopped a second time.
  auto outcome = search(drive, settings, empty_gate, status);
  stop_drive_stream(drive);
  return outcome;
}

}  // namespace ostrel::pipeline
