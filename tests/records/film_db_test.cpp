// The film database's records: speeds also read from integers, the
// defaults of the later keys, the optional Zero values, and the entries
// that refuse the whole file.
#include "records/film_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ostrel {
namespace {

// Checks how the text of a film database becomes FilmDb entries and goes back to text. An entry is
// put together from a fixed head of five texts and a varying rest, then wrapped in the "entries"
// list, so that a case shows little more than what it changes. One test takes entries that read
// and must survive a write and a second read, one takes entries whose error refuses the whole
// database, and one fixes the written layout and the treatment of optional values.
const std::string head =
    R"("id": "5b1c1f2e-8f4a-4c4e-9a55-0d6f1b2c3d4e", "created_at": "2025-02-03T04:05:06.5+00:00",)"
    R"( "scanner_uuid": "0000ABCD-DEADBEEF-00000001", "manufacturer": "Kodak", "series": "Portra")";

// An entry with the first five texts, then `rest` (which begins with ", ").
std::string entry(const std::string& rest) { return "{" + head + rest + "}"; }
// Adds the last three of the eight leading texts to head. A case that changes a speed must spell
// out its own rest instead of appending to this one, since a repeated key is refused as a
// duplicate field.
const std::string speeds_and_developer = R"(, "speed_design": "400", "speed_shot": "", "developer": "C-41 kit")";

// The text is pasted in as it stands, so a caller with several entries brings the commas between
// them, as the "speed shot 1.5" case does.
Result<FilmDb> read_entries(const std::string& entries) {
  return records::read_json<FilmDb>(R"({"entries": [)" + entries + "]}");
}

// Cuts the place off, so that cases need not count columns in long entries. rfind takes the last "
// at line ", and a message without one stays whole, because npos as a length means the rest of the
// string.
std::string message_of(const Result<FilmDb>& r) {
  if (r.ok()) return "(read)";
  const std::string& m = r.error().message;
  return m.substr(0, m.rfind(" at line "));
}

TEST(FilmDbRecords, EntriesThatRead) {
  struct Case {
    std::string what;
    std::string entry;
    FilmEntry want;  // starting from `base` below
  };
  // Fields not set here keep the defaults of FilmEntry, so the first case proves that absent
  // notes, pulses, process and optional values read as exactly those.
  FilmEntry base;
  base.id = "5b1c1f2e-8f4a-4c4e-9a55-0d6f1b2c3d4e";
  base.created_at = "2025-02-03T04:05:06.5+00:00";
  base.scanner_uuid = "0000ABCD-DEADBEEF-00000001";
  base.manufacturer = "Kodak";
  base.series = "Portra";
  base.speed_design = "400";
  base.developer = "C-41 kit";
  // Changes a copy of base, which keeps the cases independent of each other.
  auto with = [&](auto change) {
    FilmEntry e = base;
    change(e);
    return e;
  };
  // Speeds are held as texts: the integer 400 must read as "400" and -3 as "-3", equal to what the
  // quoted form gives.
  const Case cases[] = {
      {"defaults for notes, pulses and process", entry(speeds_and_developer), base},
      {"speeds as integers", entry(R"(, "speed_design": 400, "speed_shot": -3, "developer": "C-41 kit")"),
       with([](FilmEntry& e) { e.speed_shot = "-3"; })},
      {"every key", entry(speeds_and_developer + R"(, "notes": "push +1", "pulse_us": [10, 20, 30, 4294967295],)"
                          R"( "process": "e6", "backlight_r": 1, "backlight_g": 0.5, "backlight_b": -2.25,)"
                          R"( "trichrome": false, "zero_gain_mdb": 1500)"),
       with([](FilmEntry& e) {
         e.notes = "push +1";
         // The last pulse is the largest u32, 2^32 - 1, which a signed 32-bit step on the way
         // would spoil.
         e.pulse_us = {10, 20, 30, 4294967295u};
         e.process = FilmProcess::e6;
         // 1, 0.5 and -2.25 are exact in binary, so they can be compared without a tolerance.
         e.backlight_r = 1.0f;
         e.backlight_g = 0.5f;
         e.backlight_b = -2.25f;
         e.trichrome = false;
         e.zero_gain_mdb = 1500u;
       })},
      {"nulls for the Zero values",
       entry(speeds_and_developer + R"(, "backlight_r": null, "trichrome": null, "zero_gain_mdb": null)"), base},
      {"process as an object", entry(speeds_and_developer + R"(, "process": {"bw-reversal": null})"),
       with([](FilmEntry& e) { e.process = FilmProcess::bw_reversal; })},
      {"unknown keys", entry(speeds_and_developer + R"(, "colour": [1, {"x": null}])"), base},
      {"array of the eight texts",
       R"(["5b1c1f2e-8f4a-4c4e-9a55-0d6f1b2c3d4e", "2025-02-03T04:05:06.5+00:00", "0000ABCD-DEADBEEF-00000001",)"
       R"( "Kodak", "Portra", 400, "", "C-41 kit"])",
       base},
  };
  for (const auto& c : cases) {
    const auto read = read_entries(c.entry);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().message;
    // Stops the test before entries[0] is touched in an empty list.
    ASSERT_EQ(read->entries.size(), 1u) << c.what;
    EXPECT_EQ(read->entries[0], c.want) << c.what;
    // And back again through the file form.
    const auto again = records::read_json<FilmDb>(records::write_json(*read));
    ASSERT_TRUE(again.ok()) << c.what;
    // Records are compared here, not texts, because the written form may differ from the input: a
    // speed given as 400 is written as "400", and an optional value given as null is left out.
    EXPECT_EQ(*again, *read) << c.what;
  }
}

TEST(FilmDbRecords, OneBadEntryRefusesTheFile) {
  struct Case {
    std::string what;
    std::string entries;
    std::string message;
  };
  const std::string good = entry(speeds_and_developer);
  // The first case puts a good entry before the bad one and still expects an error, not a list of
  // one. Numbers are judged by kind before value: 4e2 is whole but counts as floating point, so it
  // is refused as a speed. An array of seven is one text short of the eight needed, while the 16
  // in its message counts every field, optional ones included.
  const Case cases[] = {
      {"speed shot 1.5", good + ", " + entry(R"(, "speed_design": "400", "speed_shot": 1.5, "developer": "")"),
       "invalid type: floating point `1.5`, expected a string or integer"},
      {"speed shot null", entry(R"(, "speed_design": "400", "speed_shot": null, "developer": "")"),
       "invalid type: null, expected a string or integer"},
      {"speed with exponent", entry(R"(, "speed_design": 4e2, "speed_shot": "", "developer": "")"),
       "invalid type: floating point `400.0`, expected a string or integer"},
      {"no developer", entry(R"(, "speed_design": "400", "speed_shot": "")"), "missing field `developer`"},
      {"no scanner", R"({"id": "i", "created_at": "c", "manufacturer": "m", "series": "s", "speed_design": "1",)"
                     R"( "speed_shot": "", "developer": "d"})",
       "missing field `scanner_uuid`"},
      {"array of seven", R"(["i", "c", "s", "m", "s", "400", ""])",
       "invalid length 7, expected struct FilmEntry with 16 elements"},
      {"three pulses", entry(speeds_and_developer + R"(, "pulse_us": [1, 2, 3])"),
       "invalid length 3, expected an array of length 4"},
      {"negative pulse", entry(speeds_and_developer + R"(, "pulse_us": [1, 2, 3, -4])"),
       "invalid value: integer `-4`, expected u32"},
      {"gain too large", entry(speeds_and_developer + R"(, "zero_gain_mdb": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"trichrome as text", entry(speeds_and_developer + R"(, "trichrome": "yes")"),
       "invalid type: string \"yes\", expected a boolean"},
      {"unknown process", entry(speeds_and_developer + R"(, "process": "C41")"),
       "unknown variant `C41`, expected one of `c41`, `bw`, `e6`, `bw-reversal`"},
      {"process null", entry(speeds_and_developer + R"(, "process": null)"),
       "expected value"},
      {"entry as a text", R"("Portra")", "invalid type: string \"Portra\", expected struct FilmEntry"},
      {"id twice", entry(speeds_and_developer + R"(, "id": "again")"), "duplicate field `id`"},
  };
  // An entry that reads by mistake shows up as "(read)" against the expected message, and the
  // remaining cases still run.
  for (const auto& c : cases) EXPECT_EQ(message_of(read_entries(c.entries)), c.message) << c.what;

  EXPECT_EQ(message_of(records::read_json<FilmDb>(R"({"films": []})")), "missing field `entries`");
  EXPECT_EQ(message_of(records::read_json<FilmDb>(R"({"entries": {}})")), "invalid type: map, expected a sequence");
  // The outer array stands for FilmDb and its one field, the inner one for the list of entries,
  // hence the double brackets.
  const auto as_array = records::read_json<FilmDb>("[[" + good + "]]");
  ASSERT_TRUE(as_array.ok()) << as_array.error().message;
  EXPECT_EQ(as_array->entries.size(), 1u);
}

TEST(FilmDbRecords, FileFormKeepsOrderAndLeavesOutNone) {
  FilmEntry a;
  a.id = "a";
  a.created_at = "2025-02-03T04:05:06+00:00";
  a.scanner_uuid = "0000ABCD-DEADBEEF-00000001";
  a.manufacturer = "Ilford";
  a.series = "HP5";
  a.speed_design = "400";
  a.speed_shot = "1600";
  a.developer = "ID-11";
  a.pulse_us = {1, 2, 3, 4};
  a.process = FilmProcess::bw;
  // b starts as a copy of a, so its expected text can be made from a_text.
  FilmEntry b = a;
  b.id = "b";
  // A NaN is present but not finite, so its key is written with null, whereas backlight_g, which
  // holds nothing, gets no key.
  b.backlight_r = std::nanf("");
  b.backlight_b = 0.25f;
  b.trichrome = true;
  // Zero is a value and not the same as none, so this key must appear in the text.
  b.zero_gain_mdb = 0u;

  // Stops after process, without newline or brace, so that the text can be closed for a and
  // continued with the optional keys for b.
  const std::string a_text =
      "{\n      \"id\": \"a\",\n      \"created_at\": \"2025-02-03T04:05:06+00:00\",\n"
      "      \"scanner_uuid\": \"0000ABCD-DEADBEEF-00000001\",\n      \"manufacturer\": \"Ilford\",\n"
      "      \"series\": \"HP5\",\n      \"speed_design\": \"400\",\n      \"speed_shot\": \"1600\",\n"
      "      \"developer\": \"ID-11\",\n      \"notes\": \"\",\n      \"pulse_us\": [\n        1,\n        2,\n"
      "        3,\n        4\n      ],\n      \"process\": \"bw\"";
  std::string b_text = a_text;
  // Replaces only the first "a" with its quotes, three characters in all, which is the value of
  // id.
  b_text.replace(b_text.find("\"a\""), 3, "\"b\"");
  EXPECT_EQ(records::write_json(FilmDb{{a, b}}),
            "{\n  \"entries\": [\n    " + a_text + "\n    },\n    " + b_text +
                ",\n      \"backlight_r\": null,\n      \"backlight_b\": 0.25,\n      \"trichrome\": true,\n"
                "      \"zero_gain_mdb\": 0\n    }\n  ]\n}");
  EXPECT_EQ(records::write_json(FilmDb{}), "{\n  \"entries\": []\n}");

  // A value that is not finite goes out as null and comes back as none.
  const auto back = records::read_json<FilmDb>(records::write_json(FilmDb{{b}}));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->entries[0].backlight_r.has_value());
  // The finite neighbour survives, so a null affects only its own field.
  EXPECT_EQ(back->entries[0].backlight_b, 0.25f);
}

}  // namespace
}  // namespace ostrel
