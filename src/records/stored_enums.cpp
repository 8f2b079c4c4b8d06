/*
 * Reads and writes the stored names of film processes and colour methods. The roll's and the
 * frame's method each have one function that decides what a value means, shared by the streaming
 * reader and the codec's from_value, so both routes agree.
 */
#include "records/stored_enums.h"

namespace ostrel {

bool read_film_process(records::Reader& r, FilmProcess& out) { return records::read(r, out); }

ColourMethod colour_method_from_text(std::string_view text) {
  // The match is exact: "Legacy" with a capital gives levels.
  return text == records::stored_name(ColourMethod::legacy) ? ColourMethod::legacy : ColourMethod::levels;
}

bool read_colour_method(records::Reader& r, ColourMethod& out) {
  std::string text;
  if (!r.read_string(text)) return false;
  out = colour_method_from_text(text);
  return true;
}

bool read_frame_method(records::Reader& r, std::optional<ColourMethod>& out) {
  records::Value v;
  if (!r.read_value(v)) return false;
  out = frame_method_from_value(v);
  return true;
}

std::optional<ColourMethod> frame_method_from_value(const records::Value& v) {
  constexpr auto names = stored_names(records::EnumTag<ColourMethod>{});
  size_t index = 0;
  std::string ignored;
  if (!records::unit_variant_from_value(v, names.data(), names.size(), index, ignored)) return std::nullopt;
  // The index is a position in stored_names, so that list must keep the order of the enumerator
  // values: "legacy" is found at 1, which is ColourMethod::legacy.
  return static_cast<ColourMethod>(index);
}

void write_process_member(records::JsonWriter& w, FilmProcess process) { records::write_member(w, "process", process); }

void write_method_member(records::JsonWriter& w, ColourMethod method) { records::write_member(w, "method", method); }

}  // namespace ostrel

namespace ostrel::records {

bool Codec<ColourMethod>::from_value(const Value& v, ColourMethod& out, std::string& error) {
  if (!v.is_string()) return value_invalid_type(v, "a string", error);
  out = colour_method_from_text(v.get_ref<const std::string&>());
  return true;
}

}  // namespace ostrel::records
