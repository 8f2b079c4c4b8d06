// The constants record: its 25 records in both forms, the built-in values,
// and the messages of refused constants, from text and from a value.
#include "decode_check.h"
#include "legacy/tables/constants.h"
#include "test_bundle.h"

namespace ostrel::legacy::testing {
namespace {

// Each document is decoded from its text and from a parsed value, and both results must equal the
// built-in record.
TEST(Constants, ReadsBothFormsInAnyKeyOrderAndSkipsUnknownKeys) {
  const Constants builtin = builtin_constants();
  Doc doc = reversed(doc_of(builtin));
  // The skipped value holds a key that is also a top-level name, so a reader that looked inside it
  // would find a false `hd`.
  doc["unknown"] = {{"hd", 1}};
  expect_reads(doc, builtin);
  // Built from a fresh document, not the reversed one, because the array form relies on
  // declaration order.
  Doc array = array_form(doc_of(builtin));
  ASSERT_EQ(array.size(), 25u);
  array[7] = array_form(array[7]);  // a nested record keeps either form
  expect_reads(array, builtin);
}

// Ordered documents compare key order as well as values, so a nested record with its keys
// rearranged fails too.
TEST(Constants, HoldsEachRecordsBuiltInValuesUnderItsKey) {
  const Doc doc = doc_of(builtin_constants());
  EXPECT_EQ(doc["subject"], doc_of(builtin_k_subject()));
  EXPECT_EQ(doc["faces"], doc_of(builtin_k_faces()));
  EXPECT_EQ(doc["face"], doc_of(builtin_k_face()));
  EXPECT_EQ(doc["grey"], doc_of(builtin_k_grey()));
  EXPECT_EQ(doc["hd"], doc_of(builtin_k_hd()));
  EXPECT_EQ(doc["thin"], doc_of(builtin_k_thin()));
  EXPECT_EQ(doc["grad"], doc_of(builtin_k_grad()));
  EXPECT_EQ(doc["out"], doc_of(builtin_k_out()));
  EXPECT_EQ(doc["brightness"], doc_of(builtin_k_bright()));
  EXPECT_EQ(doc["keys"], doc_of(builtin_k_keys()));
  // What loading reads of the constants.
  const Constants c = builtin_constants();
  EXPECT_EQ(c.subject.map_size, 64);
  EXPECT_EQ(c.hd.factors[2], 1.0);
  EXPECT_EQ(c.hd.round, -0.5);
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(c.faces.reduced, (I64s<2>{20, 10}));
  EXPECT_EQ(c.out.std_clamp, (I64s<2>{32, 960}));
  EXPECT_EQ(c.grad.presets, (I64s<5>{0, -2, -3, 3, -4}));
}

TEST(Constants, RefusedConstants) {
  // Every case changes its own copy of this document, so no change carries over. Erasing index 24
  // of 25 elements leaves 24, and one push gives 26.
  expect_refused<Constants>(
      doc_of(builtin_constants()),
      {
          {"no hd and no faces",
           [](Doc& d) {
             // Two fields go missing but the message names only `hd`, which pins down the one
             // reported.
             d.erase("faces");
             d.erase("hd");
           },
           "missing field `hd`"},
          {"keys in the top-level shape", [](Doc& d) { d["keys"] = Doc::parse(R"({"w1": [15, 15, 15], "w2": [8, 8, 8]})"); },
           "missing field `scale`"},
          {"array of 24", [](Doc& d) { d = array_form(d); d.erase(24); },
           "invalid length 24, expected struct Constants with 25 elements"},
          surplus("array of 26", [](Doc& d) { d = array_form(d); d.push_back(1); }, 26),
          {"a string for the record", [](Doc& d) { d = "constants"; },
           "invalid type: string \"constants\", expected struct Constants"},
          {"a record broken inside", [](Doc& d) { d["subject"]["norm"] = {800, 10}; },
           "invalid length 2, expected an array of length 3"},
      });
}

}  // namespace
}  // namespace ostrel::legacy::testing
