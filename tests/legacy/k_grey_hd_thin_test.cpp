// The grey, hd and thin constants: their built-in arrays, number kinds and
// the messages of refused records and fields, from text and from a value.
#include "decode_check.h"
#include "legacy/tables/k_grey_hd_thin.h"

namespace ostrel::legacy::testing {
namespace {

TEST(KGreyHdThin, ReadTheBuiltInArraysAndObjects) {
  expect_reads(Doc::parse("[0.3, 3072.0, 1.0, -2.0, -0.7, 1, 255, 214741, 10000, 10, 3, 100, 299, 0.01, 1024]"),
               builtin_k_grey());
  expect_reads(Doc::parse("[4095, [0.0, 0.5, 1.0, 2.0], -0.5]"), builtin_k_hd());
  expect_reads(Doc::parse("[[1, 2, 4, 6], [101, 201, 401]]"), builtin_k_thin());
  expect_reads(reversed(doc_of(builtin_k_grey())), builtin_k_grey());
  Doc hd = doc_of(builtin_k_hd());
  hd["factors"] = {0, 1, 2, 3};
  hd["extra"] = "skipped";
  KHd expected_hd = builtin_k_hd();
  expected_hd.factors = {0.0, 1.0, 2.0, 3.0};
  expect_reads(hd, expected_hd);
  // No relation between values is checked.
  expect_reads(Doc::parse(R"({"limits": [401, 201, 101], "factors": [6, 1, 4, 2]})"),
               KThin{.factors = {6, 1, 4, 2}, .limits = {401, 201, 101}});
  Doc grey = doc_of(builtin_k_grey());
  grey["cyclic_num"] = 3072;
  expect_reads(grey, builtin_k_grey());
}

TEST(KGreyHdThin, RefusedRecordsAndFields) {
  expect_refused<KGrey>(
      doc_of(builtin_k_grey()),
      {
          {"no unit_slope", [](Doc& d) { d.erase("unit_slope"); }, "missing field `unit_slope`"},
          {"no trust_scale and no unit_slope",
           [](Doc& d) {
             d.erase("unit_slope");
             d.erase("trust_scale");
           },
           "missing field `trust_scale`"},
          {"occ_scale 10000.0", [](Doc& d) { d["occ_scale"] = 10000.0; },
           "invalid type: floating point `10000.0`, expected i64"},
          {"array of 14", [](Doc& d) { d = array_form(d); d.erase(14); },
           "invalid length 14, expected struct KGrey with 15 elements"},
      });
  expect_refused<KHd>(doc_of(builtin_k_hd()),
                      {
                          {"disabled true", [](Doc& d) { d["disabled"] = true; },
                           "invalid type: boolean `true`, expected i64"},
                          {"disabled 4095.0", [](Doc& d) { d["disabled"] = 4095.0; },
                           "invalid type: floating point `4095.0`, expected i64"},
                          {"factors of three", [](Doc& d) { d["factors"] = {0.0, 0.5, 1.0}; },
                           "invalid length 3, expected an array of length 4"},
                          {"array of 2", [](Doc& d) { d = Doc::parse("[4095, [0.0, 0.5, 1.0, 2.0]]"); },
                           "invalid length 2, expected struct KHd with 3 elements"},
                      });
  expect_refused<KThin>(
      doc_of(builtin_k_thin()),
      {
          {"arrays swapped", [](Doc& d) { d = Doc::parse("[[101, 201, 401], [1, 2, 4, 6]]"); },
           "invalid length 3, expected an array of length 4"},
          {"a float factor", [](Doc& d) { d["factors"] = {1, 2.0, 4, 6}; },
           "invalid type: floating point `2.0`, expected i64"},
          surplus("limits of four", [](Doc& d) { d["limits"] = {101, 201, 401, 801}; }, 4),
          {"limits of two", [](Doc& d) { d["limits"] = {101, 201}; },
           "invalid length 2, expected an array of length 3"},
          {"null for limits", [](Doc& d) { d["limits"] = nullptr; },
           "invalid type: null, expected an array of length 3"},
          {"array of 1", [](Doc& d) { d = Doc::parse("[[1, 2, 4, 6]]"); },
           "invalid length 1, expected struct KThin with 2 elements"},
      });
}

}  // namespace
}  // namespace ostrel::legacy::testing
