// The tone constants and their four surfaces: both forms and the errors
// particular to them.
#include "decode_check.h"
#include "legacy/tables/k_tone.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

TEST(KTone, ReadsBothFormsInAnyKeyOrder) {
  const KTone builtin = builtin_k_tone();
  const Doc doc = doc_of(builtin);
  expect_reads(reversed(doc), builtin);
  expect_reads(array_form(doc), builtin);
  // The built-in tables' own order (sig_full first, round last), whole
  // numbers in float fields, the surfaces in either form.
  expect_reads(Doc::parse(R"({"sig_full": 100, "sig_flat": 200, "test_level": 1000, "hl_level": 2159,
      "c_max": 199, "r_max": 299, "cos_bins": 200, "cos_pct": 3, "cos_scale": 100, "cos30": 0.866025404,
      "count_ramp": [6, 11, 0.2], "dir_ramp": [6, 11, 0.1, 10], "blue_ramp": [5, 0.2], "cap": [150, 200],
      "blend": [1, 2], "half": 0.5, "min_r": 0.0001,
      "w1": [80, 170, 0.0125, 0.03333333333333333, 0.5],
      "w1_alt": {"half": 0.5, "kc": 0.02, "kr": 0.016666666666666666, "c0": 150, "r0": 60, "extra": []},
      "w2": {"r0": 80, "c0": 140, "kr": 0.0125, "kc": 0.016666666666666666, "half": 0.5},
      "w2_alt": [60, 120, 0.016666666666666666, 0.02, 0.5], "round": -0.5, "other": null})"),
               builtin);
  EXPECT_EQ(builtin.w1_alt.kr, 1.0 / 60.0);
  EXPECT_EQ(builtin.w1.kc, 1.0 / 30.0);
  EXPECT_NE(builtin.cos30, 0.8660254037844387);
}

TEST(KTone, RelationsBetweenValuesAreNotChecked) {
  Doc doc = doc_of(builtin_k_tone());
  doc["cap"] = {300, 200};
  doc["w1_alt"] = doc["w2"] = doc["w2_alt"] = doc["w1"];
  KTone expected = builtin_k_tone();
  expected.cap = {300.0, 200.0};
  expected.w1_alt = expected.w2 = expected.w2_alt = expected.w1;
  expect_reads(doc, expected);
}

TEST(KTone, RefusedRecordsAndFields) {
  expect_refused<KTone>(
      doc_of(builtin_k_tone()),
      {
          {"cos_pct 3.0", [](Doc& d) { d["cos_pct"] = 3.0; }, "invalid type: floating point `3.0`, expected i64"},
          {"c_max 199.5", [](Doc& d) { d["c_max"] = 199.5; }, "invalid type: floating point `199.5`, expected i64"},
          {"hl_level as a string", [](Doc& d) { d["hl_level"] = "2159"; },
           "invalid type: string \"2159\", expected i64"},
          {"dir_ramp of three", [](Doc& d) { d["dir_ramp"] = {6, 11, 0.1}; },
           "invalid length 3, expected an array of length 4"},
          surplus("dir_ramp of five", [](Doc& d) { d["dir_ramp"] = {6, 11, 0.1, 10, 1}; }, 5),
          {"count_ramp of two", [](Doc& d) { d["count_ramp"] = {6, 11}; },
           "invalid length 2, expected an array of length 3"},
          {"blend of one", [](Doc& d) { d["blend"] = {1}; }, "invalid length 1, expected an array of length 2"},
          {"half true", [](Doc& d) { d["half"] = true; }, "invalid type: boolean `true`, expected f64"},
          {"w1 without half", [](Doc& d) { d["w1"].erase("half"); }, "missing field `half`"},
          {"no w2_alt", [](Doc& d) { d.erase("w2_alt"); }, "missing field `w2_alt`"},
          {"neither blend nor w2",
           [](Doc& d) {
             d.erase("w2");
             d.erase("blend");
           },
           "missing field `blend`"},
          // The surface's values in key order: 0.5 stands where the integer c0 is wanted.
          {"surface in key order", [](Doc& d) { d["w1"] = {170, 0.5, 0.03333333333333333, 0.0125, 80}; },
           "invalid type: floating point `0.5`, expected i64"},
          {"surface of three", [](Doc& d) { d["w2"] = {80, 140, 0.0125}; },
           "invalid length 3, expected struct KToneSurface with 5 elements"},
          {"array of 21",
           [](Doc& d) {
             d = array_form(d);
             d.erase(d.size() - 1);
           },
           "invalid length 21, expected struct KTone with 22 elements"},
      });
}

}  // namespace
}  // namespace ostrel::legacy::testing
