// The brightness constants: both forms, their nested skin record, the
// errors particular to them, and the shift that q_shift stands for.
#include "decode_check.h"
#include "legacy/tables/k_brightness.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

TEST(KBright, ReadsBothFormsInAnyKeyOrder) {
  const KBright builtin = builtin_k_bright();
  const Doc doc = doc_of(builtin);
  expect_reads(reversed(doc), builtin);
  expect_reads(array_form(doc), builtin);
  EXPECT_EQ(array_form(doc).dump(),
            "[[5,4],1023,10000,10,8,10,[51,50],[-0.9,-0.7,-0.3,-0.1],[1501,1499],3000,19,99,1000,9,"
            "{\"rg_lo\":49,\"rg_hi\":251,\"gb_abs\":101}]");
  // The skin as an array, or as an object in another order with a key
  // that names no field.
  Doc skin_array = doc;
  skin_array["skin"] = {49, 251, 101};
  expect_reads(skin_array, builtin);
  Doc skin_object = doc;
  skin_object["skin"] = Doc::parse(R"({"gb_abs": 101, "extra": [1], "rg_hi": 251, "rg_lo": 49})");
  skin_object["note"] = {{"x", {1, 2}}};
  expect_reads(skin_object, builtin);
  EXPECT_EQ(builtin.flat_range, (std::array<int64_t, 2>{51, 50}));  // the larger bound first, as stored
}

TEST(KBright, WholeFractionsReadAsFloats) {
  Doc doc = doc_of(builtin_k_bright());
  doc["fractions"] = {-1, -1, 0, 0};
  KBright expected = builtin_k_bright();
  expected.fractions = {-1.0, -1.0, 0.0, 0.0};
  expect_reads(doc, expected);
}

TEST(KBright, RefusedRecordsAndFields) {
  const Doc doc = doc_of(builtin_k_bright());
  expect_refused<KBright>(
      doc,
      {
          {"built-in key order as an array",
           [](Doc& d) {
             d = Doc::parse("[3000, 9, 1000, 99, 19, [1501, 1499], [-0.9, -0.7, -0.3, -0.1], [51, 50], 10, 8, 10,"
                            " 10000, 1023, [5, 4], [49, 251, 101]]");
           },
           "invalid type: integer `3000`, expected an array of length 2"},
          {"array of 14",
           [](Doc& d) {
             d = array_form(d);
             d.erase(d.size() - 1);
           },
           "invalid length 14, expected struct KBright with 15 elements"},
          {"cells as an array", [](Doc& d) { d["cells"] = {8}; }, "invalid type: sequence, expected i64"},
          {"q_shift 9.0", [](Doc& d) { d["q_shift"] = 9.0; }, "invalid type: floating point `9.0`, expected i64"},
          {"three fractions", [](Doc& d) { d["fractions"] = {-0.9, -0.7, -0.3}; },
           "invalid length 3, expected an array of length 4"},
          surplus("five fractions", [](Doc& d) { d["fractions"].push_back(0); }, 5),
          {"grow_level of one", [](Doc& d) { d["grow_level"] = {1501}; },
           "invalid length 1, expected an array of length 2"},
          {"skin of two", [](Doc& d) { d["skin"] = {49, 251}; },
           "invalid length 2, expected struct KBrightSkin with 3 elements"},
          {"skin without gb_abs", [](Doc& d) { d["skin"].erase("gb_abs"); }, "missing field `gb_abs`"},
          {"skin as a number", [](Doc& d) { d["skin"] = 101; },
           "invalid type: integer `101`, expected struct KBrightSkin"},
          {"no pos_max", [](Doc& d) { d.erase("pos_max"); }, "missing field `pos_max`"},
      });
}

TEST(KBright, KeyGivenTwiceInTheSkin) {
  const auto r = records::read_json<KBright>(R"({"skin": {"rg_lo": 49, "rg_hi": 251, "gb_abs": 101, "rg_lo": 49}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(without_place(r.error().message), "duplicate field `rg_lo`");
}

TEST(KBright, QShiftIsTakenModulo64) {
  struct Case {
    int64_t stored;
    unsigned bits;
  };
  for (const Case c : {Case{9, 9}, Case{0, 0}, Case{63, 63}, Case{64, 0}, Case{70, 6}, Case{-1, 63},
                       Case{INT64_MIN, 0}}) {
    KBright k = builtin_k_bright();
    k.q_shift = c.stored;
    EXPECT_EQ(q_shift_bits(k), c.bits) << c.stored;
  }
}

}  // namespace
}  // namespace ostrel::legacy::testing
