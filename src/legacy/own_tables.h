// The built-in Legacy tables' own compact form, schema "ostrel-legacy-own/1":
// the scalar parameters and the constants as they are, each one-dimensional
// table as a few knots, each colour curve set as three knot lists and the
// colour cube as a coarse grid. Read by the record layer: a missing field
// is "missing field `{}`", a repeated one "duplicate field `{}`", unknown
// keys are skipped, and the knots, colour and grid records also read from
// their array form.
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::legacy {

inline constexpr std::string_view own_tables_schema = "ostrel-legacy-own/1";

// A table of n entries (entry i at x = i) given by knots (x, y), x strictly
// ascending from 0 to n - 1; integer tables round their entries.
struct Knots {
  uint64_t n = 0;
  bool integer = false;
  std::vector<std::array<double, 2>> knots;
  friend bool operator==(const Knots&, const Knots&) = default;
};

inline const auto& describe(records::RecordTag<Knots>) {
  using K = Knots;
  static const auto desc = records::record<K>(
      "Knots",
      records::required("n", &K::n),
      records::required("integer", &K::integer),
      records::required("knots", &K::knots));
  return desc;
}

// The coarse colour grid: nodes^3 nodes of three outputs, value / scale on
// the 0..255 output scale; node (i2, i1, i0) at ((i2 * nodes + i1) * nodes
// + i0) * 3, i0 (the red input) fastest.
struct Cube {
  uint64_t nodes = 0;
  double scale = 0;
  std::vector<int32_t> values;
  friend bool operator==(const Cube&, const Cube&) = default;
};

inline const auto& describe(records::RecordTag<Cube>) {
  using K = Cube;
  static const auto desc = records::record<K>(
      "Cube",
      records::required("nodes", &K::nodes),
      records::required("scale", &K::scale),
      records::required("values", &K::values));
  return desc;
}

struct OwnColour {
  std::vector<Knots> std_lut;
  std::vector<Knots> lut8;
  Cube cube;
  friend bool operator==(const OwnColour&, const OwnColour&) = default;
};

inline const auto& describe(records::RecordTag<OwnColour>) {
  using K = OwnColour;
  static const auto desc = records::record<K>(
      "OwnColour",
      records::required("std_lut", &K::std_lut),
      records::required("lut8", &K::lut8),
      records::required("cube", &K::cube));
  return desc;
}

// The document. Its provider is not read: the expanded tables always say
// "ostrel".
struct OwnTables {
  std::string schema;
  std::map<std::string, records::Value> params;
  std::map<std::string, Knots> tables;
  records::Value constants;
  records::Value keys;
  records::Value scanner;
  OwnColour colour;
};

inline const auto& describe(records::RecordTag<OwnTables>) {
  using K = OwnTables;
  static const auto desc = records::record<K>(
      "OwnTables",
      records::required("schema", &K::schema),
      records::required("params", &K::params),
      records::required("tables", &K::tables),
      records::required("constants", &K::constants),
      records::required("keys", &K::keys),
      records::required("scanner", &K::scanner),
      records::required("colour", &K::colour)).object_only();
  return desc;
}

}  // namespace ostrel::legacy
