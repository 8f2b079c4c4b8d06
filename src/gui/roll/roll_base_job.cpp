/*
 * Measures the film base in the gaps between frames and carries it into the roll's levels,
 * film-base check and record. keep_roll_base collects a finished job and starts another when the
 * frame set's key differs from `roll_base_key`; measure_roll_base_now makes the same comparison
 * but measures without a job. Both measure through writer_job_thread and store through
 * take_roll_base. The job and the check live in a static map that has no lock, so one thread must
 * do all the access.
 */
#include "gui/roll/roll_base_job.h"

#include "base/log.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_calibration.h"
#include "gui/roll/roll_record.h"
#include "roll_model/detected_frames.h"
#include "roll_model/film_base_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace ostrel::gui {

RollBaseSlot& roll_base_slot(const RollSession& roll) {
  using Key = std::weak_ptr<std::atomic<uint32_t>>;
  // owner_less orders the keys by ownership, so an expired key keeps its place until the next line
  // erases it. References to the other slots stay valid, as a std::map does not move its nodes.
  static std::map<Key, RollBaseSlot, std::owner_less<Key>> slots;
  std::erase_if(slots, [](const auto& entry) { return entry.first.expired(); });
  return slots[Key(roll.roll_length)];
}

std::optional<std::array<uint64_t, 3>> frame_set_key(const std::vector<pipeline::FrameSpan>& frames, uint32_t width) {
  std::array<uint64_t, 3> key{0, width, 0};
  for (const pipeline::FrameSpan& f : frames) {
    if (f.number == 0 || f.x_end >= width) continue;
    ++key[0];
    key[2] += f.x_start;
  }
  // Frames starting at 100 and 900 that end below a width of 2000 give {2, 2000, 1000}. With a
  // count of at least 2, no key equals a zeroed `roll_base_key`, which is how follow_model_changes
  // has the base measured again.
  if (key[0] < 2) return std::nullopt;
  return key;
}

bool roll_base_moved(const std::array<float, 3>& before, const std::array<float, 3>& now) {
  for (size_t c = 0; c < 3; ++c) {
    const double old = before[c];
    // An old value of 200 allows a difference of 2, so 201.5 has not moved and 203 has.
    const double tolerance = (std::isnan(old) || old <= 1.0) ? 0.01 : 0.01 * old;
    if (std::fabs(static_cast<double>(now[c]) - old) > tolerance) return true;
  }
  return false;
}

std::vector<pipeline::FrameSpan> roll_base_frames(const RollSession& roll, uint32_t width) {
  // A frame's place is settled against the columns the detection that
  // placed it saw, not against those scanned since: the next detection
  // moves what lay near that detection's end, however far the scan has gone
  // on meanwhile (on a busy machine the detection lags well behind it).
  const uint32_t placed_at = roll.detected_frontier == 0 ? width : std::min(width, roll.detected_frontier);
  const std::vector<pipeline::FrameSpan> settled =
      roll.scan_adds_columns ? settled_leading_frames(roll.frames, placed_at, roll.frame_length_px) : roll.frames;
  std::vector<pipeline::FrameSpan> frames;
  for (const pipeline::FrameSpan& f : settled)
    if (f.number != 0 && f.x_end < width) frames.push_back(f);
  return frames;
}

uint32_t roll_base_widest_gap(const RollSession& roll) {
  return roll.scan_adds_columns ? widest_settled_gap(roll.frame_length_px) : std::numeric_limits<uint32_t>::max();
}

bool growing_roll_base_confirmed(const legacy::RollBase& base) {
  // Two agreeing gaps of three pass (4 > 3), two of four do not (4 > 4 is false), and a single gap
  // fails the first test.
  return base.agreeing >= 2 && 2 * base.agreeing > base.gaps;
}

// Works from its arguments alone and touches no roll, so it can run on the job's thread as well as
// on the caller's in measure_roll_base_now.
std::optional<legacy::RollBase> writer_job_thread(const pipeline::ScanFile& scan,
                                                  const std::vector<pipeline::FrameSpan>& frames, uint32_t width,
                                                  uint32_t widest_gap, bool growing) {
  Result<std::optional<legacy::RollBase>> measured = legacy::measure_roll_base(scan, frames, width, widest_gap);
  if (!measured.ok()) {
    OSTREL_WARN("ostrel", "[session] the film base could not be measured: {}", measured.error().chain());
    return std::nullopt;
  }
  std::optional<legacy::RollBase> base = std::move(measured).value();
  if (growing && base && !growing_roll_base_confirmed(*base)) return std::nullopt;
  return base;
}

void take_roll_base(RollSession& roll, const legacy::RollBase& base) {
  const std::array<float, 3> medians = base.base;
  // Must be worked out before the next line overwrites the old base.
  const bool changed = !roll.roll_base || roll_base_moved(*roll.roll_base, medians);
  roll.roll_base = medians;
  roll_base_slot(roll).check = check_film_base(base, roll.session.scan, roll.session.film);
  roll.session.scan.roll_base = medians;
  std::vector<uint32_t> analysed;
  // The numbers are copied first because the refresh takes the roll as mutable, and the loop
  // should not depend on the map's iterators meanwhile.
  for (const auto& entry : roll.frame_analysis) analysed.push_back(entry.first);
  for (const uint32_t frame : analysed) refresh_frame_autolevels(roll, frame);
  // The calibration call stands first so that it runs even when `changed` is true; the other way
  // round, `||` would skip it. It also needs the new base stored above.
  if (refresh_roll_calibration(roll, false) || changed) recompute_all_frame_levels(roll);
  // A failed write is kept on the roll and shown over the frame view.
  (void)save_roll_session(roll);
}

void adopt_stored_roll_base(RollSession& roll) {
  const std::optional<std::array<float, 3>>& stored = roll.session.scan.roll_base;
  if (!stored) return;
  for (const float v : *stored)
    if (!std::isfinite(v)) return;
  roll.roll_base = *stored;
  legacy::RollBase base;
  base.base = *stored;
  roll_base_slot(roll).check = check_film_base(base, roll.session.scan, roll.session.film);
  const uint32_t width = roll_scanned_width(roll);
  if (const auto key = frame_set_key(roll_base_frames(roll, width), width)) roll.roll_base_key = *key;
}

void measure_roll_base_now(RollSession& roll) {
  if (!roll.scan) return;
  const uint32_t width = roll_scanned_width(roll);
  std::vector<pipeline::FrameSpan> frames = roll_base_frames(roll, width);
  const std::optional<std::array<uint64_t, 3>> key = frame_set_key(frames, width);
  if (!key || *key == roll.roll_base_key) return;
  roll.roll_base_key = *key;
  if (auto base = writer_job_thread(*roll.scan, frames, width, roll_base_widest_gap(roll), roll.scan_adds_columns))
    take_roll_base(roll, *base);
}

void keep_roll_base(RollSession& roll, const RepaintHandle& repaint) {
  GuiJob<std::optional<legacy::RollBase>>& job = roll_base_slot(roll).job;
  if (poll_job(job)) {
    // The outer optional tells whether the job delivered a value, the inner one whether a base was
    // found. The value is copied before the outcome is reset.
    const std::optional<std::optional<legacy::RollBase>> outcome =
        job.value() != nullptr ? std::optional(*job.value()) : std::nullopt;
    job.outcome.reset();
    if (outcome && *outcome) take_roll_base(roll, **outcome);
  }
  if (job.running() || !roll.scan) return;
  const uint32_t width = roll_scanned_width(roll);
  std::vector<pipeline::FrameSpan> frames = roll_base_frames(roll, width);
  const std::optional<std::array<uint64_t, 3>> key = frame_set_key(frames, width);
  if (!key || *key == roll.roll_base_key) return;
  // Recorded before the result is known, so a measurement that finds no base is not started again
  // at each update for the same frames.
  roll.roll_base_key = *key;
  // The body holds its own copies, so its thread reads nothing from the roll while the roll goes
  // on changing.
  auto started = start_job<std::optional<legacy::RollBase>>(
      job, repaint,
      [scan = *roll.scan, frames = std::move(frames), width, widest = roll_base_widest_gap(roll),
       growing = roll.scan_adds_columns]() -> Result<std::optional<legacy::RollBase>> {
        return writer_job_thread(scan, frames, width, widest, growing);
      });
  if (!started.ok())
    OSTREL_WARN("ostrel", "[session] the film base measurement did not start: {}", started.error().chain());
}

bool roll_base_settled(const RollSession& roll) {
  if (roll_base_slot(roll).job.running()) return false;
  const uint32_t width = roll_scanned_width(roll);
  const std::optional<std::array<uint64_t, 3>> key = frame_set_key(roll_base_frames(roll, width), width);
  // Without a key there are fewer than two usable frames, hence no gap to measure and nothing due.
  return !key || *key == roll.roll_base_key;
}

}  // namespace ostrel::gui
