// The tables bundle and its small records: both forms, both routes, the
// defaulted provider, and the messages of the decoding rules.
#include "decode_check.h"
#include "legacy/tables/bundle.h"
#include "test_bundle.h"

#include <gmock/gmock.h>

namespace ostrel::legacy::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// What each route says of a whole bundle document, without the place.
Outcome decode_bundle_both(const std::string& json) {
  // A route that succeeds leaves its half of the outcome untouched, so a document that only one
  // route refuses can be told apart.
  Outcome out;
  auto from_text = decode_bundle_text(json);
  // Only the text route knows line and column. With the place cut off, its message can be compared
  // with that of the value route.
  if (!from_text.ok()) out.text = without_place(from_text.error().message);
  auto value = records::parse_json(json);
  if (!value.ok()) {
    // The mark keeps a syntax error from passing for a message of the record decoder, which is
    // never reached in this case.
    out.value = "[not JSON] " + value.error().message;
    return out;
  }
  auto from_value = decode_bundle_value(*value);
  if (!from_value.ok()) out.value = from_value.error().message;
  return out;
}

// The two routes are compared with one expected bundle, and so with each other.
TEST(Bundle, FullBundleReadsFromTextAndFromValue) {
  const Bundle expected = full_test_bundle();
  const std::string text = full_test_bundle_text();
  auto from_text = decode_bundle_text(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().message;
  EXPECT_TRUE(*from_text == expected);
  auto from_value = decode_bundle_value(full_test_bundle_value());
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  EXPECT_TRUE(*from_value == expected);
}

TEST(Bundle, ArrayFormsAtEveryLevelAndUnknownKeysAtAnyDepth) {
  Bundle expected = full_test_bundle();
  Doc doc = doc_of(expected);
  for (const char* record : {"colour", "keys", "scanner", "faces"}) doc[record] = array_form(doc[record]);
  doc["constants"]["hd"] = array_form(doc["constants"]["hd"]);
  // The unknown key holds a name that is a real field of the other faces record, the one with the
  // templates. A reader that searched the skipped value would pick it up.
  doc["constants"]["faces"]["unknown"] = {{"templates_10", {1, 2}}};
  // This and the scanner below replace the generated array forms with lists written by hand, so
  // the field order w1, w2 is checked against something other than `array_form`.
  doc["keys"] = Doc::array({{15, 15, 15}, {8, 8, 8}});
  doc["scanner"] = Doc::array({{738, 1024, 717}});
  // Added last, so that its value comes after the eight fields when the document is turned into an
  // array.
  doc["extra"] = "ignored";
  doc["params"]["extra"] = {1.5, "x", nullptr};
  const Doc whole = array_form(doc);
  ASSERT_EQ(whole.size(), 9u);  // the 8 fields and the extra key's value
  // Unknown keys can be skipped in an object, but a ninth element of an array is surplus and
  // refused, so only the first eight are kept.
  Doc eight = Doc::array();
  for (size_t i = 0; i < 8; ++i) eight.push_back(whole[i]);
  for (const Doc& form : {doc, eight}) {
    auto from_text = decode_bundle_text(form.dump());
    ASSERT_TRUE(from_text.ok()) << from_text.error().message;
    EXPECT_TRUE(*from_text == expected);
    // The parse result is used unchecked, as the text has just been dumped from a document.
    auto from_value = decode_bundle_value(*records::parse_json(form.dump()));
    ASSERT_TRUE(from_value.ok()) << from_value.error().message;
    EXPECT_TRUE(*from_value == expected);
  }
}

// Only the object form can leave the provider out; the array form needs all eight elements.
TEST(Bundle, ProviderMayBeAbsent) {
  Doc doc = doc_of(full_test_bundle());
  doc.erase("provider");
  auto bundle = decode_bundle_text(doc.dump());
  ASSERT_TRUE(bundle.ok()) << bundle.error().message;
  EXPECT_EQ(bundle->provider, "");
  auto from_value = decode_bundle_value(*records::parse_json(doc.dump()));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(from_value->provider, "");
}

TEST(Bundle, SmallRecordsRead) {
  expect_reads(Doc::parse(R"({"w1": [15, 15, 15], "w2": [8, 8, 8]})"), builtin_key_widths());
  // The outer list is the record with its single field, and the inner one is the three gains.
  expect_reads(Doc::parse(R"([[738, 1024, 717]])"), builtin_scanner());
  expect_reads(Doc::parse(R"({"templates_10": [], "templates_20": []})"), FacesRaw{});
  FacesRaw faces;
  // Rows of unequal length and a template without rows are read as they stand: decoding checks the
  // types, not the shape.
  faces.templates_10 = {{{1, 2}, {3}}, {}};
  expect_reads(Doc::parse(R"([[[[1, 2], [3]], []], []])"), faces);
  ColourRaw colour;
  colour.std_lut = {{32, 960}};
  colour.lut3d = {{{{1, 2, 3}}}};
  colour.lut8 = {};
  // The keys are in a different order from the assignments above, which makes no difference in the
  // object form.
  expect_reads(Doc::parse(R"({"lut8": [], "lut3d": [[[[1, 2, 3]]]], "std_lut": [[32, 960]]})"), colour);
}

TEST(Bundle, RefusedBundles) {
  const Doc doc = doc_of(full_test_bundle());
  // The two extreme gains are 2^64 and one below -2^63. No 64-bit integer holds them, so they are
  // parsed from text and become floating point numbers, which is what the messages then complain
  // of.
  const std::vector<RefusedCase> cases = {
      {"array of the schema alone", [](Doc& d) { d = Doc::array({"legacy-tables/1"}); },
       "invalid length 2, expected struct Bundle with 8 elements"},
      {"empty array", [](Doc& d) { d = Doc::array(); }, "invalid length 0, expected struct Bundle with 8 elements"},
      {"array without params", [](Doc& d) { d = Doc::array({"legacy-tables/1", ""}); },
       "invalid length 2, expected struct Bundle with 8 elements"},
      {"array stopping before faces",
       [](Doc& d) {
         // The array form has eight elements and index 7 is faces, the last one, so seven remain.
         d = array_form(d);
         d.erase(7);
       },
       "invalid length 7, expected struct Bundle with 8 elements"},
      surplus("array of 9", [](Doc& d) { d = array_form(d); d.push_back(nullptr); }, 9),
      {"a string for the bundle", [](Doc& d) { d = "legacy-tables/1"; },
       "invalid type: string \"legacy-tables/1\", expected struct Bundle"},
      {"no schema", [](Doc& d) { d.erase("schema"); }, "missing field `schema`"},
      {"schema a number", [](Doc& d) { d["schema"] = 1; }, "invalid type: integer `1`, expected a string"},
      {"keys without w2", [](Doc& d) { d["keys"] = {{"w1", {15, 15, 15}}}; }, "missing field `w2`"},
      {"keys a list", [](Doc& d) { d["keys"] = Doc::array(); },
       "invalid length 0, expected struct KeyWidths with 2 elements"},
      {"keys a boolean", [](Doc& d) { d["keys"] = true; },
       "invalid type: boolean `true`, expected struct KeyWidths"},
      {"gains of two", [](Doc& d) { d["scanner"]["velket_gains"] = {738, 1024}; },
       "invalid length 2, expected an array of length 3"},
      {"gains beginning with 738.0", [](Doc& d) { d["scanner"]["velket_gains"] = {738.0, 1024, 717}; },
       "invalid type: floating point `738.0`, expected i64"},
      surplus("gains of four", [](Doc& d) { d["scanner"]["velket_gains"] = {738, 1024, 717, 1}; }, 4),
      {"gains beyond u64", [](Doc& d) { d["scanner"]["velket_gains"] = Doc::parse("[18446744073709551616, 0, 0]"); },
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {"gains below i64", [](Doc& d) { d["scanner"]["velket_gains"] = Doc::parse("[-9223372036854775809, 0, 0]"); },
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"std_lut a map", [](Doc& d) { d["colour"]["std_lut"] = Doc::object(); },
       "invalid type: map, expected a sequence"},
      {"a lut3d row holding a list", [](Doc& d) { d["colour"]["lut3d"] = {{{{{1}}}}}; },
       "invalid type: sequence, expected i64"},
      {"templates a number", [](Doc& d) { d["faces"]["templates_20"] = 4; },
       "invalid type: integer `4`, expected a sequence"},
      {"nested K record broken", [](Doc& d) { d["constants"]["hd"]["factors"] = {0.0, 0.5, 1.0}; },
       "invalid length 3, expected an array of length 4"},
  };
  expect_refused_by(decode_bundle_both, doc, cases);
}

TEST(Bundle, KeyGivenTwiceIsRefusedBeforeItsValueIsRead) {
  // The second value would be refused as a string, were it read.
  auto r = records::read_json<KeyWidths>(R"({"w1": [1, 2, 3], "w1": "x", "w2": [1, 2, 3]})");
  ASSERT_FALSE(r.ok());
  // Column 22 is the closing quote of the second w1, so the refusal comes as soon as the key has
  // been read.
  EXPECT_EQ(r.error().message, "duplicate field `w1` at line 1 column 22");
}

TEST(Bundle, TextRules) {
  const std::string full = full_test_bundle_text();
  // The dump has no line breaks, so the column of anything appended follows from its length.
  const std::string one_line = doc_of(full_test_bundle()).dump();
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF" + full, "expected value at line 1 column 1"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n\t\r\n", "EOF while parsing a value at line 3 column 0"},
      {"something after the bundle", one_line + "\n x", "trailing characters at line 2 column 2"},
      {"a second bundle", one_line + one_line,
       "trailing characters at line 1 column " + std::to_string(one_line.size() + 1)},
      {"missing field at the end of its object", R"({"schema": "legacy-tables/1",
  "keys": {"w1": [1, 2, 3]}})",
       "missing field `w2` at line 2 column 27"},
      {"a comment", "// tables\n" + full, "expected value at line 1 column 1"},
      {"cut short in a list", R"({"schema": "legacy-tables/1", "keys": {"w1": [1, 2)",
       "EOF while parsing a list at line 1 column 50"},
      {"a trailing comma", R"({"schema": "legacy-tables/1", "keys": {"w1": [1, 2, 3,]}})",
       "trailing comma at line 1 column 55"},
  };
  for (const Case& c : cases) {
    auto r = decode_bundle_text(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(Bundle, DeepNestingEndsWithAMessage) {
  // Deep enough that a reader calling itself once per level would risk running out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Doc doc = doc_of(full_test_bundle());
  // Its first brace is cut off below to put the deep key in front. All real fields then follow the
  // skipped value, so the final comparison shows that reading resumes in the right place.
  const std::string text = doc.dump();
  // Where a number is wanted: refused at the first level too many.
  const std::string in_keys = R"({"schema": "legacy-tables/1", "keys": {"w1": )" + deep + "}}";
  auto r = decode_bundle_text(in_keys);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, ::testing::StartsWith("invalid type: sequence, expected i64 at line 1 column "));
  // Under a key that names no field: skipped whatever its depth.
  auto skipped = decode_bundle_text(R"({"extra": )" + deep + ", " + text.substr(1));
  ASSERT_TRUE(skipped.ok()) << skipped.error().message;
  EXPECT_TRUE(*skipped == full_test_bundle());
}

}  // namespace
}  // namespace ostrel::legacy::testing
