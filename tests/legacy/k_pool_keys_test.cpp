// The pool, regression and key constants: both forms and the errors
// particular to them.
#include "decode_check.h"
#include "legacy/tables/k_pool_keys.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

TEST(KRegression, ReadsBothFormsInAnyKeyOrder) {
  const KRegression builtin = builtin_k_regression();
  const Doc doc = doc_of(builtin);
  expect_reads(reversed(doc), builtin);
  expect_reads(array_form(doc), builtin);
  EXPECT_THAT(array_form(doc).dump(), ::testing::StartsWith("[10,256,[256,460],{\"edge\":-10,"));
  EXPECT_THAT(array_form(doc).dump(), ::testing::EndsWith(",0.0,0.09438178],11.81857961,38,-4.0448]"));
  Doc bias_array = doc;
  bias_array["bias"] = {-10, 10, 4, 3};
  expect_reads(bias_array, builtin);
  Doc twelve = doc;
  twelve["intercept"] = 12;
  KRegression expected = builtin;
  expected.intercept = 12.0;
  expect_reads(twelve, expected);
  EXPECT_EQ(builtin.coef[21], 0.09438178);
  EXPECT_EQ(builtin.coef[0], 0.2123048);
}

TEST(KRegression, RefusedRecordsAndFields) {
  expect_refused<KRegression>(
      doc_of(builtin_k_regression()),
      {
          {"coef of 21", [](Doc& d) { d["coef"].erase(21); }, "invalid length 21, expected an array of length 22"},
          surplus("coef of 23", [](Doc& d) { d["coef"].push_back(0.0); }, 23),
          {"coef as a number", [](Doc& d) { d["coef"] = 0.5; },
           "invalid type: floating point `0.5`, expected an array of length 22"},
          {"adj_span of one", [](Doc& d) { d["adj_span"] = {256}; },
           "invalid length 1, expected an array of length 2"},
          {"offset 38.0", [](Doc& d) { d["offset"] = 38.0; }, "invalid type: floating point `38.0`, expected i64"},
          {"bias of three", [](Doc& d) { d["bias"] = {-10, 10, 4}; },
           "invalid length 3, expected struct KRegressionBias with 4 elements"},
          {"bias as a string", [](Doc& d) { d["bias"] = "x"; },
           "invalid type: string \"x\", expected struct KRegressionBias"},
          {"bias without div1", [](Doc& d) { d["bias"].erase("div1"); }, "missing field `div1`"},
      });
}

TEST(KPool, ReadsBothFormsAndRefusesShortArrays) {
  const KPool builtin = builtin_k_pool();
  expect_reads(Doc::parse("[0.866025404, 10, 18, 10, 2, 0.5, -1.0, 1024, -0.5, 1023]"), builtin);
  Doc doc = reversed(doc_of(builtin));
  doc["half_bias"] = -1;
  expect_reads(doc, builtin);
  expect_refused<KPool>(doc_of(builtin),
                        {
                            {"array of 9",
                             [](Doc& d) {
                               d = array_form(d);
                               d.erase(d.size() - 1);
                             },
                             "invalid length 9, expected struct KPool with 10 elements"},
                            {"empty array", [](Doc& d) { d = Doc::array(); },
                             "invalid length 0, expected struct KPool with 10 elements"},
                            {"a number", [](Doc& d) { d = 7; }, "invalid type: integer `7`, expected struct KPool"},
                        });
}

TEST(KKeys, ScaleIsAPairAndNotTheKeyWidths) {
  expect_reads(Doc::parse(R"({"scale": [10000, 4296]})"), builtin_k_keys());
  expect_reads(Doc::parse("[[10000, 4296]]"), builtin_k_keys());
  expect_refused<KKeys>(doc_of(builtin_k_keys()),
                        {
                            {"scale of one", [](Doc& d) { d["scale"] = {10000}; },
                             "invalid length 1, expected an array of length 2"},
                            // The top-level key widths' shape: neither key names a field here.
                            {"key widths", [](Doc& d) { d = Doc::parse(R"({"w1": [15, 15, 15], "w2": [8, 8, 8]})"); },
                             "missing field `scale`"},
                            {"empty array", [](Doc& d) { d = Doc::array(); },
                             "invalid length 0, expected struct KKeys with 1 element"},
                            {"null", [](Doc& d) { d = nullptr; }, "invalid type: null, expected struct KKeys"},
                        });
}

TEST(KKeyLevel, FormsAndRefusals) {
  const KKeyLevel builtin = builtin_k_key_level();
  expect_reads(Doc::parse("[10, 3000, 299, 1000]"), builtin);
  expect_reads(Doc::parse(R"({"milli": 1000, "max": 299, "koff_scale": 3000, "div": 10, "spare": 5})"), builtin);
  expect_refused<KKeyLevel>(doc_of(builtin),
                            {
                                {"no div", [](Doc& d) { d.erase("div"); }, "missing field `div`"},
                                {"max as a string", [](Doc& d) { d["max"] = "299"; },
                                 "invalid type: string \"299\", expected i64"},
                            });
}

}  // namespace
}  // namespace ostrel::legacy::testing
