// The checks a calibration record passes before use, its stored form, the
// flat-field name rule and the digest.
#include "pipeline/control/calibration_record.h"

#include "calibration_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::pipeline {
namespace {

using ostrel::testing::record_with_flat_field;
using ostrel::testing::test_scanner;
using ostrel::testing::test_scanner_id;

// Feeds literal record texts to parse_calibration_record, always for test_scanner, and compares
// each refusal with its expected wording. The writer tests parse a record first and serialise the
// result, so they rely on the parser accepting their input; one of them parses the written text
// again to see what survives. The name rule and the digest functions are called directly with
// inputs at their limits. The tests share just these two constants and carry nothing over.
const std::string good_sha(64, 'a');
const std::string good_image = "uniformity-20260301T100000Z.tiff";

// The layout goes in without quotes, so a caller can give 1.5 and get a JSON number that is not
// whole. With neither flat field nor rotation in the text, those parts cannot cause a refusal.
std::string bare_record(const std::string& layout, const std::string& scanner) {
  return fmt::format(R"({{"schema_version": {}, "scanner": "{}"}})", layout, scanner);
}

// The row with layout 2 and scanner 00 breaks two rules at once and so fixes their order: the
// layout is reported before the scanner mismatch.
TEST(CalibrationCheck, RefusesWhatMustNotBeTrusted) {
  std::string lower = test_scanner_id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string text;
    std::string refusal;  // empty: accepted
  };
  // The longer id would slip through a comparison that stopped at the expected length. The digest
  // rows go one digit either side of 64, then put a g, the first letter past the hexadecimal ones,
  // into a string of the right length.
  const std::vector<Case> cases{
      {"layout 0", bare_record("0", test_scanner_id), ""},
      {"layout 1 with its flat field", record_with_flat_field(good_image, good_sha), ""},
      {"layout 2", bare_record("2", test_scanner_id),
       "it was written by a later Ostrel (layout 2, this one reads 1); update Ostrel"},
      {"layout 2 of another scanner reports the layout", bare_record("2", "00"),
       "it was written by a later Ostrel (layout 2, this one reads 1); update Ostrel"},
      {"fractional layout", bare_record("1.5", test_scanner_id),
       "it does not read: invalid type: floating point `1.5`, expected u32"},
      {"lower-case id", bare_record("1", lower), ""},
      {"id one character long", bare_record("1", test_scanner_id + "0"),
       "it belongs to scanner " + test_scanner_id + "0"},
      {"id one character short", bare_record("1", test_scanner_id.substr(1)),
       "it belongs to scanner " + test_scanner_id.substr(1)},
      {"rotation only, not examined",
       fmt::format(R"({{"schema_version": 1, "scanner": "{}", "rotation": {{"degrees": 99, "measured": "",
         "writer": {{"tool": "", "user": "", "host": "", "os": ""}}}}}})",
                   test_scanner_id),
       ""},
      {"name with a space", record_with_flat_field("uniformity-2026 03.tiff", good_sha),
       "uniformity-2026 03.tiff is not a flat-field image's name"},
      {"63 digits", record_with_flat_field(good_image, good_sha.substr(1)), "the flat field's hash is not a SHA-256"},
      {"65 digits", record_with_flat_field(good_image, good_sha + "a"), "the flat field's hash is not a SHA-256"},
      {"a g among 64", record_with_flat_field(good_image, "g" + good_sha.substr(1)),
       "the flat field's hash is not a SHA-256"},
      {"64 upper-case digits", record_with_flat_field(good_image, std::string(64, 'F')), ""},
      {"a trailing value", bare_record("1", test_scanner_id) + " {}",
       "it does not read: trailing characters"},
      {"white space around", " \t\r\n" + bare_record("1", test_scanner_id) + "\n\n", ""},
      {"an array at the top level", fmt::format(R"([1, "{}"])", test_scanner_id),
       "it does not read: invalid type: sequence, expected struct Calibration"},
      {"no scanner", R"({"schema_version": 1})", "it does not read: missing field `scanner`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_calibration_record(c.text, test_scanner);
    if (c.refusal.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error();
    } else {
      // ASSERT is needed because the lines below read the error; when it fails, the test returns
      // and the remaining rows do not run.
      ASSERT_FALSE(parsed.ok());
      // The reader's own descriptions end with the place of the fault.
      if (c.refusal.starts_with("it does not read: ")) {
        EXPECT_EQ(parsed.error().substr(0, c.refusal.size()), c.refusal);
        EXPECT_NE(parsed.error().find(" at line 1 column "), std::string::npos) << parsed.error();
      } else {
        EXPECT_EQ(parsed.error(), c.refusal);
      }
    }
  }
}

TEST(CalibrationCheck, FlatFieldNameRule) {
  struct Case {
    std::string name;
    bool passes;
  };
  // The prefix takes 11 bytes and the suffix 5, so 48 bytes in the middle make 64, the longest
  // name that passes, and 49 make 65. A dot is allowed in the middle, yet the name that would lead
  // out of the folder is refused.
  const std::vector<Case> cases{
      {good_image, true},
      {"uniformity-a_b.c-D.tiff", true},
      {"uniformity-.tiff", true},  // 16 bytes: the prefix and the suffix alone
      {"uniformity-" + std::string(48, 'x') + ".tiff", true},  // 64 bytes
      {"uniformity-" + std::string(49, 'x') + ".tiff", false},  // 65 bytes
      {"uniformity-2026 03.tiff", false},
      {"uniformity-20260301T100000Z.tif", false},
      {"Uniformity-20260301T100000Z.tiff", false},
      {"uniformity-../x.tiff", false},
      {"uniformity-\xc3\xa9.tiff", false},
      {"uniformity.tiff", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_flat_field_image_name(c.name), c.passes) << c.name;
}

TEST(CalibrationDigest, IsTheSha256InLowerCaseHex) {
  // The standard's own test vectors.
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Letter case does not count, but the last digit and the length do: the third pair agrees in its
  // first eight characters and differs only by one more.
  EXPECT_TRUE(same_digest("BA7816bf", "ba7816BF"));
  EXPECT_FALSE(same_digest("ba7816bf", "ba7816be"));
  EXPECT_FALSE(same_digest("ba7816bf", "ba7816bf0"));
}

// The input has its keys out of order at each level. Unknown keys come last by name, so alpha
// precedes zeta; the object inside zeta is sorted too, while the array keeps its order. Layout 0
// is written back as 0, not raised to 1.
TEST(CalibrationWriter, KeysInStoredOrderOthersSortedAfterThem) {
  const std::string text = fmt::format(
      R"({{"zeta": [1, {{"b": 2, "a": 1}}], "rotation": {{"note": "n", "measured": "m", "degrees": 0.25,
      "writer": {{"os": "o", "host": "h", "user": "u", "tool": "t"}}}}, "alpha": true,
      "scanner": "{}", "schema_version": 0}})",
      test_scanner_id);
  auto parsed = parse_calibration_record(text, test_scanner);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  auto written = serialize_calibration(*parsed);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, fmt::format(R"({{
  "schema_version": 0,
  "scanner": "{}",
  "rotation": {{
    "degrees": 0.25,
    "measured": "m",
    "writer": {{
      "tool": "t",
      "user": "u",
      "host": "h",
      "os": "o"
    }},
    "note": "n"
  }},
  "alpha": true,
  "zeta": [
    1,
    {{
      "a": 1,
      "b": 2
    }}
  ]
}}
)",
                                  test_scanner_id));

  // A record with no parts set shows the defaults: layout 1, and no key at all, not a null, for an
  // absent rotation or flat field.
  Calibration bare;
  bare.scanner = test_scanner_id;
  EXPECT_EQ(*serialize_calibration(bare),
            fmt::format("{{\n  \"schema_version\": 1,\n  \"scanner\": \"{}\"\n}}\n", test_scanner_id));
}

// JSON cannot express NaN or infinity. The temperature is optional, so it is stored as null and
// reads back as absent; a rotation without a finite angle makes the whole record fail to
// serialise.
TEST(CalibrationWriter, NonFiniteRotationIsNeverStoredButTemperatureBecomesNull) {
  auto parsed = parse_calibration_record(record_with_flat_field(good_image, good_sha), test_scanner);
  ASSERT_TRUE(parsed.ok());
  Calibration c = *parsed;
  c.uniformity->backlight_c = std::numeric_limits<float>::quiet_NaN();
  auto written = serialize_calibration(c);
  ASSERT_TRUE(written.ok());
  EXPECT_NE(written->find("\"backlight_c\": null"), std::string::npos) << *written;
  auto back = parse_calibration_record(*written, test_scanner);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(back->uniformity->backlight_c.has_value());

  for (double degrees : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    // The NaN temperature is still in c, and c was written with it a moment ago, so the refusal
    // can come only from the angle.
    c.rotation = Rotation{.degrees = degrees, .measured = "2026-03-01T10:00:00Z"};
    auto refused = serialize_calibration(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("is not a finite number"), std::string::npos) << refused.error().message;
  }
}

}  // namespace
}  // namespace ostrel::pipeline
