// The export records: a roll's export choices, the EXIF defaults and the
// name templates, all texts with defaults.
#include "records/export_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel {
namespace {

// Pins down the JSON forms of three records made only of texts, by writing and reading them with
// records::write_json and records::read_json. Written texts are compared whole, so key order,
// layout and the missing final newline are part of the contract. An object or an array may stand
// for a record, and fields that are absent take their defaults. The second test gives one text to
// two record types, which shows that a key foreign to a type is skipped whatever its value.
TEST(ExportRecords, ExportSnapshotFormsAndDefaults) {
  EXPECT_EQ(records::write_json(ExportSnapshot{}),
            "{\n  \"format\": \"\",\n  \"resolution\": \"\",\n  \"exif_make\": \"\",\n  \"exif_model\": \"\",\n"
            "  \"exif_lens\": \"\",\n  \"exif_date\": \"\",\n  \"exif_artist\": \"\",\n  \"exif_copyright\": \"\",\n"
            "  \"exif_description\": \"\",\n  \"out_dir\": \"\"\n}");
  // Two elements fill format and resolution in order; the other eight fields stay empty.
  const auto pair = records::read_json<ExportSnapshot>(R"(["jpeg", "half"])");
  ASSERT_TRUE(pair.ok()) << pair.error().message;
  EXPECT_EQ(*pair, (ExportSnapshot{"jpeg", "half", "", "", "", "", "", "", "", ""}));

  ExportSnapshot full{"png", "quarter", "Nikon", "FM2", "50mm f/1.8", "2024:06:01 12:00:00", "Ana", "(c) Ana",
                      "Beach", "/home/ana/exports"};
  const auto back = records::read_json<ExportSnapshot>(records::write_json(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);
  // The brace straight after out_dir proves it is the last key, which the round trip would not
  // notice.
  EXPECT_NE(records::write_json(full).find("\"out_dir\": \"/home/ana/exports\"\n}"), std::string::npos);
}

TEST(ExportRecords, ReadingCases) {
  // Each text read both as EXIF defaults and as name templates; none: refused.
  struct Case {
    std::string text;
    std::optional<ExifDefaults> exif;
    std::optional<ExportSettings> settings;
  };
  const ExportSettings defaults{};
  // A repeated "make" refuses only ExifDefaults, because to ExportSettings both are unknown keys.
  // With 5 under "make" and "folder_template", each type fails on its own key.
  const Case cases[] = {
      {"{}", ExifDefaults{}, defaults},
      {R"({"artist": "Ana"})", ExifDefaults{"", "", "", "Ana", ""}, defaults},
      {R"({"file_template": "{roll}_{n}"})", ExifDefaults{}, ExportSettings{"{iso_datetime}_{film}_{name}", "{roll}_{n}"}},
      {R"({"folder_template": "f", "file_template": "g", "lens": "L"})", ExifDefaults{"", "", "L", "", ""},
       ExportSettings{"f", "g"}},
      {R"(["Canon"])", ExifDefaults{"Canon", "", "", "", ""}, ExportSettings{"Canon", "{frame_name}"}},
      {R"({"lens": null})", std::nullopt, defaults},
      {R"({"file_template": null})", ExifDefaults{}, std::nullopt},
      {R"({"make": 5, "folder_template": 5})", std::nullopt, std::nullopt},
      {R"({"make": "a", "make": "b"})", std::nullopt, defaults},
      {R"("make")", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto exif = records::read_json<ExifDefaults>(c.text);
    const auto settings = records::read_json<ExportSettings>(c.text);
    // Presence must match first, because the dereferences below need a read value as well as an
    // expected one.
    ASSERT_EQ(exif.ok(), c.exif.has_value()) << c.text;
    ASSERT_EQ(settings.ok(), c.settings.has_value()) << c.text;
    if (c.exif) {
      EXPECT_EQ(*exif, *c.exif) << c.text;
    }
    if (c.settings) {
      EXPECT_EQ(*settings, *c.settings) << c.text;
    }
  }
  const auto null_lens = records::read_json<ExifDefaults>(R"({"lens": null})");
  ASSERT_FALSE(null_lens.ok());
  // The place is the last byte of the refused value: `null` covers columns 10 to 13.
  EXPECT_EQ(null_lens.error().message, "invalid type: null, expected a string at line 1 column 13");
  const auto number = records::read_json<ExportSettings>("7");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().message, "invalid type: integer `7`, expected struct ExportSettings at line 1 column 1");

  EXPECT_EQ(records::write_json(ExportSettings{}),
            "{\n  \"folder_template\": \"{iso_datetime}_{film}_{name}\",\n  \"file_template\": \"{frame_name}\"\n}");
  EXPECT_EQ(records::write_json(ExifDefaults{"a", "b", "c", "d", "e"}),
            "{\n  \"make\": \"a\",\n  \"model\": \"b\",\n  \"lens\": \"c\",\n  \"artist\": \"d\",\n  \"copyright\": \"e\"\n}");
}

}  // namespace
}  // namespace ostrel
