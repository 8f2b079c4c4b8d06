// The subject constants: both forms, the declaration order, and the
// messages of refused records and fields, from text and from a value.
#include "decode_check.h"
#include "legacy/tables/k_subject.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

TEST(KSubject, ReadsBothFormsInAnyKeyOrderAndSkipsUnknownKeys) {
  const KSubject builtin = builtin_k_subject();
  const Doc doc = doc_of(builtin);
  expect_reads(reversed(doc), builtin);
  expect_reads(array_form(doc), builtin);
  Doc extra = doc;
  extra["not_a_field"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
  expect_reads(extra, builtin);
}

TEST(KSubject, ArrayFormFollowsTheDeclarationOrder) {
  const std::string array = array_form(doc_of(builtin_k_subject())).dump();
  EXPECT_THAT(array, ::testing::StartsWith("[3,55,[800,10,103],1023,64,4,[25,31],1,6,3,[60,-28,-32],60,"));
  EXPECT_THAT(array, ::testing::EndsWith(",20,44,18,100,10]"));
}

TEST(KSubject, NumberKinds) {
  Doc doc = doc_of(builtin_k_subject());
  doc["hist_sigma"] = -2;
  doc["grad_sigma"] = 1000;
  doc["origin_offset"] = -3;
  KSubject expected = builtin_k_subject();
  expected.origin_offset = -3;
  expect_reads(doc, expected);
  EXPECT_EQ(expected.hue_coef, (I64s<3>{60, -28, -32}));
}

TEST(KSubject, RefusedRecordsAndFields) {
  const Doc doc = doc_of(builtin_k_subject());
  expect_refused<KSubject>(
      doc, {
               {"no score_default", [](Doc& d) { d.erase("score_default"); }, "missing field `score_default`"},
               {"array of 38",
                [](Doc& d) {
                  d = array_form(d);
                  d.erase(d.size() - 1);
                },
                "invalid length 38, expected struct KSubject with 39 elements"},
               surplus("array of 40", [](Doc& d) { d = array_form(d); d.push_back(1); }, 40),
               {"norm of two", [](Doc& d) { d["norm"] = {800, 10}; },
                "invalid length 2, expected an array of length 3"},
               surplus("map_origin of three", [](Doc& d) { d["map_origin"] = {25, 31, 0}; }, 3),
               {"cand_pct 6.0", [](Doc& d) { d["cand_pct"] = 6.0; },
                "invalid type: floating point `6.0`, expected i64"},
               {"labels_max 1e2", [](Doc& d) { d["labels_max"] = 1e2; },
                "invalid type: floating point `100.0`, expected i64"},
               {"records_max above i64", [](Doc& d) { d["records_max"] = uint64_t{9223372036854775808u}; },
                "invalid value: integer `9223372036854775808`, expected i64"},
               {"a string for a number", [](Doc& d) { d["passes"] = "2"; },
                "invalid type: string \"2\", expected i64"},
               {"a number for an array", [](Doc& d) { d["hue_window"] = 16; },
                "invalid type: integer `16`, expected an array of length 3"},
               {"null for a float", [](Doc& d) { d["grad_scale"] = nullptr; },
                "invalid type: null, expected f64"},
               {"a number for the record", [](Doc& d) { d = 5; },
                "invalid type: integer `5`, expected struct KSubject"},
           });
}

TEST(KSubject, KeyGivenTwiceFromText) {
  const auto r = records::read_json<KSubject>(with_key_twice(doc_of(builtin_k_subject()), "passes"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(without_place(r.error().message), "duplicate field `passes`");
}

}  // namespace
}  // namespace ostrel::legacy::testing
