// The wedge constants: both forms, the angle constants kept as stored, and
// the errors particular to the record.
#include "decode_check.h"
#include "legacy/tables/k_wedge.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

// Decodes the wedge record from JSON documents and compares the result with the built-in record or
// with an exact error text. The tests start from builtin_k_wedge() turned into a document, or from
// literal text, and hand it to expect_reads or expect_refused. An object is read by key and an
// array by position, so the two forms need inputs in different orders.
TEST(KWedge, ReadsBothFormsInAnyKeyOrder) {
  const KWedge builtin = builtin_k_wedge();
  const Doc doc = doc_of(builtin);
  expect_reads(reversed(doc), builtin);
  // Position decides the field here. The order is alphabetical by field name, from angle_scale
  // 10000.0 and band_hi -60 to two_pi 6.283185307.
  expect_reads(Doc::parse("[10000.0, -60, -90, 0.03333333333333333, [1.553343, 1.5707963, 1.5882496], 100.0,"
                          " 0.5235987, 511, -100.0, 99, 3.1415926535, -0.01, 57.29577951471995, 15708, 0.0001, 255,"
                          " 8192.0, 6.283185307]"),
               builtin);
  // The built-in tables' own order, whole numbers in float fields.
  expect_reads(Doc::parse(R"({"half_angle": 0.5235987, "pi": 3.1415926535, "two_pi": 6.283185307,
      "rad_to_deg": 57.29577951471995, "angle_scale": 10000, "right_angle": 15708, "s_scale": 0.0001,
      "tan_scale": 8192, "clamp_angles": [1.553343, 1.5707963, 1.5882496], "band_lo": -90, "band_hi": -60,
      "band_width": 0.03333333333333333, "level_max": 511, "pct": -100, "pct_max": 99, "conf_scale": 100,
      "r7_scale": -0.01, "std_max": 255, "unused": "x"})"),
               builtin);
  // The stored constants, not the exact ones.
  EXPECT_EQ(builtin.pi, 3.1415926535);
  // The factor follows from the shortened pi: 180 / 3.1415926535 is 57.29577951471995, which
  // leaves the exact factor at the ninth decimal.
  EXPECT_EQ(builtin.rad_to_deg, 180.0 / 3.1415926535);
  EXPECT_NE(builtin.rad_to_deg, 57.29577951308232);
}

TEST(KWedge, NoRelationBetweenFieldsIsChecked) {
  Doc doc = doc_of(builtin_k_wedge());
  // The band from -90 to -60 is 30 wide and the built-in value is 1 / 30, yet 0.5 passes.
  doc["band_width"] = 0.5;
  doc["right_angle"] = 1;
  doc["clamp_angles"] = {1, 2, 3};
  KWedge expected = builtin_k_wedge();
  expected.band_width = 0.5;
  expected.right_angle = 1;
  expected.clamp_angles = {1.0, 2.0, 3.0};
  expect_reads(doc, expected);
}

TEST(KWedge, RefusedRecordsAndFields) {
  expect_refused<KWedge>(
      doc_of(builtin_k_wedge()),
      {
          {"two clamp angles", [](Doc& d) { d["clamp_angles"] = {1.553343, 1.5882496}; },
           "invalid length 2, expected an array of length 3"},
          {"right_angle with a fraction", [](Doc& d) { d["right_angle"] = 15707.963; },
           "invalid type: floating point `15707.963`, expected i64"},
          {"level_max 511.0", [](Doc& d) { d["level_max"] = 511.0; },
           "invalid type: floating point `511.0`, expected i64"},
          {"pct as a string", [](Doc& d) { d["pct"] = "-100"; }, "invalid type: string \"-100\", expected f64"},
          {"no pi", [](Doc& d) { d.erase("pi"); }, "missing field `pi`"},
          {"neither angle_scale nor two_pi",
           [](Doc& d) {
             // two_pi is erased first but angle_scale is reported, so the message follows the
             // record's field order, not the order of removal.
             d.erase("two_pi");
             d.erase("angle_scale");
           },
           "missing field `angle_scale`"},
          {"built-in key order as an array",
           [](Doc& d) {
             // The first value, 0.5235987, lands in angle_scale and is accepted as a float. The
             // second, 3.1415926535, lands in the integer band_hi and stops the read.
             d = Doc::parse("[0.5235987, 3.1415926535, 6.283185307, 57.29577951471995, 10000.0, 15708, 0.0001, 8192.0,"
                            " [1.553343, 1.5707963, 1.5882496], -90, -60, 0.03333333333333333, 511, -100.0, 99, 100.0,"
                            " -0.01, 255]");
           },
           "invalid type: floating point `3.1415926535`, expected i64"},
          {"array of 17",
           [](Doc& d) {
             d = array_form(d);
             d.erase(d.size() - 1);
           },
           "invalid length 17, expected struct KWedge with 18 elements"},
          {"a string for the record", [](Doc& d) { d = "wedge"; },
           "invalid type: string \"wedge\", expected struct KWedge"},
      });
}

}  // namespace
}  // namespace ostrel::legacy::testing
