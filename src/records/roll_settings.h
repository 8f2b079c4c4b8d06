// Small settings of the roll and its frames: how one kind of defect is
// repaired, whether detected frames are turned automatically, and the
// aspect ratio that frame detection looks for.
#pragma once

#include "records/record.h"

#include <cstdint>

namespace ostrel {

// The repair of one kind of defect (dust, scratches, infrared dust).
// Default-constructed it holds what a session or frame takes when the whole
// member is missing; inside an object, a missing "remove" reads as false.
struct DefectSnapshot {
  bool remove = true;
  bool mask = false;      // show the detection mask over the frame
  uint8_t preset = 1;     // 0 Cautious, 1 Moderate, 2 Aggressive, 3 Off
  bool operator==(const DefectSnapshot&) const = default;
};

// The preset "Off": that kind of defect gets no mask and is left alone.
inline constexpr uint8_t defect_preset_off = 3;

// What the roll screens store for scratches that were never set: left alone
// until the user picks a preset.
inline constexpr DefectSnapshot untouched_scratch_repair{true, false, defect_preset_off};

struct OrientationSettings {
  bool auto_rotate = true;  // turn frames as the orientation detector proposes
  bool operator==(const OrientationSettings&) const = default;
};

// The frame shape that frame detection looks for, ratio_w : ratio_h.
struct AspectSettings {
  uint32_t ratio_w = 3;
  uint32_t ratio_h = 2;
  bool operator==(const AspectSettings&) const = default;
};

// Older files name the first two keys "dust_remove" and "dust_mask".
inline const auto& describe(records::RecordTag<DefectSnapshot>) {
  using namespace records;
  static const auto desc = record<DefectSnapshot>("DefectSnapshot",
                                                  defaulted("remove", &DefectSnapshot::remove, false).alias("dust_remove"),
                                                  defaulted("mask", &DefectSnapshot::mask, false).alias("dust_mask"),
                                                  defaulted("preset", &DefectSnapshot::preset, uint8_t{1}));
  return desc;
}

inline const auto& describe(records::RecordTag<OrientationSettings>) {
  using namespace records;
  static const auto desc = record<OrientationSettings>(
      "OrientationSettings", defaulted("auto_rotate", &OrientationSettings::auto_rotate, true));
  return desc;
}

inline const auto& describe(records::RecordTag<AspectSettings>) {
  using namespace records;
  static const auto desc = record<AspectSettings>("AspectSettings",
                                                  defaulted("ratio_w", &AspectSettings::ratio_w, uint32_t{3}),
                                                  defaulted("ratio_h", &AspectSettings::ratio_h, uint32_t{2}));
  return desc;
}

}  // namespace ostrel
