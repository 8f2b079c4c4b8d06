// The face constants: both forms in declaration order, number kinds and the
// messages of refused records and fields, from text and from a value.
#include "decode_check.h"
#include "legacy/tables/k_face.h"

namespace ostrel::legacy::testing {
namespace {

TEST(KFaces, ReadsTheBuiltInArrayAndObjectForms) {
  const KFaces builtin = builtin_k_faces();
  expect_reads(Doc::parse("[[5, 3], -0.5, 5000, 2147483647, 22000, 10000, 0.2, 350, [100.0, 80.0], [356, 650, 779], "
                          "200, 2, 83, 9, 2.0, [0.012, 160.0], [-0.00167, -56.7], 20.0, [20, 10], 4, 1, 100, 10, 20, "
                          "1.21, 20, 2, 4000, 0.0014285714285714286, 55, 11, 60.0]"),
               builtin);
  expect_reads(reversed(doc_of(builtin)), builtin);
}

TEST(KFaces, NumberKinds) {
  Doc doc = doc_of(builtin_k_faces());
  doc["pow"] = 2;
  doc["norm_floor_pct"] = {100, 80};
  doc["dist_init"] = 4294967296;
  KFaces expected = builtin_k_faces();
  expected.dist_init = 4294967296;
  expect_reads(doc, expected);
}

TEST(KFaces, RefusedRecordsAndFields) {
  expect_refused<KFaces>(
      doc_of(builtin_k_faces()),
      {
          {"no tolerance_scale", [](Doc& d) { d.erase("tolerance_scale"); }, "missing field `tolerance_scale`"},
          {"no blur and no tolerance_scale",
           [](Doc& d) {
             d.erase("tolerance_scale");
             d.erase("blur");
           },
           "missing field `blur`"},
          {"the top-level faces' shape", [](Doc& d) { d = {{"templates_10", Doc::array()}, {"templates_20", Doc::array()}}; },
           "missing field `blur`"},
          {"norm_levels of two", [](Doc& d) { d["norm_levels"] = {356, 650}; },
           "invalid length 2, expected an array of length 3"},
          surplus("norm_levels of four", [](Doc& d) { d["norm_levels"] = {356, 650, 779, 800}; }, 4),
          {"reduced of one", [](Doc& d) { d["reduced"] = {20}; }, "invalid length 1, expected an array of length 2"},
          {"passes 2.0", [](Doc& d) { d["passes"] = 2.0; }, "invalid type: floating point `2.0`, expected i64"},
          {"ramp1 a number", [](Doc& d) { d["ramp1"] = 0.012; },
           "invalid type: floating point `0.012`, expected an array of length 2"},
          {"a string for the record", [](Doc& d) { d = "faces"; },
           "invalid type: string \"faces\", expected struct KFaces"},
          {"array of 31",
           [](Doc& d) {
             d = array_form(d);
             d.erase(31);
           },
           "invalid length 31, expected struct KFaces with 32 elements"},
      });
}

TEST(KFace, ReadsTheBuiltInArrayAndObjectForms) {
  const KFace builtin = builtin_k_face();
  expect_reads(Doc::parse("[20, 100, [0.5, -0.375, 6.25], 3, 100, 100, 1000]"), builtin);
  expect_reads(reversed(doc_of(builtin)), builtin);
  Doc extra = doc_of(builtin);
  extra["unknown"] = 1;
  expect_reads(extra, builtin);
  Doc whole = doc_of(builtin);
  whole["weight"] = {1, 0, 6};
  KFace expected = builtin;
  expected.weight = {1.0, 0.0, 6.0};
  expect_reads(whole, expected);
}

TEST(KFace, RefusedRecordsAndFields) {
  expect_refused<KFace>(
      doc_of(builtin_k_face()),
      {
          {"the keys' byte order", [](Doc& d) { d = Doc::parse("[1000, 3, 100, 100, 20, [0.5, -0.375, 6.25], 100]"); },
           "invalid type: integer `100`, expected an array of length 3"},
          {"array of 6", [](Doc& d) { d = Doc::parse("[20, 100, [0.5, -0.375, 6.25], 3, 100, 100]"); },
           "invalid length 6, expected struct KFace with 7 elements"},
          surplus("array of 8", [](Doc& d) { d = Doc::parse("[20, 100, [0.5, -0.375, 6.25], 3, 100, 100, 1000, 1]"); },
                  8),
          {"weight of two", [](Doc& d) { d["weight"] = {0.5, -0.375}; },
           "invalid length 2, expected an array of length 3"},
      });
}

}  // namespace
}  // namespace ostrel::legacy::testing
