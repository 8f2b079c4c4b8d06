// The tables bundle: the one JSON document (schema "legacy-tables/1") that
// carries every parameter of the Legacy colour engine, and its small
// records: the colour look-up tables, the key widths, the scanner gains and
// the face templates.
//
// A bundle is decoded from a tables file's text (every message ends in
// " at line {} column {}") or from the parsed value of the built-in tables
// (messages without a place). Every record reads from its object form or
// its array form (fields in declaration order); unknown keys are skipped.
#pragma once

#include "base/result.h"
#include "legacy/tables/constants.h"
#include "legacy/tables/params.h"
#include "legacy/tables/record_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::legacy {

inline constexpr std::string_view bundle_schema = "legacy-tables/1";

struct ColourRaw {
  std::vector<I64List> std_lut;                         // 3 channels of 1,024
  std::vector<std::vector<std::vector<I64List>>> lut3d;  // [channel][z][y][x]
  std::vector<I64List> lut8;                            // 3 channels of 256
  friend bool operator==(const ColourRaw&, const ColourRaw&) = default;
};

inline const auto& describe(records::RecordTag<ColourRaw>) {
  using R = ColourRaw;
  static const auto desc = records::record<R>(
      "ColourRaw",
      records::required("std_lut", &R::std_lut),
      records::required("lut3d", &R::lut3d),
      records::required("lut8", &R::lut8));
  return desc;
}

struct KeyWidths {
  I64s<3> w1{};
  I64s<3> w2{};
  friend bool operator==(const KeyWidths&, const KeyWidths&) = default;
};

inline const auto& describe(records::RecordTag<KeyWidths>) {
  using R = KeyWidths;
  static const auto desc = records::record<R>("KeyWidths", records::required("w1", &R::w1), records::required("w2", &R::w2));
  return desc;
}

struct Scanner {
  I64s<3> velket_gains{};
  friend bool operator==(const Scanner&, const Scanner&) = default;
};

inline const auto& describe(records::RecordTag<Scanner>) {
  using R = Scanner;
  static const auto desc = records::record<R>("Scanner", records::required("velket_gains", &R::velket_gains));
  return desc;
}

// Face templates, each a list of rows; either list may be empty.
struct FacesRaw {
  std::vector<std::vector<I64List>> templates_10;
  std::vector<std::vector<I64List>> templates_20;
  friend bool operator==(const FacesRaw&, const FacesRaw&) = default;
};

inline const auto& describe(records::RecordTag<FacesRaw>) {
  using R = FacesRaw;
  static const auto desc =
      records::record<R>("FacesRaw", records::required("templates_10", &R::templates_10), records::required("templates_20", &R::templates_20));
  return desc;
}

struct Bundle {
  std::string schema;
  std::string provider;  // may be absent: empty
  Params params;
  Constants constants;
  ColourRaw colour;
  KeyWidths keys;
  Scanner scanner;
  FacesRaw faces;
  friend bool operator==(const Bundle&, const Bundle&) = default;
};

inline const auto& describe(records::RecordTag<Bundle>) {
  using R = Bundle;
  static const auto desc = records::record<R>(
      "Bundle",
      records::required("schema", &R::schema),
      records::defaulted("provider", &R::provider),
      records::required("params", &R::params),
      records::required("constants", &R::constants),
      records::required("colour", &R::colour),
      records::required("keys", &R::keys),
      records::required("scanner", &R::scanner),
      records::required("faces", &R::faces));
  return desc;
}

// The whole text of a tables file: the bundle and nothing but white space
// after it; the first error's message with its line and column.
Result<Bundle> decode_bundle_text(std::string_view text);

// A parsed value; the first error's message, without a place.
Result<Bundle> decode_bundle_value(const records::Value& value);

// The values the built-in tables give.
KeyWidths builtin_key_widths();
Scanner builtin_scanner();
FacesRaw builtin_faces_raw();
// Three channels of 0, 1, ..., 255.
std::vector<I64List> builtin_lut8();

}  // namespace ostrel::legacy
