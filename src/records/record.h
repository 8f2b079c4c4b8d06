// Records: every file Ostrel keeps is a record written and read by one set
// of rules. A record is a plain struct plus a list of its fields; the list
// is all a record needs to be written, read from text (with the line and
// column of any error) and read from an already parsed value.
//
// Declaring a record
// ------------------
//   struct Spot {
//     float x = 0, y = 0, r = 0, dx = 0, dy = 0;
//     uint64_t seq = 0;
//     bool off = false;
//   };
//
//   // Next to the struct, in its own namespace (found by argument lookup):
//   inline const auto& describe(records::RecordTag<Spot>) {
//     using namespace records;
//     static const auto desc = record<Spot>("Spot",          // "struct Spot" in messages
//         required("x", &Spot::x),
//         required("y", &Spot::y),
//         required("r", &Spot::r),
//         defaulted("dx", &Spot::dx, 0.0f),
//         defaulted("dy", &Spot::dy, 0.0f),
//         defaulted("seq", &Spot::seq, uint64_t{0}).omit_if_default(),
//         defaulted("off", &Spot::off, false).omit_if_default());
//     return desc;
//   }
//
// Fields, in file order (which is also the order of the array form):
//   required(key, &R::m)            missing key: "missing field `key`"
//   defaulted(key, &R::m, value)    missing key: value (without a value: T{})
//   optional(key, &R::m)            std::optional member; missing key or null: none
// and what a field may add:
//   .omit_if_default()    leave the key out when the value equals the default
//                         (floats compared by their bits: -0.0 is not 0.0)
//   .omit_if_empty()      leave a list, map or text out when it is empty
//   .omit_if_none()       leave an optional key out when none (else: null)
//   .omit_if(fn)          leave the key out when fn(value) is true
//   .alias("old_key")     also read under another key (a second one is a duplicate)
//   .lenient()            check the value whole, then read it on its own; a
//                         value that does not read gives the default (or
//                         none) instead of an error; malformed JSON still
//                         fails
//   .as<Kind>()           read and write with another kind (records/kinds.h)
// Values of the fields: texts, bool, u8...i64, f32, f64, std::optional,
// std::vector (lists), std::array (fixed arrays), std::map<std::string, T>,
// records/json_value.h's Value, nested records, stored enumerations
// (records/kinds.h: StoredEnum) and anything with a Codec or a kind.
//
// Reading and writing
// -------------------
//   Result<Spot> s = records::read_json<Spot>(text);   // "... at line L column C"
//   Result<Spot> t = records::from_value<Spot>(value); // message without place
//   std::string text = records::write_json(spot);      // two-space pretty form
//   records::write_member(writer, "spot", spot);       // a member of an open object
//   records::read(reader, spot);                       // at the reader's place
//   records::read_members(reader, spot);               // inside an object the caller opened
//
// A record is read from its object form or its array form: [x, y, r] is the
// Spot above with dx, dy, seq and off at their defaults. Keys may come in any
// order; an unknown key is skipped with its value; a known key twice is
// "duplicate field `key`". Record options:
//   record<R>(...).object_only()               no array form
//   record<R>(...).keep_unknown(&R::other_keys) keep unknown members (a
//       records::OtherKeys, ordered by key) and write them after the fields
//
// A custom kind
// -------------
// A field whose value has its own rules names a kind: a type with static
// read / from_value / write (records/kinds.h says what each must do):
//
//   struct SpeedText {   // text, also read from an integer
//     static bool read(records::Reader& r, std::string& out);
//     static bool from_value(const records::Value& v, std::string& out, std::string& error);
//     static void write(records::JsonWriter& w, const std::string& v);
//   };
//   required("speed_design", &FilmEntry::speed_design).as<SpeedText>()
//
// To give every use of a type the same rules, specialise
// records::Codec<Type> with the same three functions instead.
#pragma once

#include "base/result.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/kinds.h"
#include "records/messages.h"

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ostrel::records {

// Members of an object that its record does not know, kept to be written back.
using OtherKeys = std::map<std::string, Value>;

template <class T>
struct RecordTag {};

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

enum class Presence : uint8_t { required, defaulted, optional };

namespace detail {
// Equal for leaving a key out: floating-point values by their bits, so
// that -0.0 is not taken for a default of 0.0.
template <class T>
bool same_value(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, float>) return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  else if constexpr (std::is_same_v<T, double>) return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  else return a == b;
}

}  // namespace detail

template <class Rec, class T, class K = Codec<T>>
struct Field {
  using record_type = Rec;
  using value_type = T;
  using kind = K;

  std::string_view key;
  T Rec::*member = nullptr;
  Presence presence = Presence::required;
  T fallback{};  // what a missing key gives (defaulted and optional fields)
  std::string_view alias_key{};
  bool (*omit_default)(const T&, const T&) = nullptr;  // set by omit_if_default()
  bool omit_none = false;
  bool read_lenient = false;
  bool (*omit_when)(const T&) = nullptr;

  [[nodiscard]] Field omit_if_default() const {
    Field f = *this;
    f.omit_default = &detail::same_value<T>;
    return f;
  }
  [[nodiscard]] Field omit_if_empty() const
    requires requires(const T& v) { v.empty(); }
  {
    Field f = *this;
    f.omit_when = [](const T& v) { return v.empty(); };
    return f;
  }
  [[nodiscard]] Field omit_if_none() const
    requires is_std_optional<T>
  {
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  [[nodiscard]] Field omit_if(bool (*fn)(const T&)) const {
    Field f = *this;
    f.omit_when = fn;
    return f;
  }
  [[nodiscard]] Field alias(std::string_view other_key) const {
    Field f = *this;
    f.alias_key = other_key;
    return f;
  }
  [[nodiscard]] Field lenient() const
    requires ValueKind<K, T>
  {
    Field f = *this;
    f.read_lenient = true;
    return f;
  }
  template <class K2>
  [[nodiscard]] Field<Rec, T, K2> as() const {
    return Field<Rec, T, K2>{key,     member,       presence,    fallback,
                             alias_key, omit_default, omit_none, read_lenient, omit_when};
  }
};

template <class Rec, class T>
Field<Rec, T> required(std::string_view key, T Rec::*member) {
  return Field<Rec, T>{key, member, Presence::required};
}

template <class Rec, class T>
Field<Rec, T> defaulted(std::string_view key, T Rec::*member) {
  return Field<Rec, T>{key, member, Presence::defaulted};
}

template <class Rec, class T, class D>
Field<Rec, T> defaulted(std::string_view key, T Rec::*member, D&& fallback) {
  return Field<Rec, T>{key, member, Presence::defaulted, T(std::forward<D>(fallback))};
}

template <class Rec, class T>
Field<Rec, std::optional<T>> optional(std::string_view key, std::optional<T> Rec::*member) {
  return Field<Rec, std::optional<T>>{key, member, Presence::optional};
}

template <class Rec, class... Fs>
struct RecordDesc {
  static constexpr size_t count = sizeof...(Fs);
  static_assert(count <= 64, "a record has at most 64 fields");
  static constexpr size_t npos = count;

  std::string_view name;
  std::tuple<Fs...> fields;
  std::array<std::string_view, count> keys{};
  std::array<std::string_view, count> aliases{};
  bool array_form = true;
  OtherKeys Rec::*other_keys = nullptr;

  [[nodiscard]] RecordDesc object_only() const {
    RecordDesc d = *this;
    d.array_form = false;
    return d;
  }
  [[nodiscard]] RecordDesc keep_unknown(OtherKeys Rec::*member) const {
    RecordDesc d = *this;
    d.other_keys = member;
    d.array_form = false;
    return d;
  }

  // The field with this key (or alias); `hint` is tried first, since keys
  // mostly come in declaration order.
  [[nodiscard]] size_t find(std::string_view key, size_t hint = 0) const {
    if (hint < count && keys[hint] == key) return hint;
    for (size_t i = 0; i < count; ++i)
      if (keys[i] == key || (!aliases[i].empty() && aliases[i] == key)) return i;
    return npos;
  }
};

template <class Rec, class... Fs>
RecordDesc<Rec, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::record_type, Rec> && ...), "every field must belong to the record");
  RecordDesc<Rec, Fs...> d{name, std::tuple<Fs...>(std::move(fields)...)};
  size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((d.keys[i] = f.key, d.aliases[i] = f.alias_key, ++i), ...);
      },
      d.fields);
  return d;
}

template <class T>
concept Described = requires { describe(RecordTag<T>{}); };

namespace detail {

// Calls fn on each field in order while it returns true.
template <class Tuple, class Fn>
bool each_field(const Tuple& t, Fn&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) && ...); }, t);
}

// Calls fn on field i.
template <class Tuple, class Fn, size_t... I>
bool field_at(const Tuple& t, size_t i, Fn&& fn, std::index_sequence<I...>) {
  bool result = false;
  (void)((i == I ? (result = fn(std::get<I>(t)), true) : false) || ...);
  return result;
}

template <class Rec, class F>
bool read_field(Reader& r, Rec& out, const F& f) {
  using K = typename F::kind;
  using T = typename F::value_type;
  if constexpr (ValueKind<K, T>) {
    if (f.read_lenient) {
      // The value is checked whole, then read again from its own text: a
      // generic tree of it would cost tens of times the text (a list of
      // empty objects, 3 bytes each, over 60 bytes a member), while the
      // record it reads as costs what the record holds.
      std::string_view text;
      if (!r.skip_value(text)) return false;
      Reader own(text);
      T value{};
      if (K::read(own, value) && own.finish()) out.*f.member = std::move(value);
      else out.*f.member = f.fallback;
      return true;
    }
  }
  return K::read(r, out.*f.member);
}

template <class Rec, class F>
bool field_from_value(const Value& v, Rec& out, const F& f, std::string& error) {
  using K = typename F::kind;
  if (f.read_lenient) {
    std::string ignored;
    if (!K::from_value(v, out.*f.member, ignored)) out.*f.member = f.fallback;
    return true;
  }
  return K::from_value(v, out.*f.member, error);
}

// The members of an open object up to (not including) its closing brace;
// `seen` gets one bit per field read.
template <class Rec, class... Fs>
bool read_members(Reader& r, Rec& out, const RecordDesc<Rec, Fs...>& d, uint64_t& seen) {
  using Desc = RecordDesc<Rec, Fs...>;
  if (d.other_keys) (out.*d.other_keys).clear();
  seen = 0;
  size_t hint = 0;
  std::string_view key;
  while (r.next_key(key)) {
    const size_t i = d.find(key, hint);
    if (i == Desc::npos) {
      if (d.other_keys) {
        if (!r.read_value((out.*d.other_keys)[std::string(key)])) return false;
      } else if (!r.skip_value()) {
        return false;
      }
      continue;
    }
    if ((seen >> i) & 1) return r.fail_duplicate_field(d.keys[i]);
    seen |= uint64_t{1} << i;
    hint = i + 1;
    if (!field_at(d.fields, i, [&](const auto& f) { return read_field(r, out, f); }, std::index_sequence_for<Fs...>{}))
      return false;
  }
  return !r.failed();
}

// Gives each field without a key its default, or refuses the record for
// the first required one.
template <class Rec, class... Fs>
bool settle_missing(Reader& r, Rec& out, const RecordDesc<Rec, Fs...>& d, uint64_t seen) {
  size_t i = 0;
  return each_field(d.fields, [&](const auto& f) {
    if (!((seen >> i++) & 1)) {
      if (f.presence == Presence::required) return r.fail_missing_field(f.key);
      out.*f.member = f.fallback;
    }
    return true;
  });
}

template <class Rec, class... Fs>
bool read_record(Reader& r, Rec& out, const RecordDesc<Rec, Fs...>& d) {
  using Desc = RecordDesc<Rec, Fs...>;
  const int c = r.peek();
  if (c == '{') {
    uint64_t seen = 0;
    return r.begin_object() && read_members(r, out, d, seen) && r.end_object() && settle_missing(r, out, d, seen);
  }
  if (c == '[' && d.array_form) {
    if (!r.begin_array()) return false;
    size_t given = 0;
    bool more = true;
    const bool ok = each_field(d.fields, [&](const auto& f) {
      if (more && r.next_element()) {
        ++given;
        return read_field(r, out, f);
      }
      if (r.failed()) return false;
      more = false;
      if (f.presence == Presence::required) {
        if (!r.end_array()) return false;
        return r.fail_invalid_length(given, struct_with_text(d.name, Desc::count));
      }
      out.*f.member = f.fallback;
      return true;
    });
    return ok && r.end_array();
  }
  return r.fail_invalid_type(struct_text(d.name));
}

template <class Rec, class... Fs>
bool record_from_value(const Value& v, Rec& out, const RecordDesc<Rec, Fs...>& d, std::string& error) {
  using Desc = RecordDesc<Rec, Fs...>;
  const auto missing = [&](const auto& f) {
    if (f.presence == Presence::required) return value_error(error, missing_field_text(f.key));
    out.*f.member = f.fallback;
    return true;
  };
  if (v.is_object()) {
    // As from text: members in their order, then the fields without one.
    if (d.other_keys) (out.*d.other_keys).clear();
    uint64_t seen = 0;
    for (const auto& item : v.items()) {
      // Named references, not a structured binding: clang 14 cannot capture
      // a binding in the lambda below.
      const std::string& k = item.key();
      const Value& e = item.value();
      const size_t i = d.find(k);
      if (i == Desc::npos) {
        if (d.other_keys) (out.*d.other_keys)[k] = e;
        continue;
      }
      if ((seen >> i) & 1) return value_error(error, duplicate_field_text(d.keys[i]));
      seen |= uint64_t{1} << i;
      if (!field_at(d.fields, i, [&](const auto& f) { return field_from_value(e, out, f, error); },
                    std::index_sequence_for<Fs...>{}))
        return false;
    }
    size_t i = 0;
    return each_field(d.fields, [&](const auto& f) { return ((seen >> i++) & 1) ? true : missing(f); });
  }
  if (v.is_array() && d.array_form) {
    const size_t n = v.size();
    size_t i = 0;
    const bool ok = each_field(d.fields, [&](const auto& f) {
      if (i < n) return field_from_value(v[i++], out, f, error);
      if (f.presence == Presence::required)
        return value_error(error, invalid_length_text(n, struct_with_text(d.name, Desc::count)));
      out.*f.member = f.fallback;
      return true;
    });
    if (!ok) return false;
    if (n > Desc::count) return value_error(error, invalid_length_text(n, "fewer elements in array"));
    return true;
  }
  return value_invalid_type(v, struct_text(d.name), error);
}

template <class Rec, class... Fs>
void write_record(JsonWriter& w, const Rec& rec, const RecordDesc<Rec, Fs...>& d) {
  w.begin_object();
  each_field(d.fields, [&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    using T = typename F::value_type;
    const T& v = rec.*f.member;
    if (f.omit_default && f.omit_default(v, f.fallback)) return true;
    if constexpr (is_std_optional<T>) {
      if (f.omit_none && !v.has_value()) return true;
    }
    if (f.omit_when && f.omit_when(v)) return true;
    w.key(f.key);
    F::kind::write(w, v);
    return true;
  });
  if (d.other_keys) {
    for (const auto& [k, e] : rec.*d.other_keys) {
      w.key(k);
      w.value(e);
    }
  }
  w.end_object();
}

}  // namespace detail

// The kind of every described record.
template <Described T>
struct Codec<T> {
  static bool read(Reader& r, T& out) { return detail::read_record(r, out, describe(RecordTag<T>{})); }
  static bool from_value(const Value& v, T& out, std::string& error) {
    return detail::record_from_value(v, out, describe(RecordTag<T>{}), error);
  }
  static void write(JsonWriter& w, const T& v) { detail::write_record(w, v, describe(RecordTag<T>{})); }
};

// ---- whole texts and values ----

// Reads the whole text as one T; nothing but white space may follow.
template <class T, class K = Codec<T>>
Result<T> read_json(std::string_view text) {
  Reader r(text);
  T out{};
  if (!K::read(r, out) || !r.finish()) return ostrel::fail(r.error_text());
  return out;
}

// Reads a T from an already parsed value; errors carry no place.
template <class T, class K = Codec<T>>
Result<T> from_value(const Value& v) {
  T out{};
  std::string error;
  if (!K::from_value(v, out, error)) return ostrel::fail(std::move(error));
  return out;
}

// The file form of a value: pretty, two spaces a level, no final newline.
template <class T, class K = Codec<T>>
std::string write_json(const T& v) {
  JsonWriter w;
  K::write(w, v);
  return w.take();
}

// Parses the whole text as a generic value.
inline Result<Value> parse_json(std::string_view text) { return read_json<Value>(text); }

// At the reader's or writer's place, for records and kinds of their own.
template <class T, class K = Codec<T>>
bool read(Reader& r, T& out) {
  return K::read(r, out);
}

// The members of an object whose "{" the caller has taken (begin_object),
// up to its closing brace, which is left for the caller (end_object).
// Missing fields are settled before that brace, so a missing field is
// reported at the last member.
template <Described T>
bool read_members(Reader& r, T& out) {
  const auto& d = describe(RecordTag<T>{});
  uint64_t seen = 0;
  return detail::read_members(r, out, d, seen) && detail::settle_missing(r, out, d, seen);
}

template <class T, class K = Codec<T>>
void write(JsonWriter& w, const T& v) {
  K::write(w, v);
}

template <class T, class K = Codec<T>>
void write_member(JsonWriter& w, std::string_view key, const T& v) {
  w.key(key);
  K::write(w, v);
}

}  // namespace ostrel::records
