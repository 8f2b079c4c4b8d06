// The enumerations stored by name in the program's files: the film's
// process and the conversion to a positive. (Edit operations, which carry
// data, are in records/edit_op.h.)
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

// The development process of a film; its value (0 to 3) is the number the
// preview renderer takes.
enum class FilmProcess : uint8_t { c41 = 0, bw = 1, e6 = 2, bw_reversal = 3 };

constexpr std::array<std::string_view, 4> stored_names(records::EnumTag<FilmProcess>) {
  return {"c41", "bw", "e6", "bw-reversal"};
}

// How a frame is turned from film into a positive.
enum class ColourMethod : uint8_t { levels = 0, legacy = 1 };

constexpr std::array<std::string_view, 2> stored_names(records::EnumTag<ColourMethod>) {
  return {"levels", "legacy"};
}

// A process: its name as a string, or {"name": null}. Anything else fails
// the record ("unknown variant `C41`, expected one of `c41`, `bw`, `e6`,
// `bw-reversal`", "expected value", ...).
bool read_film_process(records::Reader& r, FilmProcess& out);

// The roll's method: must be a string ("invalid type: ..., expected a
// string" otherwise); "legacy" gives legacy and every other text levels.
bool read_colour_method(records::Reader& r, ColourMethod& out);
ColourMethod colour_method_from_text(std::string_view text);

// A frame's method: the value is read whole and gives a method only when it
// is a string naming one, or an object of one member naming one with null
// as its value; anything else gives none. Only malformed JSON fails.
bool read_frame_method(records::Reader& r, std::optional<ColourMethod>& out);
std::optional<ColourMethod> frame_method_from_value(const records::Value& v);

// The members "process" and "method" of the record being written.
void write_process_member(records::JsonWriter& w, FilmProcess process);
void write_method_member(records::JsonWriter& w, ColourMethod method);

}  // namespace ostrel

namespace ostrel::records {

// FilmProcess takes the kind of every stored enumeration (records/kinds.h).

// The roll's method (ColourSnapshot "method").
template <>
struct Codec<ColourMethod> {
  static bool read(Reader& r, ColourMethod& out) { return read_colour_method(r, out); }
  static bool from_value(const Value& v, ColourMethod& out, std::string& error);
  static void write(JsonWriter& w, ColourMethod v) { w.string(stored_name(v)); }
};

// A frame's own method (FrameSnap "method"): optional and lenient.
struct FrameMethod {
  static bool read(Reader& r, std::optional<ColourMethod>& out) { return read_frame_method(r, out); }
  static bool from_value(const Value& v, std::optional<ColourMethod>& out, std::string&) {
    out = frame_method_from_value(v);
    return true;
  }
  static void write(JsonWriter& w, const std::optional<ColourMethod>& v) {
    if (v) w.string(stored_name(*v));
    else w.null();
  }
};

}  // namespace ostrel::records
