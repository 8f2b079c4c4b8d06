// The processing profiles file: its three records, their defaults and
// array forms, and the values that refuse the whole file.
#include "records/processing_profiles.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Checks how a list of processing profiles is written, which parts may be missing when it is read,
// and which message comes back when one bad value refuses the file. Small builders paste profile
// text together from shared pieces, and each case either adds to a good profile or writes a broken
// one by hand. The texts go through the record reader and writer, and the last test drives the
// profile functions directly on a reader and a writer that it holds itself.
const std::string levels = R"({"black": 0, "white": 255, "gamma": 1})";

// The extra text goes in just before the closing brace, so it must bring its own leading comma.
// Three of the four levels leave out crossover, which lets the callers check its default.
std::string profile_json(const std::string& extra = "") {
  return R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "created_at": "2025-03-01T10:00:00.123+00:00",)"
         R"( "name": "Warm", "master": )" + levels + R"(, "r": {"black": 2, "white": 250, "gamma": 1.1, "crossover": 0.5},)"
         R"( "g": )" + levels + R"(, "b": )" + levels + extra + "}";
}

std::string db_json(const std::string& profiles) { return R"({"profiles": [)" + profiles + "]}"; }

// Cuts off the place, so cases need not count columns. The search runs from the end, so the same
// words inside a quoted value would survive, and a message without a place is returned whole. A
// file that was read gives "(read)", which matches no expected message.
std::string message_of(const Result<ProfileDb>& r) {
  if (r.ok()) return "(read)";
  const std::string& m = r.error().message;
  return m.substr(0, m.rfind(" at line "));
}

TEST(ProcessingProfiles, RoundTripInFileForm) {
  ProcessingProfile p;
  p.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  p.created_at = "2025-03-01T10:00:00.123+00:00";
  p.name = "Warm \"Portra\"";
  // 1.1f is not exactly 1.1, yet the text must show the short form 1.1 and still read back to the
  // same float.
  p.r = ProfileLevels{2, 250, 1.1f, 0.5f};
  p.correction = Correction{0.1f, 0, -0.2f, 0, 1.25f};
  p.film_ids = {"film-a", "film-b"};
  // The levels a profile has when nothing is set. Whole numbers keep their ".0" because the fields
  // are floats, and the indentation fits a member of a profile inside the list.
  const std::string neutral = "{\n        \"black\": 0.0,\n        \"white\": 255.0,\n        \"gamma\": 1.0,\n"
                              "        \"crossover\": 0.0\n      }";
  const std::string want =
      "{\n  \"profiles\": [\n    {\n      \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
      "      \"created_at\": \"2025-03-01T10:00:00.123+00:00\",\n      \"name\": \"Warm \\\"Portra\\\"\",\n"
      "      \"master\": " + neutral + ",\n      \"r\": {\n        \"black\": 2.0,\n        \"white\": 250.0,\n"
      "        \"gamma\": 1.1,\n        \"crossover\": 0.5\n      },\n      \"g\": " + neutral +
      ",\n      \"b\": " + neutral +
      ",\n      \"correction\": {\n        \"c\": 0.1,\n        \"m\": 0.0,\n        \"y\": -0.2,\n        \"d\": 0.0,\n"
      "        \"contrast\": 1.25\n      },\n      \"film_ids\": [\n        \"film-a\",\n        \"film-b\"\n      ]\n"
      "    }\n  ]\n}";
  const ProfileDb db{{p}};
  EXPECT_EQ(records::write_json(db), want);
  const auto back = records::read_json<ProfileDb>(want);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, db);

  // An empty list is still written under its key. The key cannot be left out, as a file without it
  // is refused below.
  EXPECT_EQ(records::write_json(ProfileDb{}), "{\n  \"profiles\": []\n}");
  const auto empty = records::read_json<ProfileDb>("{\"profiles\": []}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->profiles.empty());
}

TEST(ProcessingProfiles, DefaultsAndArrayForms) {
  struct Case {
    std::string what;
    std::string text;
  };
  // Three spellings of one profile, so a single set of checks serves them all. The array form
  // stops after seven of nine values, leaving correction and film_ids to their defaults, and gives
  // g as three numbers without crossover. In the last case the outer brackets are the file and the
  // inner ones its list of profiles.
  const Case cases[] = {
      {"object without correction and film ids", db_json(profile_json())},
      {"array of the first seven values",
       db_json(R"(["0f8fad5b-d9cb-469f-a165-70867728950e", "2025-03-01T10:00:00.123+00:00", "Warm", )" + levels +
               R"(, [2, 250, 1.1, 0.5], [0, 255, 1], )" + levels + "]")},
      {"the file as an array, unknown keys anywhere",
       "[[" + profile_json(R"(, "extra": {"deep": [1]})") + "]]"},
  };
  for (const auto& c : cases) {
    const auto read = records::read_json<ProfileDb>(c.text);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().message;
    // Must stop the test on failure, since the first element is taken next.
    ASSERT_EQ(read->profiles.size(), 1u) << c.what;
    const ProcessingProfile& p = read->profiles[0];
    EXPECT_EQ(p.name, "Warm") << c.what;
    EXPECT_EQ(p.master, ProfileLevels{}) << c.what;  // crossover missing: 0
    EXPECT_EQ(p.r, (ProfileLevels{2, 250, 1.1f, 0.5f})) << c.what;
    // The contrast of a missing correction is 1, while its other four numbers are 0.
    EXPECT_EQ(p.correction, (Correction{0, 0, 0, 0, 1})) << c.what;
    EXPECT_TRUE(p.film_ids.empty()) << c.what;
    // Written back whole: correction and film_ids present, unknown keys gone.
    const std::string text = records::write_json(*read);
    EXPECT_NE(text.find("\"correction\": {"), std::string::npos) << c.what;
    EXPECT_NE(text.find("\"film_ids\": []"), std::string::npos) << c.what;
    EXPECT_EQ(text.find("extra"), std::string::npos) << c.what;
  }
}

TEST(ProcessingProfiles, OneBadValueRefusesTheFile) {
  struct Case {
    std::string what;
    std::string text;
    std::string message;
  };
  const std::string good = profile_json();
  // Several of these profiles also lack r, g and b, yet the message names the fault inside master:
  // a member's own error comes up while it is read, before missing fields are settled. Six array
  // values are too few because the first seven are required, and a tenth value is left over after
  // the nine fields. In "profile without name" the first profile is good, and the file is refused
  // all the same.
  const Case cases[] = {
      {"no profiles key", R"({"other": []})", "missing field `profiles`"},
      {"profiles not a list", R"({"profiles": {}})", "invalid type: map, expected a sequence"},
      {"profile without name", db_json(good + R"(, {"id": "x", "created_at": "y", "master": )" + levels + "}"),
       "missing field `name`"},
      {"levels without gamma", db_json(R"({"id": "x", "created_at": "y", "name": "n", "master": {"black": 0, "white": 255}})"),
       "missing field `gamma`"},
      {"gamma as text", db_json(R"({"id": "x", "created_at": "y", "name": "n", "master": {"black": 0, "white": 255, "gamma": "1"}})"),
       "invalid type: string \"1\", expected f32"},
      {"levels as a number", db_json(R"({"id": "x", "created_at": "y", "name": "n", "master": 5})"),
       "invalid type: integer `5`, expected struct ProfileLevels"},
      {"levels array of two", db_json(R"({"id": "x", "created_at": "y", "name": "n", "master": [0, 255]})"),
       "invalid length 2, expected struct ProfileLevels with 4 elements"},
      {"correction null", db_json(profile_json(R"(, "correction": null)")),
       "invalid type: null, expected struct Correction"},
      {"correction without contrast", db_json(profile_json(R"(, "correction": {"c": 0, "m": 0, "y": 0, "d": 0})")),
       "missing field `contrast`"},
      {"film ids null", db_json(profile_json(R"(, "film_ids": null)")), "invalid type: null, expected a sequence"},
      {"film id a number", db_json(profile_json(R"(, "film_ids": [3])")), "invalid type: integer `3`, expected a string"},
      {"array of six values", db_json(R"(["i", "c", "n", [0, 255, 1], [0, 255, 1], [0, 255, 1]])"),
       "invalid length 6, expected struct ProcessingProfile with 9 elements"},
      {"array of ten values",
       db_json(R"(["i", "c", "n", [0, 255, 1], [0, 255, 1], [0, 255, 1], [0, 255, 1], [0, 0, 0, 0, 1], [], 1])"),
       "trailing characters"},
      {"empty file array", "[]", "invalid length 0, expected struct ProfileDb with 1 element"},
      {"name twice", db_json(profile_json(R"(, "name": "again")")), "duplicate field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(records::read_json<ProfileDb>(c.text)), c.message) << c.what;
}

TEST(ProcessingProfiles, ListAndLevelsAtTheWritersPlace) {
  // The leading space shows that blanks before the list are skipped. Both profiles have the same
  // id, and both are kept.
  const std::string list_text = " [" + profile_json() + ", " + profile_json() + "]";
  records::Reader r(list_text);
  std::vector<ProcessingProfile> list;
  ASSERT_TRUE(read_processing_profile(r, list)) << r.error_text();
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(list.size(), 2u);

  records::Reader not_list(" {}");
  EXPECT_FALSE(read_processing_profile(not_list, list));
  // The brace stands in column 2, but the error says column 1, because a list or map of the wrong
  // type is refused before its bracket is taken.
  EXPECT_EQ(not_list.error_text(), "invalid type: map, expected a sequence at line 1 column 1");

  records::JsonWriter w;
  w.begin_object();
  // Writes key and value into an object that the caller has opened and must close.
  write_profile_levels_member(w, "g", ProfileLevels{1.5f, 240, 0.8f, -0.25f});
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"g\": {\n    \"black\": 1.5,\n    \"white\": 240.0,\n    \"gamma\": 0.8,\n    \"crossover\": -0.25\n  }\n}");
}

}  // namespace
}  // namespace ostrel
