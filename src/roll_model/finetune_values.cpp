/*
 * Reads and writes the grade of the selected frames straight in the roll's maps. A frame without a
 * stored correction counts as neutral, and the setter keeps to that by erasing neutral entries, so
 * reading back gives the same answer for both forms. Levels are read for a single selected frame,
 * while corrections work on the whole selection.
 */
#include "roll_model/finetune_values.h"

#include "base/log.h"
#include "roll_model/frame_levels.h"
#include "roll_model/map_lookup.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

Correction own_correction(const RollModel& roll, uint32_t frame) {
  const Correction* correction = found(roll.frame_corrections, frame);
  return correction ? *correction : Correction{};
}

}  // namespace

std::optional<uint32_t> finetune_frame(const RollModel& roll) {
  if (roll.selected.size() != 1) return std::nullopt;
  return *roll.selected.begin();
}

legacy::FrameLevels finetune_levels(const RollModel& roll) {
  const std::optional<uint32_t> frame = finetune_frame(roll);
  // An absent entry stands for the identity levels: it is not stored.
  const legacy::FrameLevels* levels = frame ? found(roll.frame_levels, *frame) : nullptr;
  return levels ? *levels : identity_levels();
}

Correction finetune_correction(const RollModel& roll) {
  // The first selected frame is dereferenced next, which needs a selection that is not empty.
  if (roll.selected.empty()) return Correction{};
  const Correction first = own_correction(roll, *roll.selected.begin());
  const bool shared = std::all_of(roll.selected.begin(), roll.selected.end(),
                                  [&](uint32_t n) { return own_correction(roll, n) == first; });
  return shared ? first : Correction{};
}

void set_finetune_correction(RollModel& roll, const Correction& correction) {
  int repaired = 0;
  // Repaired once before the loop, so the warning counts fields, not fields times selected frames.
  const Correction kept = finite_correction(correction, repaired);
  if (repaired > 0)
    OSTREL_WARN("ostrel", "[session] {} Finetune value{} that {} not a number set to neutral", repaired,
                repaired == 1 ? "" : "s", repaired == 1 ? "is" : "are");
  const bool neutral = neutral_correction(kept);
  for (const uint32_t n : roll.selected) {
    if (neutral) roll.frame_corrections.erase(n);
    else roll.frame_corrections[n] = kept;
  }
}

}  // namespace ostrel::gui
