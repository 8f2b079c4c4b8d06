/*
 * Derives one set of levels for the whole roll from its analysed frames and stores it only when it
 * differs enough from the last one stored. refresh_roll_calibration picks the route by film
 * process: slides sum the histograms of the listed frames, while negatives combine the film base
 * with the per-frame solutions. Its return value tells take_roll_base whether the frames' levels
 * need computing again.
 */
#include "gui/roll/roll_calibration.h"

#include "base/log.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/roll_record.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel::gui {
namespace {

float lg(float v) { return v > 1.0f ? std::log10(v) : 0.0f; }

// Each comparison is written so that a NaN makes it false.
bool within(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

bool black_unchanged(float a, float b) {
  if (!within(lg(a), lg(b), 0.01f)) return false;
  if (std::fmin(a, b) < 1.0f && !within(a, b, 0.02f)) return false;
  return !std::isnan(a) && !std::isnan(b);
}

bool finite_levels(const legacy::FrameLevels& levels) {
  for (const legacy::ChannelLevels& c : levels.channels) {
    if (!std::isfinite(c.black) || !std::isfinite(c.gamma) || !std::isfinite(c.white) || !std::isfinite(c.crossover))
      return false;
  }
  return true;
}

std::optional<legacy::FrameLevels> slide_calibration(const RollSession& roll, uint8_t process) {
  if (roll.frames.empty() || roll.frame_analysis.empty()) return std::nullopt;
  legacy::ChannelHistograms sum{};
  bool any = false;
  for (const pipeline::FrameSpan& f : roll.frames) {
    const auto it = roll.frame_analysis.find(f.number);
    if (it == roll.frame_analysis.end()) continue;
    any = true;
    it->second.histograms.add_to(sum);
  }
  if (!any) return std::nullopt;
  return legacy::histogram_levels(sum, true, process, histogram_levels_base(roll), {});
}

std::optional<legacy::FrameLevels> negative_calibration(const RollSession& roll, uint8_t process) {
  // A negative has no calibration until its base is known, so take_roll_base stores the base
  // before it refreshes.
  if (!roll.roll_base) return std::nullopt;
  std::vector<AutoLevelsSolution> solutions;
  legacy::ChannelHistograms summed{};
  // In ascending frame number, as the map holds them. A frame whose analysis
  // was dropped (the aspect changed) is left out until it is back.
  for (const auto& [n, solution] : roll.autolevel_solutions) {
    const auto analysis = roll.frame_analysis.find(n);
    if (analysis == roll.frame_analysis.end()) continue;
    solutions.push_back(solution);
    analysis->second.histograms.add_to(summed);
  }
  const auto summary = legacy::summarise_frame_autolevels(solutions);
  if (!summary) return std::nullopt;
  return legacy::roll_auto_levels(*roll.roll_base, *summary, summed, process);
}

}  // namespace

bool calibration_unchanged(const legacy::FrameLevels& before, const legacy::FrameLevels& now) {
  const legacy::ChannelLevels& a = before.channels[0];
  const legacy::ChannelLevels& b = now.channels[0];
  if (!within(a.black, b.black, 0.5f) || !within(a.white, b.white, 0.5f) || !within(a.gamma, b.gamma, 0.02f))
    return false;
  for (size_t c = 1; c < 4; ++c) {
    const legacy::ChannelLevels& o = before.channels[c];
    const legacy::ChannelLevels& n = now.channels[c];
    if (!black_unchanged(o.black, n.black)) return false;
    // An old white of 240 allows 2.4; at 1 or below the tolerance is a fixed 0.01.
    const float white_tolerance = o.white > 1.0f ? 0.01f * o.white : 0.01f;
    if (!within(o.white, n.white, white_tolerance)) return false;
    if (!within(o.crossover, n.crossover, 0.005f)) return false;
  }
  return true;
}

bool refresh_roll_calibration(RollSession& roll, bool force) {
  // Cleared on every path, including those that keep the old calibration.
  roll.levels_dirty = false;
  if (!roll.invert) return false;
  const uint8_t process = roll_process(roll);
  const std::optional<legacy::FrameLevels> levels =
      process >= 2 ? slide_calibration(roll, process) : negative_calibration(roll, process);
  if (!levels) return false;
  // A NaN fails every tolerance test in calibration_unchanged, so once stored it would make each
  // later refresh count as a change.
  if (!finite_levels(*levels)) {
    OSTREL_WARN("ostrel", "[session] the roll calibration of {} came out as not a number and was not kept",
                log::escape_outside_text(roll.folder.string()));
    return false;
  }
  // The comparison is with the last stored calibration, not the last computed one, so small drifts
  // add up until they pass the tolerance.
  if (!force && roll.roll_calibration && calibration_unchanged(*roll.roll_calibration, *levels)) return false;
  roll.roll_calibration = *levels;
  roll.roll_levels = *levels;
  return true;
}

}  // namespace ostrel::gui
