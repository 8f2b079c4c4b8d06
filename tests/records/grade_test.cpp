// The grade records: LevelsSnap, Correction and ColourSnapshot.
#include "records/grade.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Fixes the JSON contract of LevelsSnap, Correction and ColourSnapshot: object and array forms,
// the written layout and the exact error texts. ColourSnapshot holds the other two, so their
// errors come out through it unchanged. It reads even from an empty object, whereas LevelsSnap can
// do without crossover but not without black or white. Most tests read straight from text; the
// last one goes through parse_json and levels_snap_from_value, where messages carry no place.
TEST(GradeRecords, ReadsWithDefaultsAndWritesEveryKey) {
  const auto l = records::read_json<LevelsSnap>(R"({"gamma": 1.2, "black": 3, "white": 250})");
  ASSERT_TRUE(l.ok()) << l.error().message;
  // The keys came as gamma, black, white, so this also shows that fields are matched by name. The
  // missing crossover becomes 0.
  EXPECT_EQ(*l, (LevelsSnap{3, 250, 1.2f, 0}));
  EXPECT_EQ(records::write_json(*l),
            "{\n  \"black\": 3.0,\n  \"white\": 250.0,\n  \"gamma\": 1.2,\n  \"crossover\": 0.0\n}");

  const auto neutral = records::read_json<LevelsSnap>("[0, 255, 1]");
  ASSERT_TRUE(neutral.ok());
  // Black 0, white 255 and gamma 1 are the defaults too, so three elements give the default
  // record.
  EXPECT_EQ(*neutral, LevelsSnap{});
  const auto full = records::read_json<Correction>("[0.1, 0.2, 0.3, 0.4, 1.5]");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (Correction{0.1f, 0.2f, 0.3f, 0.4f, 1.5f}));

  const auto empty = records::read_json<ColourSnapshot>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, ColourSnapshot{});
  EXPECT_TRUE(empty->invert);
  // The default contrast is 1, so a missing correction must take the record's defaults and not
  // plain zeros.
  EXPECT_EQ(empty->correction.contrast, 1.0f);
  EXPECT_EQ(empty->method, ColourMethod::levels);
}

TEST(GradeRecords, ColourSnapshotFileForm) {
  ColourSnapshot c;
  c.invert = false;
  c.r.gamma = 0.9f;
  c.correction.m = -0.05f;
  c.method = ColourMethod::legacy;
  // Indented for a member of the outermost object: four spaces before the inner keys, two before
  // the closing brace. At another depth the text would not match.
  const std::string levels = "{\n    \"black\": 0.0,\n    \"white\": 255.0,\n    \"gamma\": 1.0,\n    \"crossover\": 0.0\n  }";
  EXPECT_EQ(records::write_json(c),
            "{\n  \"invert\": false,\n  \"master\": " + levels +
                ",\n  \"r\": {\n    \"black\": 0.0,\n    \"white\": 255.0,\n    \"gamma\": 0.9,\n    \"crossover\": 0.0\n  }"
                ",\n  \"g\": " + levels + ",\n  \"b\": " + levels +
                ",\n  \"correction\": {\n    \"c\": 0.0,\n    \"m\": -0.05,\n    \"y\": 0.0,\n    \"d\": 0.0,\n"
                "    \"contrast\": 1.0\n  },\n  \"method\": \"legacy\"\n}");
  const auto back = records::read_json<ColourSnapshot>(records::write_json(c));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
}

TEST(GradeRecords, MemberWriters) {
  records::JsonWriter w;
  w.begin_object();
  // Writes its own "correction" key along with the value, so no w.key call comes before it.
  write_correction_member(w, Correction{});
  w.key("levels");
  // Writes the value alone, so the caller has to give the key first.
  write_levels_snap(w, LevelsSnap{});
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"correction\": {\n    \"c\": 0.0,\n    \"m\": 0.0,\n    \"y\": 0.0,\n    \"d\": 0.0,\n"
            "    \"contrast\": 1.0\n  },\n  \"levels\": {\n    \"black\": 0.0,\n    \"white\": 255.0,\n"
            "    \"gamma\": 1.0,\n    \"crossover\": 0.0\n  }\n}");
}

TEST(GradeRecords, ArrayFormsOfColourSnapshot) {
  // The elements fill invert, master and r in that order. Each nested record may be an array or an
  // object, whatever form its neighbours have.
  const auto c = records::read_json<ColourSnapshot>(R"([false, [1, 2, 3], {"black": 4, "white": 5, "gamma": 6}])");
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_FALSE(c->invert);
  EXPECT_EQ(c->master, (LevelsSnap{1, 2, 3, 0}));
  EXPECT_EQ(c->r, (LevelsSnap{4, 5, 6, 0}));
  EXPECT_EQ(c->g, LevelsSnap{});
  EXPECT_EQ(c->correction, Correction{});
  EXPECT_TRUE(records::read_json<ColourSnapshot>("[]").ok());
}

// Returns the message with its place, or "(read)" when the text is accepted, so that an unexpected
// success fails the comparison in a readable way. T cannot be deduced and must be named.
template <class T>
std::string read_error(const char* text) {
  const auto r = records::read_json<T>(text);
  return r.ok() ? "(read)" : r.error().message;
}

TEST(GradeRecords, Refusals) {
  // A missing field is noticed only at the closing brace, here byte 24 of the text.
  EXPECT_EQ(read_error<LevelsSnap>(R"({"black": 0, "gamma": 1})"), "missing field `white` at line 1 column 24");
  // Black and gamma are both absent; the message names black, the earlier field.
  EXPECT_EQ(read_error<LevelsSnap>(R"({"white": 0})"), "missing field `black` at line 1 column 12");
  EXPECT_EQ(read_error<LevelsSnap>("[0, 255]"), "invalid length 2, expected struct LevelsSnap with 4 elements at line 1 column 8");
  // After four elements the record is full, so the reader wants the closing bracket and finds the
  // 5 at column 16.
  EXPECT_EQ(read_error<LevelsSnap>("[0, 255, 1, 0, 5]"), "trailing characters at line 1 column 16");
  EXPECT_EQ(read_error<LevelsSnap>(R"("neutral")"), "invalid type: string \"neutral\", expected struct LevelsSnap at line 1 column 9");
  // Column 46 is the closing quote of the second "black": the key is refused before its value is
  // read.
  EXPECT_EQ(read_error<LevelsSnap>(R"({"black": 0, "white": 255, "gamma": 1, "black": 1})"),
            "duplicate field `black` at line 1 column 46");
  EXPECT_EQ(read_error<Correction>(R"({"c": 0, "m": 0, "y": 0, "d": 0})"), "missing field `contrast` at line 1 column 32");
  EXPECT_EQ(read_error<Correction>("[0, 0, 0, 0]"), "invalid length 4, expected struct Correction with 5 elements at line 1 column 12");
  EXPECT_EQ(read_error<Correction>("true"), "invalid type: boolean `true`, expected struct Correction at line 1 column 4");
  EXPECT_EQ(read_error<ColourSnapshot>(R"({"invert": null})"), "invalid type: null, expected a boolean at line 1 column 15");
  EXPECT_EQ(read_error<ColourSnapshot>(R"({"master": null})"), "invalid type: null, expected struct LevelsSnap at line 1 column 15");
  // The place is the inner brace at column 23, where the nested Correction ends, not the outer one
  // at column 24.
  EXPECT_EQ(read_error<ColourSnapshot>(R"({"correction": {"c": 0}})"), "missing field `m` at line 1 column 23");
  EXPECT_EQ(read_error<ColourSnapshot>(R"({"method": 1})"), "invalid type: integer `1`, expected a string at line 1 column 12");
  EXPECT_EQ(read_error<ColourSnapshot>(R"({"method": null})"), "invalid type: null, expected a string at line 1 column 15");
  EXPECT_EQ(read_error<ColourSnapshot>("5"), "invalid type: integer `5`, expected struct ColourSnapshot at line 1 column 1");
  EXPECT_EQ(read_error<LevelsSnap>(R"({"black": 0, "white": null, "gamma": 1})"),
            "invalid type: null, expected f32 at line 1 column 26");
}

TEST(GradeRecords, MethodTextOtherThanLegacyReadsAsLevels) {
  const auto c = records::read_json<ColourSnapshot>(R"({"method": "LEGACY"})");
  ASSERT_TRUE(c.ok());
  // The match is case-sensitive, and a text that is not recognised falls back instead of failing.
  // Only the kind is strict: a number or null for method is refused above.
  EXPECT_EQ(c->method, ColourMethod::levels);
}

TEST(GradeRecords, IntegersReadAsFloatsAndWriteBackWithPoint) {
  const auto l = records::read_json<LevelsSnap>(R"({"black": 0, "white": 255, "gamma": 1})");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->white, 255.0f);
  // The key in front and the comma behind make the search match the whole number and no other
  // field.
  EXPECT_NE(records::write_json(*l).find("\"white\": 255.0,"), std::string::npos);
}

TEST(GradeRecords, LevelsFromParsedValue) {
  const auto v = records::parse_json("[0, 255, 1, 0, 9]");
  const auto l = levels_snap_from_value(*v);
  ASSERT_FALSE(l.ok());
  // A parsed value is complete before the record sees it, so a fifth element is reported as a
  // wrong length here and not as trailing characters, as it is when reading from text.
  EXPECT_EQ(l.error().message, "invalid length 5, expected fewer elements in array");
  const auto ok = levels_snap_from_value(*records::parse_json(R"({"black": 1, "white": 2, "gamma": 3})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (LevelsSnap{1, 2, 3, 0}));
  const auto missing = levels_snap_from_value(*records::parse_json("[1, 2]"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "invalid length 2, expected struct LevelsSnap with 4 elements");
}

}  // namespace
}  // namespace ostrel
