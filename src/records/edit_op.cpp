/*
 * Converts frame edits between their stored JSON form and the EditOp variant. Reading ends in
 * edit_from_value, which splits a value into a name and its data, finds the name's index in
 * edit_op_names and builds the edit type for that index. Writing goes the other way and takes the
 * name from the variant's index. The case numbers here, edit_op_names and the type order in EditOp
 * must therefore change together.
 */
#include "records/edit_op.h"

namespace ostrel {
namespace {

using records::Value;
using records::value_error;
using records::value_invalid_type;

// Edit must be an aggregate that can be built from one float. The number goes into a local first,
// so out keeps its old edit when the conversion fails.
template <class Edit>
bool amount_from_value(const Value& data, EditOp& out, std::string& error) {
  float value = 0.0f;
  if (!records::Codec<float>::from_value(data, value, error)) return false;
  out = Edit{value};
  return true;
}

bool edit_from_value(const Value& v, EditOp& out, std::string& error) {
  std::string_view name;
  const Value* data = nullptr;
  if (!records::variant_from_value(v, name, data, error)) return false;
  const size_t index = records::find_name(name, edit_op_names.data(), edit_op_names.size());
  if (index == edit_op_names.size())
    return value_error(error, records::unknown_variant_text(name, edit_op_names.data(), edit_op_names.size()));
  // A flip given as {"flip_h": null} is accepted too, but write_edit_op stores it again as the
  // plain string "flip_h".
  if (index == 7 || index == 8) {  // flip_h, flip_v: no data, or null
    if (data && !data->is_null()) return value_invalid_type(*data, "unit", error);
    out = index == 7 ? EditOp{FlipHEdit{}} : EditOp{FlipVEdit{}};
    return true;
  }
  // From here on data is dereferenced, so a bare name such as "density" has to be refused first.
  if (!data) return value_error(error, records::invalid_type_text("unit variant", "newtype variant"));
  switch (index) {
    case 0: {
      LevelsEdit levels;
      if (!records::Codec<std::array<LevelsSnap, 4>>::from_value(*data, levels.channels, error)) return false;
      out = levels;
      return true;
    }
    case 1: return amount_from_value<DensityEdit>(*data, out, error);
    case 2: return amount_from_value<CyanEdit>(*data, out, error);
    case 3: return amount_from_value<MagentaEdit>(*data, out, error);
    case 4: return amount_from_value<YellowEdit>(*data, out, error);
    case 5: return amount_from_value<GradeEdit>(*data, out, error);
    // Only index 6, "turn", gets here: 0 to 5 have their cases, and the flips and unknown names
    // have already returned.
    default: {
      uint8_t turns = 0;
      if (!records::Codec<uint8_t>::from_value(*data, turns, error)) return false;
      out = TurnEdit{turns};
      return true;
    }
  }
}

}  // namespace

Result<EditOp> edit_op_from_value(const records::Value& v) { return records::from_value<EditOp>(v); }

void write_edit_op(records::JsonWriter& w, const EditOp& op) {
  const std::string_view name = edit_op_name(op);
  std::visit(
      [&](const auto& edit) {
        using E = std::decay_t<decltype(edit)>;
        if constexpr (std::is_same_v<E, FlipHEdit> || std::is_same_v<E, FlipVEdit>) {
          w.string(name);
        } else {
          w.begin_object();
          w.key(name);
          if constexpr (std::is_same_v<E, LevelsEdit>) records::write(w, edit.channels);
          else if constexpr (std::is_same_v<E, TurnEdit>) w.number(edit.quarter_turns);
          else w.number(edit.value);
          w.end_object();
        }
      },
      op);
}

}  // namespace ostrel

namespace ostrel::records {

bool Codec<EditOp>::read(Reader& r, EditOp& out) {
  Value v;
  if (!r.read_value(v)) return false;
  // The text has parsed by now; a conversion error is passed to the reader so that both kinds of
  // failure are reported through it.
  std::string error;
  if (!from_value(v, out, error)) return r.fail(std::move(error));
  return true;
}

bool Codec<EditOp>::from_value(const Value& v, EditOp& out, std::string& error) {
  return edit_from_value(v, out, error);
}

}  // namespace ostrel::records
