// The grade records: the levels of a channel, the colour correction and the
// roll's colour conversion. A containing record whose levels or correction
// key is missing takes the neutral values, which are also what these
// structs hold when default-constructed.
#pragma once

#include "records/record.h"
#include "records/stored_enums.h"

namespace ostrel {

// The levels of one channel (or of all together). Every field is always
// written; black, white and gamma are required, crossover defaults to 0.
struct LevelsSnap {
  float black = 0.0f;
  float white = 255.0f;
  float gamma = 1.0f;
  float crossover = 0.0f;  // bends the mid-tones, leaving black and white in place
  bool operator==(const LevelsSnap&) const = default;
};

// Colour balance (cyan against red, magenta against green, yellow against
// blue), density and contrast; all five required inside the record.
struct Correction {
  float c = 0.0f;
  float m = 0.0f;
  float y = 0.0f;
  float d = 0.0f;
  float contrast = 1.0f;
  bool operator==(const Correction&) const = default;
};

// The roll's colour conversion; every key defaults, and a missing "colour"
// gives exactly this default-constructed value.
struct ColourSnapshot {
  bool invert = true;
  LevelsSnap master;
  LevelsSnap r;
  LevelsSnap g;
  LevelsSnap b;
  Correction correction;
  ColourMethod method = ColourMethod::levels;
  bool operator==(const ColourSnapshot&) const = default;
};

inline const auto& describe(records::RecordTag<LevelsSnap>) {
  using namespace records;
  static const auto desc = record<LevelsSnap>("LevelsSnap",
                                              required("black", &LevelsSnap::black),
                                              required("white", &LevelsSnap::white),
                                              required("gamma", &LevelsSnap::gamma),
                                              defaulted("crossover", &LevelsSnap::crossover, 0.0f));
  return desc;
}

inline const auto& describe(records::RecordTag<Correction>) {
  using namespace records;
  static const auto desc = record<Correction>("Correction",
                                              required("c", &Correction::c),
                                              required("m", &Correction::m),
                                              required("y", &Correction::y),
                                              required("d", &Correction::d),
                                              required("contrast", &Correction::contrast));
  return desc;
}

inline const auto& describe(records::RecordTag<ColourSnapshot>) {
  using namespace records;
  static const auto desc = record<ColourSnapshot>("ColourSnapshot",
                                                  defaulted("invert", &ColourSnapshot::invert, true),
                                                  defaulted("master", &ColourSnapshot::master, LevelsSnap{}),
                                                  defaulted("r", &ColourSnapshot::r, LevelsSnap{}),
                                                  defaulted("g", &ColourSnapshot::g, LevelsSnap{}),
                                                  defaulted("b", &ColourSnapshot::b, LevelsSnap{}),
                                                  defaulted("correction", &ColourSnapshot::correction, Correction{}),
                                                  defaulted("method", &ColourSnapshot::method, ColourMethod::levels));
  return desc;
}

// A levels object with its four keys, at the writer's place.
void write_levels_snap(records::JsonWriter& w, const LevelsSnap& levels);
// The member "correction" with its five keys.
void write_correction_member(records::JsonWriter& w, const Correction& correction);
// The member "colour" with its seven keys.
void write_colour_member(records::JsonWriter& w, const ColourSnapshot& colour);

// Object or array form, at the reader's place.
bool read_levels_snap(records::Reader& r, LevelsSnap& out);
bool read_correction(records::Reader& r, Correction& out);
bool read_colour_snapshot(records::Reader& r, ColourSnapshot& out);
// From a parsed value (the payload of the "levels" edit operation).
Result<LevelsSnap> levels_snap_from_value(const records::Value& v);

}  // namespace ostrel
