// Kinds: how one type of value is read and written. A kind is a type with
// three static functions:
//
//   static bool read(Reader& r, T& out);               // from JSON text
//   static bool from_value(const Value& v, T& out,     // from a parsed value;
//                          std::string& error);        //   message without place
//   static void write(JsonWriter& w, const T& v);
//
// read() leaves its message in the reader and returns false; from_value()
// puts its message in `error`. Codec<T> is the kind a type gets unless a
// field names another (Field::as<Kind>()). This file gives the kinds of
// texts, booleans, integers (u8 ... i64), f32 and f64, optional values,
// lists, fixed arrays, maps from text, generic values and stored
// enumerations, and three kinds that a field picks by name: TextOrInteger,
// LenientList<T> and CappedList<T, Cap>. Records get theirs from
// records/record.h.
#pragma once

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/messages.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::records {

template <class T>
struct Codec;  // specialised below, in records/record.h and by records of their own

// Whether K is a kind of T that can also read from a parsed value.
template <class K, class T>
concept ValueKind = requires(const Value& v, T& out, std::string& e) {
  { K::from_value(v, out, e) } -> std::same_as<bool>;
};

// Sets the message of a read from a parsed value; returns false.
inline bool value_error(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

inline bool value_invalid_type(const Value& v, std::string_view expected, std::string& error) {
  return value_error(error, invalid_type_text(describe_value(v), expected));
}

// ---- scalars ----

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static bool from_value(const Value& v, std::string& out, std::string& error) {
    if (!v.is_string()) return value_invalid_type(v, "a string", error);
    out = v.get_ref<const std::string&>();
    return true;
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static bool from_value(const Value& v, bool& out, std::string& error) {
    if (!v.is_boolean()) return value_invalid_type(v, "a boolean", error);
    out = v.get<bool>();
    return true;
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>) && (!std::is_same_v<I, char>)
struct Codec<I> {
  static bool read(Reader& r, I& out) { return r.read_integer(out); }
  static bool from_value(const Value& v, I& out, std::string& error) {
    constexpr auto name = number_type_name<I>();
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
        return value_error(error, invalid_value_text(describe_unsigned(u), name));
      out = static_cast<I>(u);
      return true;
    }
    if (v.is_number_integer()) {
      const auto i = v.get<int64_t>();
      if (i < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<I>::max())))
        return value_error(error, invalid_value_text(describe_signed(i), name));
      out = static_cast<I>(i);
      return true;
    }
    return value_invalid_type(v, name, error);
  }
  static void write(JsonWriter& w, I v) { w.number(v); }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static bool read(Reader& r, F& out) { return r.read_float(out); }
  // Any number, rounded to the nearest value of F; one beyond F's range is
  // refused rather than turned into an infinity.
  static bool from_value(const Value& v, F& out, std::string& error) {
    if (v.is_number_unsigned()) {
      out = static_cast<F>(v.get<uint64_t>());
      return true;
    }
    if (v.is_number_integer()) {
      out = static_cast<F>(v.get<int64_t>());
      return true;
    }
    if (!v.is_number_float()) return value_invalid_type(v, number_type_name<F>(), error);
    const double d = v.get<double>();
    if constexpr (std::is_same_v<F, float>) {
      // Values between FLT_MAX and the midpoint to the next power of two
      // still round to FLT_MAX.
      constexpr double limit = 0x1.ffffffp127;
      const double a = std::fabs(d);
      if (!(a < limit)) return value_error(error, "number out of range");
      const float f = a > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max()
                                                             : static_cast<float>(a);
      out = std::signbit(d) ? -f : f;
    } else {
      if (!std::isfinite(d)) return value_error(error, "number out of range");
      out = d;
    }
    return true;
  }
  // Stored floats are finite. One that is not (a fault further up) would be
  // written as null, which a required field refuses, and the whole file would
  // no longer read; so it is stored as the nearest finite value instead: NaN
  // as 0, the infinities as the largest magnitudes. An optional field writes
  // such a value as null (none), see Codec<std::optional<T>>.
  static void write(JsonWriter& w, F v) {
    if (std::isnan(v)) v = 0;
    else if (std::isinf(v)) v = std::signbit(v) ? std::numeric_limits<F>::lowest() : std::numeric_limits<F>::max();
    w.number(v);
  }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
  static bool from_value(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(JsonWriter& w, const Value& v) { w.value(v); }
};

// ---- containers ----

// None is null; a present value takes its own form.
template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.take_null()) {
      out.reset();
      return true;
    }
    if (r.failed()) return false;
    if (!out) out.emplace();
    return Codec<T>::read(r, *out);
  }
  static bool from_value(const Value& v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return Codec<T>::from_value(v, *out, error);
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if constexpr (std::is_floating_point_v<T>) {
      // A value that is not finite reads back as none.
      if (v && !std::isfinite(*v)) return w.null();
    }
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    while (r.next_element()) {
      out.emplace_back();
      if (!Codec<T>::read(r, out.back())) return false;
    }
    return r.end_array();
  }
  static bool from_value(const Value& v, std::vector<T>& out, std::string& error) {
    if (!v.is_array()) return value_invalid_type(v, "a sequence", error);
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      out.emplace_back();
      if (!Codec<T>::from_value(e, out.back(), error)) return false;
    }
    return true;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// "an array of length N": a shorter array is refused with invalid length, a
// longer one with trailing characters (or, from a parsed value, invalid
// length and "fewer elements in array").
template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static std::string expected() {
    return N == 0 ? std::string("an empty array") : "an array of length " + std::to_string(N);
  }
  static bool read(Reader& r, std::array<T, N>& out) {
    if (r.peek() != '[') return r.fail_invalid_type(expected());
    if (!r.begin_array()) return false;
    for (size_t i = 0; i < N; ++i) {
      if (!r.next_element()) {
        if (r.failed() || !r.end_array()) return false;
        return r.fail_invalid_length(i, expected());
      }
      if (!Codec<T>::read(r, out[i])) return false;
    }
    return r.end_array();
  }
  static bool from_value(const Value& v, std::array<T, N>& out, std::string& error) {
    if (!v.is_array()) return value_invalid_type(v, expected(), error);
    if (v.size() < N) return value_error(error, invalid_length_text(v.size(), expected()));
    for (size_t i = 0; i < N; ++i)
      if (!Codec<T>::from_value(v[i], out[i], error)) return false;
    if (v.size() > N) return value_error(error, invalid_length_text(v.size(), "fewer elements in array"));
    return true;
  }
  static void write(JsonWriter& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// A map from text: a JSON object; a key given twice keeps its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& out) {
    if (r.peek() != '{') return r.fail_invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    std::string_view key;
    while (r.next_key(key)) {
      if (!Codec<T>::read(r, out[std::string(key)])) return false;
    }
    return r.end_object();
  }
  static bool from_value(const Value& v, std::map<std::string, T>& out, std::string& error) {
    if (!v.is_object()) return value_invalid_type(v, "a map", error);
    out.clear();
    for (const auto& [k, e] : v.items())
      if (!Codec<T>::from_value(e, out[k], error)) return false;
    return true;
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// ---- stored enumerations ----

// An enumeration stored by name declares its names, in the order of its
// values (0, 1, 2, ...), next to its type:
//
//   enum class FilmProcess : uint8_t { c41, bw, e6, bw_reversal };
//   constexpr std::array<std::string_view, 4> stored_names(records::EnumTag<FilmProcess>) {
//     return {"c41", "bw", "e6", "bw-reversal"};
//   }
//
// Its kind then writes the name as a string and reads the name, or an
// object whose one member has the name as key and null as value; a name it
// does not have is refused with "unknown variant `{}`, expected {}".
template <class E>
struct EnumTag {};

template <class E>
concept StoredEnum = std::is_enum_v<E> && requires { stored_names(EnumTag<E>{}); };

template <StoredEnum E>
constexpr std::string_view stored_name(E e) {
  constexpr auto names = stored_names(EnumTag<E>{});
  const auto i = static_cast<size_t>(e);
  return i < names.size() ? names[i] : std::string_view("?");
}

// The two value forms of a stored enumeration's variant: its name as a
// string (data none), or an object of one member, the name to its data.
bool variant_from_value(const Value& v, std::string_view& name, const Value*& data, std::string& error);
// The value forms of a unit variant: the name as a string, or an object of
// one member, the name to null.
bool unit_variant_from_value(const Value& v, const std::string_view* names, size_t count, size_t& index,
                             std::string& error);

template <StoredEnum E>
struct Codec<E> {
  static constexpr auto names = stored_names(EnumTag<E>{});
  static bool read(Reader& r, E& out) {
    size_t i = 0;
    if (!r.read_unit_variant(names.data(), names.size(), i)) return false;
    out = static_cast<E>(i);
    return true;
  }
  static bool from_value(const Value& v, E& out, std::string& error) {
    size_t i = 0;
    if (!unit_variant_from_value(v, names.data(), names.size(), i, error)) return false;
    out = static_cast<E>(i);
    return true;
  }
  static void write(JsonWriter& w, E v) { w.string(stored_name(v)); }
};

// ---- kinds a field picks by name ----

// Text that is also read from a JSON integer, stored as its decimal text;
// anything else is refused with "a string or integer". Written as text.
struct TextOrInteger {
  static bool read(Reader& r, std::string& out);
  static bool from_value(const Value& v, std::string& out, std::string& error);
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

// A list whose elements are each read whole as generic values and then
// converted; an element that does not convert is dropped without a word.
// Malformed JSON, or a value that is not an array, still fails.
template <class T, class ElementKind = Codec<T>>
struct LenientList {
  static bool read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    Value v;
    std::string ignored;
    while (r.next_element()) {
      if (!r.read_value(v)) return false;
      T item{};
      if (ElementKind::from_value(v, item, ignored)) out.push_back(std::move(item));
    }
    return r.end_array();
  }
  static bool from_value(const Value& v, std::vector<T>& out, std::string& error) {
    if (!v.is_array()) return value_invalid_type(v, "a sequence", error);
    out.clear();
    std::string ignored;
    for (const auto& e : v) {
      T item{};
      if (ElementKind::from_value(e, item, ignored)) out.push_back(std::move(item));
    }
    return true;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) ElementKind::write(w, e);
    w.end_array();
  }
};

// A list of at most Cap::count elements, for lists whose length the world
// bounds (the frames of a roll). The element past the cap is refused with
// Cap::message() at its place before it is built, so that the memory the
// list takes is bounded by the cap and not by the size of the file:
//
//   struct RollFrameCap {
//     static constexpr size_t count = 10'000;
//     static std::string message();   // a whole sentence naming the file
//   };
//   defaulted("frames", &SessionJson::frames).as<CappedList<FrameSnap, RollFrameCap>>()
template <class T, class Cap>
struct CappedList {
  static bool read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    while (r.next_element()) {
      if (out.size() >= Cap::count) return r.fail(Cap::message());
      out.emplace_back();
      if (!Codec<T>::read(r, out.back())) return false;
    }
    return r.end_array();
  }
  static bool from_value(const Value& v, std::vector<T>& out, std::string& error) {
    if (v.is_array() && v.size() > Cap::count) return value_error(error, Cap::message());
    return Codec<std::vector<T>>::from_value(v, out, error);
  }
  static void write(JsonWriter& w, const std::vector<T>& v) { Codec<std::vector<T>>::write(w, v); }
};

}  // namespace ostrel::records
