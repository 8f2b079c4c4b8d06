// The scanner's calibration record: its keys and their rules, the unknown
// keys kept and written back in key order, the member writers, and the
// file form with its final line feed.
#include "records/calibration.h"

#include "base/version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ostrel {
namespace {

// The same writer as writer_record below, as JSON text that the builders splice in. The two must
// be changed together, since tests read this text and compare the result with the struct.
const std::string writer_json = R"({"tool": "ostrel 2.1.0", "user": "ana", "host": "darkroom", "os": "Linux 6.1 x86_64"})";
const Writer writer_record{"ostrel 2.1.0", "ana", "darkroom", "Linux 6.1 x86_64"};

// A flat-field object with its required keys. `extra` lands just before the closing brace, so it
// must be empty or begin with a comma, as in `, "later": "x"`.
std::string uniformity_json(const std::string& extra = "") {
  return R"({"image": "uniformity-20250101T120000Z.tiff", "sha256": ")" + std::string(64, 'a') +
         R"(", "bytes": 1048576, "captured": "2025-01-01T12:00:00Z", "writer": )" + writer_json +
         R"(, "firmware": "1.4.2", "pulse_us": [100, 120, 140, 900], "frames": 16, "ir_frames": 8)" + extra + "}";
}

// Degrees is 0.125 because a double holds that value exactly, so tests can compare it with
// EXPECT_EQ.
std::string rotation_json(const std::string& extra = "") {
  return R"({"degrees": 0.125, "measured": "2025-01-02T08:30:00Z", "writer": )" + writer_json + extra + "}";
}

// `members` follows the scanner's value directly, so it too is either empty or starts with a
// comma.
std::string calibration_json(const std::string& members) {
  return R"({"schema_version": 1, "scanner": "0000ABCDDEADBEEF00000001")" + members + "}";
}

// The message without " at line L column C".
std::string message_of(const Result<Calibration>& r) {
  // A record that was read gives a fixed text instead of an error, so a case that should have been
  // refused shows up as a plain mismatch of messages.
  if (r.ok()) return "(read)";
  const std::string& m = r.error().message;
  // rfind cuts at the last " at line ", so the same words earlier in a message would stay. A
  // message without a place is kept whole, because substr then gets npos as its length.
  return m.substr(0, m.rfind(" at line "));
}

// The input gives rotation before uniformity, and note and samples before firmware. The expected
// text has them in the writer's fixed order, so the order of the input must not leak into the
// output.
TEST(CalibrationRecord, FullRecordReadsAndWritesInFileOrder) {
  const auto read = read_calibration_record(calibration_json(
      ", \"rotation\": " + rotation_json(R"(, "note": "carried over", "samples": 12, "firmware": "1.4.2")") +
      ", \"uniformity\": " + uniformity_json(R"(, "backlight_c": 21, "ir_note": "no IR LED")")));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const Calibration& c = *read;
  EXPECT_EQ(c.schema_version, 1u);
  EXPECT_EQ(c.scanner, "0000ABCDDEADBEEF00000001");
  // Both parts must be there before the lines below reach through the optionals, hence ASSERT and
  // not EXPECT.
  ASSERT_TRUE(c.uniformity && c.rotation);
  EXPECT_EQ(c.uniformity->bytes, 1048576u);
  EXPECT_EQ(c.uniformity->writer, writer_record);
  EXPECT_EQ(c.uniformity->pulse_us, (LedPulses{100, 120, 140, 900}));
  // The text holds the integer 21, which is accepted for a float member and written back below as
  // 21.0.
  EXPECT_EQ(c.uniformity->backlight_c, 21.0f);
  EXPECT_EQ(c.uniformity->ir_note, "no IR LED");
  EXPECT_EQ(c.rotation->degrees, 0.125);
  EXPECT_EQ(c.rotation->samples, 12u);
  // Keys the record knows must not also land in other_keys, or they would be written a second
  // time.
  EXPECT_TRUE(c.other_keys.empty() && c.uniformity->other_keys.empty() && c.rotation->other_keys.empty());

  // Both parts hold their writer at the same depth, so one text with six spaces before its members
  // and four before its closing brace serves for both.
  const std::string writer_text =
      "{\n      \"tool\": \"ostrel 2.1.0\",\n      \"user\": \"ana\",\n      \"host\": \"darkroom\",\n"
      "      \"os\": \"Linux 6.1 x86_64\"\n    }";
  const std::string want =
      "{\n  \"schema_version\": 1,\n  \"scanner\": \"0000ABCDDEADBEEF00000001\",\n"
      "  \"uniformity\": {\n    \"image\": \"uniformity-20250101T120000Z.tiff\",\n    \"sha256\": \"" +
      std::string(64, 'a') +
      "\",\n    \"bytes\": 1048576,\n    \"captured\": \"2025-01-01T12:00:00Z\",\n    \"writer\": " + writer_text +
      ",\n    \"firmware\": \"1.4.2\",\n    \"pulse_us\": [\n      100,\n      120,\n      140,\n      900\n    ],\n"
      "    \"frames\": 16,\n    \"ir_frames\": 8,\n    \"ir_note\": \"no IR LED\",\n    \"backlight_c\": 21.0\n  },\n"
      "  \"rotation\": {\n    \"degrees\": 0.125,\n    \"measured\": \"2025-01-02T08:30:00Z\",\n    \"writer\": " +
      writer_text + ",\n    \"firmware\": \"1.4.2\",\n    \"samples\": 12,\n    \"note\": \"carried over\"\n  }\n}\n";
  EXPECT_EQ(write_calibration_record(c), want);
  const auto back = read_calibration_record(want);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, c);
}

// Unknown keys are put between and before known ones here, at the top level and in both parts, to
// show that each comes back in the object it came from but behind that object's known keys.
TEST(CalibrationRecord, UnknownKeysComeBackSortedWhereTheyWere) {
  const auto read = read_calibration_record(
      R"({"schema_version": 1, "scanner": "0000ABCDDEADBEEF00000001", "zeta": {"b": [1, 2.50], "a": null},)"
      R"( "alpha": "first", "rotation": )" +
      rotation_json(R"(, "z": 1, "zz": true, "z": 2)") + R"(, "Beta": 3, "uniformity": )" +
      uniformity_json(R"(, "later": "x")") + "}");
  ASSERT_TRUE(read.ok()) << read.error().message;
  // A writer's unknown key is skipped and lost; the record's own are kept.
  const auto with_writer_extra = read_calibration_record(calibration_json(
      R"(, "rotation": {"degrees": 1, "measured": "m", "writer": {"tool": "t", "user": "", "host": "h", "os": "o", "shell": "bash"}})"));
  ASSERT_TRUE(with_writer_extra.ok()) << with_writer_extra.error().message;
  EXPECT_EQ(with_writer_extra->rotation->writer, (Writer{"t", "", "h", "o"}));
  EXPECT_EQ(with_writer_extra->rotation->degrees, 1.0);
  // Skipping the writer's extra key is not an error, but the key is gone once the record is
  // written again.
  EXPECT_EQ(write_calibration_record(*with_writer_extra).find("shell"), std::string::npos);

  const std::string text = write_calibration_record(*read);
  // Top level: byte order puts "Beta" before "alpha" before "zeta", all after "rotation".
  const auto at = [&](const std::string& s) { return text.find(s); };
  // The line feed and two spaces in these searches tie a match to a top-level member, since deeper
  // members are indented further.
  EXPECT_LT(at("\"rotation\": {"), at("\n  \"Beta\": 3"));
  EXPECT_LT(at("\n  \"Beta\": 3"), at("\n  \"alpha\": \"first\""));
  EXPECT_LT(at("\n  \"alpha\": \"first\""), at("\n  \"zeta\": {"));
  // Inside a kept value, keys are sorted too and numbers take the writer's form.
  EXPECT_NE(at("\"zeta\": {\n    \"a\": null,\n    \"b\": [\n      1,\n      2.5\n    ]\n  }\n}\n"), std::string::npos);
  // Inside the parts, after their own last key; a repeated unknown key keeps its later value.
  EXPECT_NE(at("    \"ir_frames\": 8,\n    \"later\": \"x\"\n  }"), std::string::npos);
  EXPECT_NE(at("    \"writer\": {"), std::string::npos);
  // This rotation has no firmware, samples or note, so the brace that closes its writer comes
  // right before the unknown keys. "z" was given as 1 and then 2, and sorts before the longer
  // "zz".
  EXPECT_NE(at("\n    },\n    \"z\": 2,\n    \"zz\": true\n  },"), std::string::npos);

  // Sorting and number forms settle in one pass: reading the written text gives an equal record,
  // and writing that gives the same bytes.
  const auto again = read_calibration_record(text);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, *read);
  EXPECT_EQ(write_calibration_record(*again), text);
}

TEST(CalibrationRecord, MissingAndNullPartsAreLeftOut) {
  // An absent part and a null part must give the same record and the same text, so one loop checks
  // both.
  for (const std::string& members : {std::string(), std::string(R"(, "uniformity": null, "rotation": null)")}) {
    const auto read = read_calibration_record(calibration_json(members));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_FALSE(read->uniformity.has_value());
    EXPECT_FALSE(read->rotation.has_value());
    EXPECT_EQ(write_calibration_record(*read),
              "{\n  \"schema_version\": 1,\n  \"scanner\": \"0000ABCDDEADBEEF00000001\"\n}\n");
  }
  // Optional members of the parts: null gives none and the key is left out.
  const auto read = read_calibration_record(calibration_json(
      ", \"uniformity\": " + uniformity_json(R"(, "backlight_c": null, "ir_note": null)") +
      ", \"rotation\": " + rotation_json(R"(, "firmware": null, "samples": null, "note": null)")));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_FALSE(read->uniformity->backlight_c || read->uniformity->ir_note);
  EXPECT_FALSE(read->rotation->firmware || read->rotation->samples || read->rotation->note);
  const std::string text = write_calibration_record(*read);
  // These searches cover the whole text, which works because no value in the fixtures contains one
  // of the words. "note" also catches "ir_note", and "null" catches a member written as null
  // instead of left out.
  for (const char* key : {"backlight_c", "ir_note", "samples", "note", "null"})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  // The rotation's firmware is optional and was null, so it is gone, while the flat field requires
  // its own.
  EXPECT_NE(text.find("\"firmware\": \"1.4.2\""), std::string::npos);  // the flat field's own
}

TEST(CalibrationRecord, RefusedRecords) {
  struct Case {
    std::string what;
    std::string text;
    std::string message;
  };
  const std::string u = R"(, "uniformity": )";
  // Many texts have more than one defect, which pins down which is reported. A bad value is
  // refused as soon as it is met: with bytes 1.5 the missing captured and writer are not
  // mentioned. Missing keys come up only once the object is complete, and the first in the
  // record's order is named, so schema_version comes before scanner. A repeated known key is
  // refused, unlike a repeated unknown one. A writer may be an array of four, but the record and
  // its parts must be objects.
  const Case cases[] = {
      {"no version, no scanner", R"({"uniformity": null})", "missing field `schema_version`"},
      {"no scanner", R"({"schema_version": 1})", "missing field `scanner`"},
      {"scanner twice", calibration_json(R"(, "scanner": "X")"), "duplicate field `scanner`"},
      {"flat field without image and frames",
       calibration_json(u + R"({"sha256": "", "bytes": 1, "captured": "c", "writer": ["t", "u", "h", "o"],)"
                            R"( "firmware": "f", "pulse_us": [1, 2, 3, 4], "ir_frames": 0})"),
       "missing field `image`"},
      {"samples -1", calibration_json(", \"rotation\": " + rotation_json(R"(, "samples": -1)")),
       "invalid value: integer `-1`, expected u32"},
      {"bytes 1.5", calibration_json(u + R"({"image": "i", "sha256": "s", "bytes": 1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {"pulses three", calibration_json(u + R"({"image": "i", "sha256": "s", "bytes": 1, "captured": "c",)"
                                            R"( "writer": ["t", "u", "h", "o"], "firmware": "f", "pulse_us": [1, 2, 3]})"),
       "invalid length 3, expected an array of length 4"},
      {"pulses five", calibration_json(u + R"({"pulse_us": [1, 2, 3, 4, 5]})"), "trailing characters"},
      {"comma after the fourth pulse", calibration_json(u + R"({"pulse_us": [1, 2, 3, 4,]})"), "trailing comma"},
      {"flat-field firmware null", calibration_json(u + R"({"firmware": null})"),
       "invalid type: null, expected a string"},
      {"writer of three", calibration_json(", \"rotation\": {\"degrees\": 1, \"measured\": \"m\", \"writer\": [\"t\", \"u\", \"h\"]}"),
       "invalid length 3, expected struct Writer with 4 elements"},
      {"writer without os", calibration_json(R"(, "rotation": {"writer": {"tool": "t", "user": "", "host": "h"}})"),
       "missing field `os`"},
      {"record as an array", R"([1, "0000ABCDDEADBEEF00000001"])", "invalid type: sequence, expected struct Calibration"},
      {"flat field as an array", calibration_json(u + "[\"i\"]"), "invalid type: sequence, expected struct Uniformity"},
      {"rotation as a text", calibration_json(R"(, "rotation": "none")"),
       "invalid type: string \"none\", expected struct Rotation"},
      {"degrees as text", calibration_json(R"(, "rotation": {"degrees": "1"})"),
       "invalid type: string \"1\", expected f64"},
      {"second value", calibration_json("") + " {}", "trailing characters"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and `what` tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(message_of(read_calibration_record(c.text)), c.message) << c.what;

  // The place is the line and the column where reading stopped.
  const auto r = read_calibration_record("{\n  \"scanner\": \"X\"\n}");
  ASSERT_FALSE(r.ok());
  // The missing key is noticed at the closing brace, which is the first character of the third
  // line.
  EXPECT_EQ(r.error().message, "missing field `schema_version` at line 3 column 1");
}

// A writer given as an array is read by position: tool, user, host, os. It must equal the one read
// from an object.
TEST(CalibrationRecord, NumbersAndWriterForms) {
  const auto read = read_calibration_record(calibration_json(
      ", \"rotation\": {\"degrees\": 1, \"measured\": \"m\", \"writer\": [\"ostrel 2.1.0\", \"ana\", \"darkroom\", "
      "\"Linux 6.1 x86_64\"]}, \"uniformity\": " +
      uniformity_json(R"(, "backlight_c": 21)")));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->rotation->degrees, 1.0);
  EXPECT_EQ(read->rotation->writer, writer_record);
  EXPECT_EQ(read->uniformity->backlight_c, 21.0f);
  const std::string text = write_calibration_record(*read);
  EXPECT_NE(text.find("\"degrees\": 1.0,"), std::string::npos);
  // The line feed directly after 21.0 shows that backlight_c is the flat field's last key, with no
  // comma behind it.
  EXPECT_NE(text.find("\"backlight_c\": 21.0\n"), std::string::npos);

  // A rotation that is not a finite number is stored as the nearest finite
  // value, so the record stays readable.
  Calibration c{1, "S", std::nullopt, Rotation{std::numeric_limits<double>::infinity(), "m", writer_record}, {}};
  const std::string stored = write_calibration_record(c);
  // JSON has no infinity, so the largest finite double stands in for it.
  EXPECT_NE(stored.find("\"degrees\": 1.7976931348623157e308,"), std::string::npos) << stored;
  EXPECT_TRUE(read_calibration_record(stored).ok());
}

TEST(CalibrationRecord, WrittenByThisProgram) {
  const Writer me = make_writer_record();
  // Only the tool is known in advance. User, host and os depend on the machine, so they are
  // checked by the round trip alone.
  EXPECT_EQ(me.tool, std::string("ostrel ") + build_description);
  Calibration c;
  c.scanner = "0000ABCDDEADBEEF00000001";
  // The initializers go by position: after the writer come firmware, samples, note and the unknown
  // keys, so 40 is the number of samples.
  c.rotation = Rotation{-0.25, "2025-01-02T08:30:00Z", me, std::nullopt, 40u, std::nullopt, {}};
  // The test never sets the version, so this checks the default of a new Calibration.
  EXPECT_EQ(c.schema_version, calibration_schema_version);
  const auto back = read_calibration_record(write_calibration_record(c));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, c);
}

// deserialize_calibration_record reads one value from where the reader stands and leaves what
// follows to finish(), which accepts only white space up to the end.
TEST(CalibrationRecord, ReadAtTheReadersPlace) {
  const std::string padded = "  " + calibration_json("") + " \n";
  records::Reader r(padded);
  Calibration c;
  ASSERT_TRUE(deserialize_calibration_record(r, c)) << r.error_text();
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(c.scanner, "0000ABCDDEADBEEF00000001");

  const std::string two = calibration_json("") + "\n[]";
  records::Reader second(two);
  // The record itself is whole, so reading it succeeds. The "[]" on the second line is found only
  // by finish(), which names the place where it begins.
  ASSERT_TRUE(deserialize_calibration_record(second, c));
  EXPECT_FALSE(second.finish());
  EXPECT_EQ(second.error_text(), "trailing characters at line 2 column 1");
}

// Each of these writers adds a key with its value to an object that is already open, so the caller
// has to begin and end that object.
TEST(CalibrationRecord, MemberWriters) {
  records::JsonWriter w;
  w.begin_object();
  write_pulse_us_member(w, LedPulses{1, 22, 333, 4444});
  write_calibration_writer_member(w, Writer{"t", "", "h", "o"});
  // Floats are written in their own shortest form: 1e-7f widened to a double would come out as
  // 1.0000000116860974e-7. NaN has no nearest finite value, unlike infinity, and becomes 0.0.
  write_infrared_settings_member(w, InfraredSettings{0.5f, 2.0f, 1e-7f, std::nanf("")});
  w.end_object();
  // The bare JsonWriter text ends at the brace. The final line feed belongs to the file form that
  // write_calibration_record gives.
  EXPECT_EQ(w.text(),
            "{\n  \"pulse_us\": [\n    1,\n    22,\n    333,\n    4444\n  ],\n"
            "  \"writer\": {\n    \"tool\": \"t\",\n    \"user\": \"\",\n    \"host\": \"h\",\n    \"os\": \"o\"\n  },\n"
            "  \"settings\": {\n    \"full_shadow\": 0.5,\n    \"base_sigma\": 2.0,\n    \"smooth_sigma\": 1e-7,\n"
            "    \"floor\": 0.0\n  }\n}");
}

}  // namespace
}  // namespace ostrel
