// One edit in a frame's edit history: a variant with its data, in the
// order of the stored names. Flips are stored as plain strings ("flip_h");
// the others as an object with one member, the name to its data:
// {"density": 0.25}, {"turn": 1}, {"levels": [master, r, g, b]}.
#pragma once

#include "base/result.h"
#include "records/grade.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace ostrel {

struct LevelsEdit {
  std::array<LevelsSnap, 4> channels;  // master, r, g, b
  bool operator==(const LevelsEdit&) const = default;
};
// The members d, c, m, y and contrast of the frame's Correction.
struct DensityEdit {
  float value = 0.0f;
  bool operator==(const DensityEdit&) const = default;
};
struct CyanEdit {
  float value = 0.0f;
  bool operator==(const CyanEdit&) const = default;
};
struct MagentaEdit {
  float value = 0.0f;
  bool operator==(const MagentaEdit&) const = default;
};
struct YellowEdit {
  float value = 0.0f;
  bool operator==(const YellowEdit&) const = default;
};
struct GradeEdit {
  float value = 1.0f;  // contrast; 1 is neutral
  bool operator==(const GradeEdit&) const = default;
};
struct TurnEdit {
  uint8_t quarter_turns = 0;  // clockwise; the screens record 0 to 3
  bool operator==(const TurnEdit&) const = default;
};
struct FlipHEdit {
  bool operator==(const FlipHEdit&) const = default;
};
struct FlipVEdit {
  bool operator==(const FlipVEdit&) const = default;
};

// The variant's index is its position among edit_op_names.
using EditOp = std::variant<LevelsEdit, DensityEdit, CyanEdit, MagentaEdit, YellowEdit, GradeEdit, TurnEdit,
                            FlipHEdit, FlipVEdit>;

inline constexpr std::array<std::string_view, 9> edit_op_names = {
    "levels", "density", "cyan", "magenta", "yellow", "grade", "turn", "flip_h", "flip_v"};

inline std::string_view edit_op_name(const EditOp& op) { return edit_op_names[op.index()]; }

// Converts one parsed value; fails (with a message, no place) on an unknown
// name, an object without exactly one member, or data of the wrong form.
// Reading a frame's history drops the entries that fail.
Result<EditOp> edit_op_from_value(const records::Value& v);

void write_edit_op(records::JsonWriter& w, const EditOp& op);

}  // namespace ostrel

namespace ostrel::records {

template <>
struct Codec<EditOp> {
  // From text the value is read whole, then converted.
  static bool read(Reader& r, EditOp& out);
  static bool from_value(const Value& v, EditOp& out, std::string& error);
  static void write(JsonWriter& w, const EditOp& v) { write_edit_op(w, v); }
};

}  // namespace ostrel::records
