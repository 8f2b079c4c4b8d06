// The declarative records: object and array forms, required, defaulted and
// optional fields, leaving keys out, unknown and duplicate keys, aliases,
// lenient fields, kept unknown members, custom kinds, and the same field
// lists read from parsed values.
#include "records/record.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::records::test {

// Exercises records whose fields are declared in a list that the writer, the text reader and the
// parsed-value reader share. Each sample type has a describe function giving its keys, defaults
// and options, and the tests pass such a type through text or a parsed value and compare the
// outcome or the exact message. Early tests cover writing, defaults, array forms and errors with
// their place. Later ones repeat the rules on parsed values, then cover kept unknown members,
// lenient fields and a custom kind.
struct Pair {
  uint32_t a = 0;
  uint32_t b = 0;
  bool operator==(const Pair&) const = default;
};

// A missing "b" gives 9, not the 0 of the member's initializer, so a test can tell which of the
// two was used. The list is built once, on the first call.
inline const auto& describe(RecordTag<Pair>) {
  static const auto desc = record<Pair>("Pair", required("a", &Pair::a), defaulted("b", &Pair::b, 9u));
  return desc;
}

enum class Shade : uint8_t { light, dark, very_dark };
// The names stand in the order of the enumerators, so a new shade needs its name at the same
// position. The stored form may differ from the C++ name, as "very-dark" does from very_dark.
constexpr std::array<std::string_view, 3> stored_names(EnumTag<Shade>) { return {"light", "dark", "very-dark"}; }

struct Sample {
  std::string name;
  uint32_t count = 0;
  std::optional<float> level;
  std::vector<float> values;
  std::array<uint32_t, 4> pulses{};
  Pair pair;
  bool flag = false;
  std::optional<std::string> note;
  std::map<std::string, uint64_t> sent;
  Shade shade = Shade::light;
  std::string speed;
  bool operator==(const Sample&) const = default;
};

// The order here sets both the order of keys in the text and the positions in the array form, so
// moving a line changes what stored arrays mean. An empty level leaves its key out, while an empty
// note is written as null. The defaults of count, pair and shade differ from the struct's
// initializers, which shows when a default came from this list.
inline const auto& describe(RecordTag<Sample>) {
  static const auto desc = record<Sample>(
      "Sample",
      required("name", &Sample::name),
      defaulted("count", &Sample::count, 7u),
      optional("level", &Sample::level).omit_if_none(),
      defaulted("values", &Sample::values),
      defaulted("pulses", &Sample::pulses),
      defaulted("pair", &Sample::pair, Pair{1, 2}),
      defaulted("flag", &Sample::flag, false).omit_if_default().alias("old_flag"),
      optional("note", &Sample::note),
      defaulted("sent", &Sample::sent).omit_if([](const std::map<std::string, uint64_t>& m) { return m.empty(); }),
      defaulted("shade", &Sample::shade, Shade::dark),
      defaulted("speed", &Sample::speed).as<TextOrInteger>());
  return desc;
}

TEST(Record, WritesKeysInFieldOrderAndLeavesOutWhatItShould) {
  Sample s;
  s.name = "roll";
  s.count = 3;
  s.values = {1.0f, 2.5f};
  s.pulses = {10, 20, 30, 40};
  s.pair = {5, 6};
  s.shade = Shade::very_dark;
  s.speed = "400";
  // Three keys are missing: level is none, flag has its default and sent is empty. The empty note
  // still appears as null.
  EXPECT_EQ(write_json(s),
            "{\n"
            "  \"name\": \"roll\",\n"
            "  \"count\": 3,\n"
            "  \"values\": [\n"
            "    1.0,\n"
            "    2.5\n"
            "  ],\n"
            "  \"pulses\": [\n"
            "    10,\n"
            "    20,\n"
            "    30,\n"
            "    40\n"
            "  ],\n"
            "  \"pair\": {\n"
            "    \"a\": 5,\n"
            "    \"b\": 6\n"
            "  },\n"
            "  \"note\": null,\n"
            "  \"shade\": \"very-dark\",\n"
            "  \"speed\": \"400\"\n"
            "}");
  s.level = 0.5f;
  s.flag = true;
  s.note = "n";
  // Given as b then a, but written as a then b, since std::map keeps its keys sorted.
  s.sent = {{"b.log", 2}, {"a.log", 1}};
  s.values.clear();
  const std::string text = write_json(s);
  EXPECT_NE(text.find("  \"level\": 0.5,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"values\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("  \"flag\": true,\n  \"note\": \"n\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"sent\": {\n    \"a.log\": 1,\n    \"b.log\": 2\n  }"), std::string::npos);
}

TEST(Record, WrittenAndReadBackIsTheSameRecord) {
  Sample s;
  s.name = "Ünïcode \"quoted\"\n";
  s.count = 4294967295u;
  // Negative zero compares equal to zero, so the comparison of whole records cannot see a lost
  // sign; the signbit check further down does.
  s.level = -0.0f;
  s.values = {0.1f, 1e20f, 1.5e-7f, -3.0f};
  s.pulses = {0, 1, 4294967295u, 7};
  s.pair = {0, 0};
  s.flag = true;
  s.note = "";
  // The largest uint64_t, which a detour through double would round.
  s.sent = {{"x", 18446744073709551615ull}};
  s.shade = Shade::light;
  s.speed = "-12";
  const auto back = read_json<Sample>(write_json(s));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  EXPECT_TRUE(std::signbit(*back->level));
  // Writing the result again must give the same text, so saving a loaded record without changes
  // does not alter it.
  EXPECT_EQ(write_json(*back), write_json(s));
}

TEST(Record, MissingKeysTakeDefaultsOrNone) {
  // Just the name is given, as it is the one required field of Sample.
  const auto s = read_json<Sample>(R"({"name": "x"})");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->count, 7u);
  EXPECT_FALSE(s->level.has_value());
  EXPECT_TRUE(s->values.empty());
  EXPECT_EQ(s->pair, (Pair{1, 2}));
  EXPECT_FALSE(s->note.has_value());
  EXPECT_EQ(s->shade, Shade::dark);
}

TEST(Record, KeysInAnyOrderUnknownKeysSkipped) {
  const std::string forward = R"({"name": "x", "count": 2, "level": 1.5, "pair": {"a": 3}, "note": "n"})";
  // The second text holds the same values in the opposite order, with unknown keys in between, and
  // gives the pair as [3] instead of an object. Both forms leave b to its default of 9.
  const std::string reversed =
      R"({"extra": {"deep": [1, {"x": [null, true, "s"]}], "e": -1.5e3}, "note": "n", "pair": [3], )"
      R"("level": 1.5, "unknown": [], "count": 2, "name": "x", "another": "\u00e9"})";
  const auto a = read_json<Sample>(forward);
  const auto b = read_json<Sample>(reversed);
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(b->pair, (Pair{3, 9}));
  // The same unknown key twice is skipped both times.
  EXPECT_TRUE(read_json<Sample>(R"({"name": "x", "zz": 1, "zz": 2})").ok());
}

TEST(Record, NullGivesNoneForOptionalFieldsOnly) {
  // Accepts null for the two optional fields. That a required string refuses it is checked among
  // the error messages below.
  const auto s = read_json<Sample>(R"({"name": "x", "level": null, "note": null})");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_FALSE(s->level.has_value());
  EXPECT_FALSE(s->note.has_value());
}

TEST(Record, ArrayFormFillsFieldsInOrder) {
  // The null holds the place of level, without which the list of values would land in the wrong
  // field. The fields after the fourth take their defaults.
  const auto s = read_json<Sample>(R"(["x", 3, null, [1, 2]])");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->name, "x");
  EXPECT_EQ(s->count, 3u);
  EXPECT_EQ(s->values, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(s->pair, (Pair{1, 2}));
  EXPECT_EQ(s->shade, Shade::dark);
  const auto p = read_json<Pair>("[4, 5]");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (Pair{4, 5}));
}

TEST(Record, AliasFillsTheSameField) {
  const auto s = read_json<Sample>(R"({"name": "x", "old_flag": true})");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_TRUE(s->flag);
  // The flag is true and so is written, but under its own name: the alias serves reading alone.
  EXPECT_EQ(write_json(*s).find("old_flag"), std::string::npos);
  const auto twice = read_json<Sample>(R"({"name": "x", "flag": true, "old_flag": false})");
  ASSERT_FALSE(twice.ok());
  // A key and its alias count as the same field, and the message uses the main name even though
  // the old one was found. Column 38 is the closing quote of the second key.
  EXPECT_EQ(twice.error().message, "duplicate field `flag` at line 1 column 38");
}

TEST(Record, TextOrIntegerKind) {
  struct Case {
    const char* speed;
    const char* text;
  };
  // An integer is kept as its decimal text, so 400 and "400" give the same speed.
  const Case good[] = {{"400", "400"}, {"\"ISO 400\"", "ISO 400"}, {"-3", "-3"}, {"0", "0"}};
  for (const auto& c : good) {
    const auto s = read_json<Sample>(std::string(R"({"name": "x", "speed": )") + c.speed + "}");
    ASSERT_TRUE(s.ok()) << c.speed;
    EXPECT_EQ(s->speed, c.text);
  }
  // The value starts in column 24. A wrong number or null is read first and reported at its last
  // character, columns 26 and 27, while a list is refused before its bracket, at column 23.
  const Case bad[] = {
      {"1.5", "invalid type: floating point `1.5`, expected a string or integer at line 1 column 26"},
      {"null", "invalid type: null, expected a string or integer at line 1 column 27"},
      {"[4]", "invalid type: sequence, expected a string or integer at line 1 column 23"},
  };
  for (const auto& c : bad) {
    const auto s = read_json<Sample>(std::string(R"({"name": "x", "speed": )") + c.speed + "}");
    ASSERT_FALSE(s.ok()) << c.speed;
    EXPECT_EQ(s.error().message, c.text);
  }
}

// Each message of the record layer, with its place.
TEST(Record, ErrorMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is part of what is checked. A missing field is reported at the closing brace, when
  // no more members can come, and a repeated key at its closing quote. An array that is too short
  // fails at its closing bracket, but one that is too long fails at the first surplus element.
  // Minus zero counts as floating point, so an integer field refuses it as a wrong type, while -1
  // is refused as a wrong value.
  const Case cases[] = {
      {R"({"count": 1})", "missing field `name` at line 1 column 12"},
      {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"name": "x", "count": 5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 26"},
      {R"({"name": "x", "count": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"name": "x", "count": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"name": "x", "count": -0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 25"},
      {R"({"name": "x", "count": "7"})", "invalid type: string \"7\", expected u32 at line 1 column 26"},
      {R"({"name": "x", "count": true})", "invalid type: boolean `true`, expected u32 at line 1 column 27"},
      {R"({"name": "x", "flag": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {R"({"name": "x", "values": {}})", "invalid type: map, expected a sequence at line 1 column 24"},
      {R"({"name": "x", "values": [1, "a"]})", "invalid type: string \"a\", expected f32 at line 1 column 31"},
      {R"({"name": "x", "pulses": [1, 2, 3]})", "invalid length 3, expected an array of length 4 at line 1 column 33"},
      {R"({"name": "x", "pulses": [1, 2, 3, 4, 5]})", "trailing characters at line 1 column 38"},
      {R"({"name": "x", "pulses": [1, 2, 3, 4,]})", "trailing comma at line 1 column 37"},
      {R"({"name": "x", "pair": 5})", "invalid type: integer `5`, expected struct Pair at line 1 column 23"},
      {R"({"name": "x", "pair": []})", "invalid length 0, expected struct Pair with 2 elements at line 1 column 24"},
      {R"({"name": "x", "pair": [1, 2, 3]})", "trailing characters at line 1 column 30"},
      {R"({"name": "x", "pair": [1, 2,]})", "trailing comma at line 1 column 29"},
      {R"({"name": "x", "pair": {"b": 1}})", "missing field `a` at line 1 column 30"},
      {R"({"name": "x", "sent": []})", "invalid type: sequence, expected a map at line 1 column 22"},
      {R"({"name": "x", "shade": "Dark"})",
       "unknown variant `Dark`, expected one of `light`, `dark`, `very-dark` at line 1 column 29"},
      {R"({"name": "x", "shade": 1})", "expected value at line 1 column 24"},
      {R"("roll")", "invalid type: string \"roll\", expected struct Sample at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct Sample with 11 elements at line 1 column 2"},
      {R"({"name": "x"} {})", "trailing characters at line 1 column 15"},
      {R"({"name": "x", "extra": [1, 2,]})", "trailing comma at line 1 column 30"},
      {R"({"name": "x", "extra": {"a" 1}})", "expected `:` at line 1 column 29"},
  };
  for (const auto& c : cases) {
    const auto s = read_json<Sample>(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().message, c.error) << "input: " << c.text;
  }
}

TEST(Record, SkippedValuesNestAtAnyDepthWithoutRecursion) {
  // The limit holds for what is read; an unknown member is only skipped, at
  // any depth and without recursion, and must still be well-formed.
  const auto nested = [](size_t depth, std::string_view inner = "") {
    // The inner text sits in the middle of the brackets, so an inner object holding a list adds
    // two more levels to the given depth.
    return std::string(R"({"name": "x", "deep": )") + std::string(depth, '[') + std::string(inner) +
           std::string(depth, ']') + "}";
  };
  for (size_t depth : {126u, 127u, 128u, 100'000u}) {
    const auto ok = read_json<Sample>(nested(depth, R"({"a": [true, null, "s", -1.5e3]})"));
    EXPECT_TRUE(ok.ok()) << depth << ": " << ok.error().message;
  }
  const auto open = read_json<Sample>(std::string(R"({"name": "x", "deep": )") + std::string(500'000, '['));
  ASSERT_FALSE(open.ok());
  // The text before the brackets is 22 characters long, so 500,000 brackets end at column 500022.
  EXPECT_EQ(open.error().message, "EOF while parsing a list at line 1 column 500022");
  const auto broken = read_json<Sample>(nested(300, "[1,]"));
  ASSERT_FALSE(broken.ok());
  // After 22 characters and 300 brackets, "[1,]" takes columns 323 to 326, and the error falls on
  // its closing bracket.
  EXPECT_EQ(broken.error().message, "trailing comma at line 1 column 326");
}

TEST(Record, MembersOfAnObjectTheCallerOpened) {
  const std::string text = R"(  {"b": 4, "x": [1, {}], "a": 1}  )";
  Reader r(text);
  // The text starts with two spaces, so peek skips blanks and shows the next character without
  // taking it; begin_object still finds the brace.
  ASSERT_EQ(r.peek(), '{');
  ASSERT_TRUE(r.begin_object());
  Pair p;
  // Reads the members but leaves the closing brace, which is why the caller has to call end_object
  // next.
  ASSERT_TRUE(read_members(r, p)) << r.error_text();
  ASSERT_TRUE(r.end_object());
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(p, (Pair{1, 4}));

  const std::string missing = R"({"b": 4})";
  Reader m(missing);
  ASSERT_TRUE(m.begin_object());
  EXPECT_FALSE(read_members(m, p));
  // Column 7 is the 4, the last character taken. The brace in column 8 is still unread, unlike in
  // a whole record, where the same error is placed on the brace.
  EXPECT_EQ(m.error_text(), "missing field `a` at line 1 column 7");
}

TEST(Record, OptionalFloatThatIsNotFiniteIsWrittenAsNullAndReadsAsNone) {
  Sample s;
  s.name = "x";
  // The optional holds a value, so the rule that leaves out an empty level does not apply. The key
  // is written with null, which then reads as none.
  s.level = std::numeric_limits<float>::infinity();
  const std::string text = write_json(s);
  EXPECT_NE(text.find("\"level\": null"), std::string::npos);
  const auto back = read_json<Sample>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->level.has_value());
}

// ---- reading from a parsed value ----

TEST(RecordFromValue, SameFieldsSameDefaults) {
  // Uses the less common forms on purpose of coverage: a pair as a list, speed as a number and a
  // shade as a map whose single key is the name and whose value is null.
  const auto v = parse_json(R"({"note": "n", "name": "x", "pair": [3], "speed": 400, "shade": {"very-dark": null}})");
  ASSERT_TRUE(v.ok());
  const auto s = from_value<Sample>(*v);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The same value is also read as text, so the two readers are held to one result, defaults
  // included.
  const auto t = read_json<Sample>(v->dump());
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(*s, *t);
  EXPECT_EQ(s->pair, (Pair{3, 9}));
  EXPECT_EQ(s->speed, "400");
  EXPECT_EQ(s->shade, Shade::very_dark);
}

TEST(RecordFromValue, MessagesWithoutPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A parsed value has no columns, so these messages end without a place. A list that is too long
  // is reported by its length here, because the size is known at once, where the text reader
  // speaks of trailing characters. A shade given as a map must have one key with null as its
  // value.
  const Case cases[] = {
      {R"({"count": 1})", "missing field `name`"},
      {R"({"name": "x", "count": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"name": "x", "count": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name": "x", "pulses": [1, 2]})", "invalid length 2, expected an array of length 4"},
      {R"({"name": "x", "pulses": [1, 2, 3, 4, 5]})", "invalid length 5, expected fewer elements in array"},
      {R"({"name": "x", "pair": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"name": "x", "pair": []})", "invalid length 0, expected struct Pair with 2 elements"},
      {R"({"name": "x", "flag": true, "old_flag": true})", "duplicate field `flag`"},
      {R"({"name": "x", "shade": "Dark"})", "unknown variant `Dark`, expected one of `light`, `dark`, `very-dark`"},
      {R"({"name": "x", "shade": {"dark": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name": "x", "shade": {}})", "invalid value: map, expected map with a single key"},
      {R"({"name": "x", "shade": 2})", "invalid type: integer `2`, expected string or map"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    const auto v = parse_json(c.text);
    // Each text must be valid JSON, or the case would stop here and not reach the record rules.
    ASSERT_TRUE(v.ok()) << c.text;
    const auto s = from_value<Sample>(*v);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().message, c.error) << "input: " << c.text;
  }
}

// ---- kept unknown members, lenient fields, a custom kind ----

// A count stored as text in old files: "12" or 12.
struct CountText {
  // A bare number goes straight to the integer reader, since peek has not taken anything. Text is
  // unquoted first and its content parsed as a number of its own, so "12" gives 12 and "twelve"
  // fails. The inner error is replaced by one raised on the outer reader, which knows the place in
  // the file. The output is set just on success.
  static bool read(Reader& r, uint32_t& out) {
    if (r.peek() != '"') return r.read_integer(out);
    std::string s;
    if (!r.read_string(s)) return false;
    const auto v = read_json<uint32_t>(s);
    if (!v.ok()) return r.fail(invalid_value_text("string " + quoted_for_message(s), "a count"));
    out = *v;
    return true;
  }
  // Writes the text form whichever form was read, so a stored 13 comes back as "13".
  static void write(JsonWriter& w, uint32_t v) { w.string(std::to_string(v)); }
};

struct Keeper {
  std::string id;
  std::optional<Pair> pair;
  uint32_t frames = 0;
  OtherKeys other_keys;
};

// A pair that does not read becomes none and its key is then left out on writing. Unknown members
// are gathered in other_keys instead of being skipped.
inline const auto& describe(RecordTag<Keeper>) {
  static const auto desc = record<Keeper>("Keeper",
                                          required("id", &Keeper::id),
                                          optional("pair", &Keeper::pair).lenient().omit_if_none(),
                                          defaulted("frames", &Keeper::frames).as<CountText>())
                               .keep_unknown(&Keeper::other_keys);
  return desc;
}

TEST(RecordOptions, UnknownMembersKeptAndWrittenBackInKeyOrder) {
  const auto k = read_json<Keeper>(R"({"zeta": [1, {"b": 2, "a": 1.50}], "id": "k", "alpha": null, "zeta": 3})");
  ASSERT_TRUE(k.ok()) << k.error().message;
  // Three unknown members were given, but zeta came twice and its later value, 3, replaced the
  // first. What remains is written after the known fields, sorted by key.
  EXPECT_EQ(k->other_keys.size(), 2u);
  EXPECT_EQ(write_json(*k),
            "{\n"
            "  \"id\": \"k\",\n"
            "  \"frames\": \"0\",\n"
            "  \"alpha\": null,\n"
            "  \"zeta\": 3\n"
            "}");
  const auto again = read_json<Keeper>(R"({"id": "k", "x": {"b": 2, "a": 1.50}})");
  ASSERT_TRUE(again.ok());
  // The member is kept as a value and not as its original text: inner keys are sorted and 1.50
  // becomes 1.5.
  EXPECT_EQ(write_json(*again), "{\n  \"id\": \"k\",\n  \"frames\": \"0\",\n  \"x\": {\n    \"a\": 1.5,\n    \"b\": 2\n  }\n}");
  // Such a record has no array form.
  const auto arr = read_json<Keeper>(R"(["k"])");
  ASSERT_FALSE(arr.ok());
  // Positions in an array carry no names, so unknown members could not be told apart there. The
  // bracket is refused before it is taken, which gives column 0.
  EXPECT_EQ(arr.error().message, "invalid type: sequence, expected struct Keeper at line 1 column 0");
}

TEST(RecordOptions, LenientFieldGivesNoneForValuesThatDoNotRead) {
  // The values fail for different reasons: null, a wrong type, a missing a, a number out of range,
  // too many elements, and text. None of them may cost the rest of the record.
  for (const char* pair : {"null", "5", "{}", "{\"a\": -1}", "[1, 2, 3]", "\"x\""}) {
    const auto k = read_json<Keeper>(std::string(R"({"id": "k", "pair": )") + pair + "}");
    ASSERT_TRUE(k.ok()) << pair << ": " << k.error().message;
    EXPECT_FALSE(k->pair.has_value()) << pair;
  }
  const auto good = read_json<Keeper>(R"({"id": "k", "pair": {"a": 1}})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->pair, (Pair{1, 9}));
  // Malformed JSON still fails, with its place.
  const auto broken = read_json<Keeper>(R"({"id": "k", "pair": {"a": 1,}})");
  ASSERT_FALSE(broken.ok());
  // Leniency covers values of the wrong shape, not broken syntax. With the trailing comma the
  // reader could not tell where the member ends.
  EXPECT_EQ(broken.error().message, "trailing comma at line 1 column 29");
}

TEST(RecordOptions, CustomKindReadsAndWritesItsOwnForm) {
  const auto k = read_json<Keeper>(R"({"id": "k", "frames": "12"})");
  ASSERT_TRUE(k.ok()) << k.error().message;
  EXPECT_EQ(k->frames, 12u);
  EXPECT_EQ(read_json<Keeper>(R"({"id": "k", "frames": 13})")->frames, 13u);
  const auto bad = read_json<Keeper>(R"({"id": "k", "frames": "twelve"})");
  ASSERT_FALSE(bad.ok());
  // The column is that of the closing quote in the outer text, not a position inside "twelve".
  EXPECT_EQ(bad.error().message, "invalid value: string \"twelve\", expected a count at line 1 column 30");
}

}  // namespace ostrel::records::test

namespace ostrel::records::test {
namespace {

TEST(Record, FromAValueAMemberErrorComesBeforeAMissingField) {
  // The same rule as from text: members are read first, missing fields are
  // settled at the end.
  const auto bad_b = from_value<Pair>(Value::parse(R"({"b": "x"})"));
  ASSERT_FALSE(bad_b.ok());
  // The value has two faults, a bad b and no a, and the one met while reading members is reported.
  EXPECT_EQ(bad_b.error().message, "invalid type: string \"x\", expected u32");
  const auto text = read_json<Pair>(R"({"b": "x"})");
  EXPECT_EQ(text.error().message, "invalid type: string \"x\", expected u32 at line 1 column 9");
  const auto only_b = from_value<Pair>(Value::parse(R"({"b": 1, "z": [1]})"));
  // Here b reads and the unknown z is skipped, so the missing a is what remains to report.
  EXPECT_EQ(only_b.error().message, "missing field `a`");
}

}  // namespace
}  // namespace ostrel::records::test
