/*
 * Plain functions for the grade records that forward to the generic record code, so keys and
 * defaults stay in the describe functions of grade.h.
 */
#include "records/grade.h"

namespace ostrel {

void write_levels_snap(records::JsonWriter& w, const LevelsSnap& levels) { records::write(w, levels); }

// Writes the key along with the value, so an object must already be open; write_levels_snap writes
// only the value.
void write_correction_member(records::JsonWriter& w, const Correction& correction) {
  records::write_member(w, "correction", correction);
}

void write_colour_member(records::JsonWriter& w, const ColourSnapshot& colour) {
  records::write_member(w, "colour", colour);
}

bool read_levels_snap(records::Reader& r, LevelsSnap& out) { return records::read(r, out); }

bool read_correction(records::Reader& r, Correction& out) { return records::read(r, out); }

bool read_colour_snapshot(records::Reader& r, ColourSnapshot& out) { return records::read(r, out); }

Result<LevelsSnap> levels_snap_from_value(const records::Value& v) { return records::from_value<LevelsSnap>(v); }

}  // namespace ostrel
