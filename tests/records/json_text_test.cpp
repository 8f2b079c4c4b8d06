// The JSON text rules: float texts, string escapes, the pretty layout and
// the syntax messages with their places.
#include "records/float_text.h"
#include "records/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ostrel::records {
namespace {

// Tests the text layer on which the records stand, from single floats up to whole documents.
// float_text gives the shortest digits for a width, JsonWriter lays out the file form, read_json
// fills a typed value and parse_json a generic one. Round trips join these and must give back the
// same bits. Error cases compare the whole message with line and column, so the byte at which the
// reader stops is part of the contract.
TEST(FloatText, ShortestDigitsInTheStoredForm) {
  struct Case {
    double value;
    // Picks the float or the double overload, since one value can need different digits in each
    // width.
    bool single;
    const char* text;
  };
  // For f64, plain digits are used at 0.00001 and at 1e15, while 0.000001 and 1e16 get an
  // exponent. Whole numbers in plain form end in `.0`; those with an exponent do not.
  const Case cases[] = {
      {1.0, true, "1.0"},
      {255.0, true, "255.0"},
      {-0.0, true, "-0.0"},
      {0.0, false, "0.0"},
      {0.1, true, "0.1"},
      {0.1, false, "0.1"},
      {1e20, true, "1e20"},
      {1e20, false, "1e20"},
      {1.5e-7, true, "1.5e-7"},
      {1.5e-7, false, "1.5e-7"},
      {1e16, false, "1e16"},
      {1e15, false, "1000000000000000.0"},
      {1.2345e15, false, "1234500000000000.0"},
      {0.00001, false, "0.00001"},
      {0.00001, true, "0.00001"},
      {0.000001, false, "1e-6"},
      {-2.5e16, false, "-2.5e16"},
      {123.456, true, "123.456"},
      {0.041015625, true, "0.041015625"},
      {3.4028234663852886e38, true, "3.4028235e38"},
      {1.401298464324817e-45, true, "1e-45"},
      {5e-324, false, "5e-324"},
      {1.7976931348623157e308, false, "1.7976931348623157e308"},
      {16777216.0, true, "16777216.0"},
      {1234567.0, true, "1234567.0"},
      {0.3, false, "0.3"},
      {2.0 / 3.0, false, "0.6666666666666666"},
  };
  for (const auto& c : cases) {
    // The cast comes before the call, so the digits are the shortest for the narrowed value: the
    // largest f32 gives 3.4028235e38, not the 17 digits in the table.
    const std::string text = c.single ? float_text(static_cast<float>(c.value)) : float_text(c.value);
    EXPECT_EQ(text, c.text) << c.value << (c.single ? " as f32" : " as f64");
  }
}

// These names are not JSON. They suit messages only, and write_json has to put something else in
// their place.
TEST(FloatText, NonFiniteNamesForMessages) {
  EXPECT_EQ(float_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
}

// Bits must be an unsigned type as large as F, or bit_cast does not compile. Comparing bits tells
// -0.0 from 0.0, which == treats as equal.
template <class F, class Bits>
void expect_round_trip(Bits bits) {
  const F x = std::bit_cast<F>(bits);
  // Random patterns include NaN and infinities, which are not written as themselves and so cannot
  // come back.
  if (!std::isfinite(x)) return;
  const std::string text = write_json(x);
  const auto back = read_json<F>(text);
  // A failed ASSERT leaves only this helper; the loop that called it goes on with the next value.
  ASSERT_TRUE(back.ok()) << text << ": " << back.error().message;
  EXPECT_EQ(std::bit_cast<Bits>(*back), bits) << text;
  // The same through a parsed value.
  const auto value = parse_json(text);
  ASSERT_TRUE(value.ok());
  const auto via_value = from_value<F>(*value);
  ASSERT_TRUE(via_value.ok()) << text;
  EXPECT_EQ(std::bit_cast<Bits>(*via_value), bits) << text;
}

TEST(FloatText, RandomValuesReadBackBitForBit) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, unlike random numbers from a range, spread over the exponents and so reach very
    // small and very large values. The cast keeps the low 32 bits.
    expect_round_trip<float>(static_cast<uint32_t>(rng()));
    expect_round_trip<double>(static_cast<uint64_t>(rng()));
  }
  // Edges that random bits would hardly hit: both zeros, the smallest subnormals, the limits, and
  // values near the change between plain digits and exponent.
  for (const float f : {0.0f, -0.0f, 1e-45f, -1e-45f, std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::min(), 1e-5f, 9.999999e15f, 1e16f})
    expect_round_trip<float>(std::bit_cast<uint32_t>(f));
}

TEST(FloatText, NumbersReadAsTheFieldsWidth) {
  struct Case {
    const char* text;
    double f64;
    float f32;
  };
  // 16777217 is 2^24 + 1, which f32 cannot hold, so it rounds to 16777216 while f64 keeps it.
  // -1e-50 is too small for f32 and becomes zero, but its sign must stay.
  const Case cases[] = {
      {"5", 5.0, 5.0f},
      {"-5", -5.0, -5.0f},
      {"1e400", 0, 0},  // refused below
      {"1e-400", 0.0, 0.0f},
      {"-1e-50", -1e-50, -0.0f},
      {"0.1", 0.1, 0.1f},
      {"16777217", 16777217.0, 16777216.0f},
      {"99999999999999999999", 1e20, 1e20f},
  };
  for (const auto& c : cases) {
    const auto d = read_json<double>(c.text);
    const auto f = read_json<float>(c.text);
    if (std::string(c.text) == "1e400") {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().message, "number out of range at line 1 column 5");
      // Skips the comparisons below, so the zeros in the table for this text are never used.
      continue;
    }
    ASSERT_TRUE(d.ok()) << c.text;
    ASSERT_TRUE(f.ok()) << c.text;
    EXPECT_EQ(std::bit_cast<uint64_t>(*d), std::bit_cast<uint64_t>(c.f64)) << c.text;
    EXPECT_EQ(std::bit_cast<uint32_t>(*f), std::bit_cast<uint32_t>(c.f32)) << c.text;
  }
  // A value past the range of f32 is refused rather than stored as infinity.
  const auto big = read_json<float>("1e39");
  ASSERT_FALSE(big.ok());
  // 1e39 fits f64 but lies above the f32 limit of about 3.4e38, so the width of the target
  // decides.
  EXPECT_EQ(big.error().message, "number out of range at line 1 column 4");
}

TEST(JsonWriter, PrettyLayoutTwoSpacesNoFinalNewline) {
  JsonWriter w;
  // Calls follow the order of the document: in an object each value needs its key first, in an
  // array there is none, and the container begun last is ended first.
  w.begin_object();
  w.key("name");
  w.string("Portra");
  w.key("pair");
  w.begin_array();
  // The argument type decides the form: a float 1 is written as 1.0, a uint32_t 2 as 2.
  w.number(1.0f);
  w.number(uint32_t{2});
  w.end_array();
  w.key("empty_list");
  // An empty container closes on the same line, so a line break may only come with a first
  // element.
  w.begin_array();
  w.end_array();
  w.key("empty_object");
  w.begin_object();
  w.end_object();
  w.key("nested");
  w.begin_object();
  w.key("x");
  w.number(int32_t{-3});
  w.key("none");
  w.null();
  w.key("yes");
  w.boolean(true);
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"Portra\",\n"
            "  \"pair\": [\n"
            "    1.0,\n"
            "    2\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": {\n"
            "    \"x\": -3,\n"
            "    \"none\": null,\n"
            "    \"yes\": true\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The text with a NUL is given its length, since a bare literal would end at the first zero
  // byte. "a\xff" "b" is split because the hex escape would otherwise take in the b.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a/b", "\"a/b\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"Ilford HP5 – 400 °C ✓ 😀", "\"Ilford HP5 – 400 °C ✓ 😀\""},
      // Bytes that are not UTF-8 become U+FFFD rather than a broken file.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(c.in), c.out);
    // Every written text reads back (the broken one as repaired).
    const auto back = read_json<std::string>(c.out);
    // Only success is checked, because the repaired text no longer equals c.in.
    ASSERT_TRUE(back.ok()) << back.error().message;
  }
  EXPECT_EQ(*read_json<std::string>(write_json(std::string("\b\t\n\f\r\"\\/\x01"))),
            std::string("\b\t\n\f\r\"\\/\x01"));
}

TEST(JsonWriter, NonFiniteFloatsAreStoredAsTheNearestFiniteValue) {
  // null would make a required field unreadable, and the whole file with it.
  EXPECT_EQ(write_json(std::numeric_limits<float>::quiet_NaN()), "0.0");
  // An infinity becomes the largest finite value of its width with the sign kept, whereas NaN
  // becomes 0.0.
  EXPECT_EQ(write_json(-std::numeric_limits<double>::infinity()), "-1.7976931348623157e308");
  // An optional may go out as null, because null reads back as none there.
  EXPECT_EQ(write_json(std::optional<float>(std::numeric_limits<float>::infinity())), "null");
}

TEST(JsonReader, StringsDecodeEscapes) {
  struct Case {
    const char* text;
    std::string value;
  };
  // A surrogate pair makes one code point: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600. The texts are raw literals, so the reader and not the compiler decodes the escapes.
  const Case cases[] = {
      {R"("\u00e9\u20AC")", "é€"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("a\/b")", "a/b"},
      {R"("tab\there")", "tab\there"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"déjà vu\"", "déjà vu"},
  };
  for (const auto& c : cases) {
    const auto s = read_json<std::string>(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().message;
    EXPECT_EQ(*s, c.value) << c.text;
  }
}

TEST(JsonReader, SyntaxErrorsNameThePlace) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[}", "expected value at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"{\n  \"a\": [\n    1,\n    x\n  ]\n}", "expected value at line 4 column 5"},
  };
  for (const auto& c : cases) {
    const auto v = parse_json(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message, c.error) << "input: " << c.text;
  }
}

TEST(JsonReader, OnlyFourWhiteSpaceBytes) {
  EXPECT_TRUE(parse_json(" \t\r\n[ 1 ,\t2 ]\r\n ").ok());
  // The vertical tab counts as space for isspace but not in JSON; column 4 is that byte.
  const auto v = parse_json("[1,\v2]");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "expected value at line 1 column 4");
}

// With no inner text the n-th level opens at column n, which gives the places expected below.
std::string nested_arrays(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
  EXPECT_TRUE(parse_json(nested_arrays(127)).ok());
  const auto v = parse_json(nested_arrays(128));
  ASSERT_FALSE(v.ok());
  // The limit strikes as soon as the 128th bracket is read, before anything inside it.
  EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails the same way, without running out of stack.
  const auto deep = parse_json(std::string(1'000'000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
  const auto deep_objects = parse_json(objects);
  ASSERT_FALSE(deep_objects.ok());
  // Each `{"a":` takes 5 bytes, so 127 levels fill 635 and the 128th brace stands at column 636.
  EXPECT_EQ(deep_objects.error().message, "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, GenericValuesKeepNumberKindsAndLaterKeys) {
  const auto v = parse_json(R"({"b": [1, -2, 2.5, -0, 18446744073709551616], "a": {"k": 1, "k": 2}, "n": null})");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*v)["b"][1].is_number_integer());
  // The sign decides the kind: 1 is kept as unsigned, -2 as a signed integer.
  EXPECT_EQ((*v)["b"][1].get<int64_t>(), -2);
  EXPECT_TRUE((*v)["b"][2].is_number_float());
  // An integer has no negative zero, so -0 must become a float to keep its sign.
  EXPECT_TRUE((*v)["b"][3].is_number_float());
  EXPECT_TRUE(std::signbit((*v)["b"][3].get<double>()));
  // This is 2^64, one more than u64 can hold, so it is kept as a float and not refused.
  EXPECT_TRUE((*v)["b"][4].is_number_float());
  // In a generic value the later of two equal keys wins, whereas records refuse a repeated field.
  EXPECT_EQ((*v)["a"]["k"], 2);
  // Written back in key order, in the file form.
  EXPECT_EQ(write_json(*v),
            "{\n  \"a\": {\n    \"k\": 2\n  },\n  \"b\": [\n    1,\n    -2,\n    2.5,\n    -0.0,\n"
            "    1.8446744073709552e19\n  ],\n  \"n\": null\n}");
}

}  // namespace
}  // namespace ostrel::records
