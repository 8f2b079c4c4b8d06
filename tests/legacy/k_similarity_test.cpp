// The similarity and contrast constants: both forms and the errors
// particular to them.
#include "decode_check.h"
#include "legacy/tables/k_similarity.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

TEST(KSimilarityConstants, ReadBothFormsInAnyKeyOrder) {
  expect_reads(Doc::parse("[300, 20, 1000]"), builtin_k_contrast());
  expect_reads(Doc::parse(R"({"unit": 1000, "base": 300, "slope": 20})"), builtin_k_contrast());
  expect_reads(Doc::parse("[8, 128, 100, 512, 100, 3]"), builtin_k_similar());
  expect_reads(Doc::parse(R"({"span": 3, "own_weight": 100, "norm": 512, "max": 100, "bins": 128, "bin_div": 8,
      "unknown": [1, 2]})"),
               builtin_k_similar());
  expect_reads(Doc::parse("[127, 2]"), builtin_k_similar_colour());
  expect_reads(Doc::parse(R"({"mean_div": 2, "max": 127})"), builtin_k_similar_colour());
}

TEST(KSimilarityConstants, RefusedRecordsAndFields) {
  expect_refused<KSimilarColour>(doc_of(builtin_k_similar_colour()),
                                 {
                                     {"array of one", [](Doc& d) { d = Doc::array({127}); },
                                      "invalid length 1, expected struct KSimilarColour with 2 elements"},
                                     {"a string", [](Doc& d) { d = "similar"; },
                                      "invalid type: string \"similar\", expected struct KSimilarColour"},
                                 });
  expect_refused<KContrast>(doc_of(builtin_k_contrast()),
                            {
                                {"unit 1000.0", [](Doc& d) { d["unit"] = 1000.0; },
                                 "invalid type: floating point `1000.0`, expected i64"},
                                {"a boolean", [](Doc& d) { d = true; },
                                 "invalid type: boolean `true`, expected struct KContrast"},
                            });
  expect_refused<KSimilar>(doc_of(builtin_k_similar()),
                           {
                               {"empty object", [](Doc& d) { d = Doc::object(); }, "missing field `bin_div`"},
                               {"no span", [](Doc& d) { d.erase("span"); }, "missing field `span`"},
                               {"neither bins nor span",
                                [](Doc& d) {
                                  d.erase("span");
                                  d.erase("bins");
                                },
                                "missing field `bins`"},
                               {"norm as an array", [](Doc& d) { d["norm"] = {512}; },
                                "invalid type: sequence, expected i64"},
                               {"max as a string", [](Doc& d) { d["max"] = "100"; },
                                "invalid type: string \"100\", expected i64"},
                           });
}

}  // namespace
}  // namespace ostrel::legacy::testing
