// The records of a roll's frames in session.json: each frame ("frames"),
// each frame's edit history ("elements"), the heals of defects
// ("heal_spots"). The deleted frames are a plain list of f32 centres. All
// positions are in columns (along the roll) and rows (across) of the scan's
// full-resolution level.
#pragma once

#include "records/edit_op.h"
#include "records/grade.h"
#include "records/record.h"
#include "records/roll_settings.h"
#include "records/stored_enums.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One edit in a frame's history. A new edit takes the session's edit_seq
// plus one as its number, and the counter keeps that value.
struct FrameOp {
  uint64_t seq = 0;
  bool off = false;  // kept in the history, neither shown nor exported
  EditOp set;
  bool operator==(const FrameOp&) const = default;
};

// One heal of a defect. Spots do not name their frame: a frame's heals are
// the spots whose disc overlaps the frame's span.
struct Spot {
  float x = 0.0f;   // centre along the roll, in the unit of center_x
  float y = 0.0f;   // centre across the film
  float r = 0.0f;   // radius of the healed disc
  float dx = 0.0f;  // offset of the film the heal is taken from
  float dy = 0.0f;
  uint64_t seq = 0; // numbered like edits; 0 when it has no number
  bool off = false; // kept, not applied, left out of exports
  bool operator==(const Spot&) const = default;
};

struct FrameSnap {
  float center_x = 0.0f;  // the frame's centre along the roll
  uint32_t x_start = 0;   // first column of the frame
  uint32_t x_end = 0;     // first column after the frame
  std::string name;       // the user's name for it; empty when none
  bool calibrated = false;  // master, r, g and b hold levels worked out for this frame
  uint8_t rotation = 0;     // quarter turns clockwise
  bool flip_h = false;
  bool flip_v = false;
  LevelsSnap master;
  LevelsSnap r;
  LevelsSnap g;
  LevelsSnap b;
  Correction correction;
  std::optional<ColourMethod> method;  // the frame's own conversion, when it has one
  DefectSnapshot dust;
  DefectSnapshot scratch;
  DefectSnapshot infrared;
  uint8_t orientation_class = 0;         // quarter turns the detector proposes
  float orientation_confidence = 0.0f;   // 0 to 1
  bool orientation_manual = false;       // turned by hand
  uint64_t orientation_crop_hash = 0;    // 0: no verdict
  uint8_t steps_off = 0;                 // odd: shown with neutral settings
  bool colour_edited = false;            // levels set by hand
  std::vector<FrameOp> elements;         // edit history, oldest first
  bool operator==(const FrameSnap&) const = default;
};

// The entry of a frame's history that a parsed value stands for, or none
// when it does not convert (such entries are dropped without a word).
std::optional<FrameOp> frame_op_from_value(const records::Value& v);

inline const auto& describe(records::RecordTag<FrameOp>) {
  using namespace records;
  static const auto desc = record<FrameOp>("FrameOp",
                                           required("seq", &FrameOp::seq),
                                           defaulted("off", &FrameOp::off, false).omit_if_default(),
                                           required("set", &FrameOp::set));
  return desc;
}

inline const auto& describe(records::RecordTag<Spot>) {
  using namespace records;
  static const auto desc = record<Spot>("Spot",
                                        required("x", &Spot::x),
                                        required("y", &Spot::y),
                                        required("r", &Spot::r),
                                        defaulted("dx", &Spot::dx, 0.0f),
                                        defaulted("dy", &Spot::dy, 0.0f),
                                        defaulted("seq", &Spot::seq, uint64_t{0}).omit_if_default(),
                                        defaulted("off", &Spot::off, false).omit_if_default());
  return desc;
}

inline const auto& describe(records::RecordTag<FrameSnap>) {
  using namespace records;
  static const auto desc = record<FrameSnap>(
      "FrameSnap",
      defaulted("center_x", &FrameSnap::center_x),
      defaulted("x_start", &FrameSnap::x_start),
      defaulted("x_end", &FrameSnap::x_end),
      defaulted("name", &FrameSnap::name),
      defaulted("calibrated", &FrameSnap::calibrated),
      defaulted("rotation", &FrameSnap::rotation),
      defaulted("flip_h", &FrameSnap::flip_h),
      defaulted("flip_v", &FrameSnap::flip_v),
      defaulted("master", &FrameSnap::master, LevelsSnap{}),
      defaulted("r", &FrameSnap::r, LevelsSnap{}),
      defaulted("g", &FrameSnap::g, LevelsSnap{}),
      defaulted("b", &FrameSnap::b, LevelsSnap{}),
      defaulted("correction", &FrameSnap::correction, Correction{}),
      optional("method", &FrameSnap::method).as<FrameMethod>().omit_if_none(),
      defaulted("dust", &FrameSnap::dust, DefectSnapshot{}),
      defaulted("scratch", &FrameSnap::scratch, DefectSnapshot{}),
      defaulted("infrared", &FrameSnap::infrared, DefectSnapshot{}),
      defaulted("orientation_class", &FrameSnap::orientation_class),
      defaulted("orientation_confidence", &FrameSnap::orientation_confidence),
      defaulted("orientation_manual", &FrameSnap::orientation_manual),
      defaulted("orientation_crop_hash", &FrameSnap::orientation_crop_hash),
      defaulted("steps_off", &FrameSnap::steps_off, uint8_t{0}).omit_if_default(),
      defaulted("colour_edited", &FrameSnap::colour_edited, false).omit_if_default(),
      // Entries that do not convert are dropped; malformed JSON still fails.
      defaulted("elements", &FrameSnap::elements).as<LenientList<FrameOp>>().omit_if_empty());
  return desc;
}

}  // namespace ostrel
