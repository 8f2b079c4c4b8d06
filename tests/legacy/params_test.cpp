// The engine parameters: both forms, the curve table, number kinds and the
// messages of refused parameters, from text and from a value.
#include "decode_check.h"
#include "legacy/tables/params.h"
#include "test_bundle.h"

#include <set>

namespace ostrel::legacy::testing {
namespace {

// Decodes the engine parameters from objects and arrays, and checks the record, the table of
// curves and the error texts. A complete record from the test bundle is turned into a document,
// altered, and passed to expect_reads or expect_refused. The curve table is checked through the
// same conversion: a member is set through its pointer and looked up under its name.
Params full_params() { return full_test_bundle().params; }

TEST(Params, ReadsBothFormsInAnyKeyOrderAndSkipsUnknownKeys) {
  const Params full = full_params();
  Doc doc = reversed(doc_of(full));
  // The unknown key holds a known name inside it. The whole value has to be skipped, or the inner
  // "x" would be taken for the real hd_curve.
  doc["unknown"] = {{"hd_curve", "x"}};
  expect_reads(doc, full);
  const Doc array = array_form(doc_of(full));
  ASSERT_EQ(array.size(), 47u);
  expect_reads(array, full);
}

TEST(Params, TheCurveTableNamesEachCurveOnceWithItsKindAndMember) {
  const auto curves = params_curves();
  ASSERT_EQ(curves.size(), 21u);
  size_t integer_curves = 0;
  std::set<std::string_view> names;
  for (const ParamsCurve& curve : curves) {
    // insert reports false for a name already in the set, so a duplicate row fails here.
    EXPECT_TRUE(names.insert(curve.name).second) << curve.name;
    // Exactly one of the two member pointers may be set: with both or neither, the two null tests
    // are equal and the check fails.
    EXPECT_NE(curve.integers == nullptr, curve.floats == nullptr) << curve.name;
    // The member is the one the record reads under the curve's key.
    Params p;
    if (curve.integers) {
      ++integer_curves;
      (p.*curve.integers) = {7, 8};
      // Writing through the pointer and reading by name catches a row that pairs a name with
      // another curve's member.
      EXPECT_EQ(doc_of(p)[std::string(curve.name)], Doc::parse("[7, 8]")) << curve.name;
    } else {
      (p.*curve.floats) = {0.25};
      EXPECT_EQ(doc_of(p)[std::string(curve.name)], Doc::parse("[0.25]")) << curve.name;
    }
  }
  // With 21 curves in all, this leaves 5 that hold floats.
  EXPECT_EQ(integer_curves, 16u);
  EXPECT_EQ(curves[1].name, "hd_curve");
  EXPECT_EQ(curves[1].length, 4096u);
}

TEST(Params, BuiltInValuesOutsideTheCurves) {
  const Params p = builtin_params_without_curves();
  EXPECT_EQ(p.bin_scale, (I64s<2>{512, 512}));
  EXPECT_EQ(p.slope_max, 1126);
  EXPECT_EQ(p.margin_y, 5);
  EXPECT_EQ(p.default_base, (I64s<3>{130, 350, 423}));
  EXPECT_TRUE(p.skin_map.empty());
  // Each row adds up to 1, as in 1.2 - 0.1 - 0.1, so three equal channel values come through any
  // of these matrices unchanged.
  EXPECT_EQ(doc_of(p)["rp_matrices"],
            Doc::parse("[[[1.1, -0.05, -0.05], [-0.05, 1.1, -0.05], [-0.05, -0.05, 1.1]],"
                       " [[1.2, -0.1, -0.1], [-0.1, 1.2, -0.1], [-0.1, -0.1, 1.2]],"
                       " [[1.3, -0.15, -0.15], [-0.15, 1.3, -0.15], [-0.15, -0.15, 1.3]]]"));
}

TEST(Params, ListsOfAnyLengthPassTheReader) {
  Params expected = full_params();
  expected.hue = {0.0, 1.0};
  expected.skin_map = {};
  expected.occ = {};
  // One 2 x 2 matrix stands where the built-in parameters have three of 3 x 3; the reader accepts
  // the shape as it comes.
  expected.rp_matrices = {{{1.0, 0.0}, {0.0, 1.0}}};
  expected.skin_map = {{1, 2, 3}, {}};
  Doc doc = doc_of(full_params());
  // Whole numbers are accepted in a float list and become 0.0 and 1.0.
  doc["hue"] = {0, 1};
  doc["occ"] = Doc::array();
  doc["rp_matrices"] = Doc::parse("[[[1, 0], [0, 1]]]");
  doc["skin_map"] = Doc::parse("[[1, 2, 3], []]");
  expect_reads(doc, expected);
}

TEST(Params, RefusedParameters) {
  // Lists of fixed size are checked for length, so bin_scale needs exactly two values, unlike the
  // open lists. Index 4095 is the last of a 4,096-entry curve, which shows that the type check
  // reaches the end.
  expect_refused<Params>(
      doc_of(full_params()),
      {
          {"no skin_map", [](Doc& d) { d.erase("skin_map"); }, "missing field `skin_map`"},
          {"no pct_lo and no skin_map",
           [](Doc& d) {
             // Both keys are gone but only pct_lo is named, although it is erased second.
             d.erase("skin_map");
             d.erase("pct_lo");
           },
           "missing field `pct_lo`"},
          {"pct_lo 1.0", [](Doc& d) { d["pct_lo"] = 1.0; }, "invalid type: floating point `1.0`, expected i64"},
          {"bin_scale of one", [](Doc& d) { d["bin_scale"] = {512}; },
           "invalid length 1, expected an array of length 2"},
          surplus("kind_gains of four", [](Doc& d) { d["kind_gains"] = {1181, 1024, 968, 1}; }, 4),
          {"a number for a curve", [](Doc& d) { d["trust"] = 3; }, "invalid type: integer `3`, expected a sequence"},
          {"a list for a number", [](Doc& d) { d["aim"] = {450}; }, "invalid type: sequence, expected i64"},
          {"an object for a curve", [](Doc& d) { d["pos"] = Doc::object(); }, "invalid type: map, expected a sequence"},
          {"a float in an integer curve", [](Doc& d) { d["hd_curve"][4095] = 4095.5; },
           "invalid type: floating point `4095.5`, expected i64"},
          {"a string in a float curve", [](Doc& d) { d["similar_t"][0] = "0"; },
           "invalid type: string \"0\", expected f64"},
          {"null for the record", [](Doc& d) { d = nullptr; }, "invalid type: null, expected struct Params"},
          {"array of 46", [](Doc& d) { d = array_form(d); d.erase(46); },
           "invalid length 46, expected struct Params with 47 elements"},
          surplus("array of 48", [](Doc& d) { d = array_form(d); d.push_back(Doc::array()); }, 48),
      });
}

}  // namespace
}  // namespace ostrel::legacy::testing
