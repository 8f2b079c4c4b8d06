// The stored enumerations: the strict process reader, the lenient readers
// of the roll's and the frame's method, and edit operations.
#include "records/edit_op.h"
#include "records/stored_enums.h"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {
namespace {

using records::Reader;
using records::JsonWriter;

// These tests pin how the film process, the colour method and the edit operations pass between
// JSON text and typed values. The process reader is strict, so its tests fix the exact error text
// with line and column. The two method readers forgive more, each in its own way, and their tests
// fix where the forgiving ends. Edit operations are mostly read from an already parsed value, so
// their errors carry no place. The last test writes operations and reads them back, which ties the
// writer's spelling to what the reader takes.
TEST(FilmProcess, NamesAndUnitObjectsRead) {
  struct Case {
    const char* text;
    FilmProcess process;
  };
  const Case cases[] = {
      {R"("c41")", FilmProcess::c41},
      {R"("bw")", FilmProcess::bw},
      {R"("e6")", FilmProcess::e6},
      {R"("bw-reversal")", FilmProcess::bw_reversal},
      {R"({"bw": null})", FilmProcess::bw},
      {" {\n \"e6\" :\tnull } ", FilmProcess::e6},
  };
  // Each row must give the same process whether it is spelt as a bare string or as an object whose
  // one key holds null. The last row adds spaces, a newline and a tab around the tokens.
  for (const auto& c : cases) {
    const auto p = records::read_json<FilmProcess>(c.text);
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().message;
    EXPECT_EQ(*p, c.process) << c.text;
  }
  // The number is pinned as well as the name, so putting the enumerators in another order fails
  // here.
  EXPECT_EQ(static_cast<int>(FilmProcess::bw_reversal), 3);
}

TEST(FilmProcess, EverythingElseFailsWithItsPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the character that decided the failure. In "C41" with its
  // quotes the name is known at the closing quote, column 5; in {"bw": 1} the 1 itself stands at
  // column 8. A second key is refused at column 11, the end of the first null, because one object
  // names one process. Empty input has read nothing, hence column 0.
  const Case cases[] = {
      {R"("C41")", "unknown variant `C41`, expected one of `c41`, `bw`, `e6`, `bw-reversal` at line 1 column 5"},
      {R"({"BW": null})", "unknown variant `BW`, expected one of `c41`, `bw`, `e6`, `bw-reversal` at line 1 column 5"},
      {R"({"bw": 1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"bw": null, "e6": null})", "expected value at line 1 column 11"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({5: null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"bw" null})", "expected `:` at line 1 column 7"},
      {R"({"bw": null)", "EOF while parsing an object at line 1 column 11"},
      {"5", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"(["bw"])", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto p = records::read_json<FilmProcess>(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().message, c.error) << "input: " << c.text;
  }
}

// Both helpers write a key and its value into an object that is already open, so the caller
// supplies the begin and end around them.
TEST(FilmProcess, WrittenAsTheProcessMember) {
  JsonWriter w;
  w.begin_object();
  write_process_member(w, FilmProcess::bw_reversal);
  write_method_member(w, ColourMethod::legacy);
  w.end_object();
  // The enumerator's underscore becomes a hyphen in the text, the same spelling the reader
  // accepts. Key order follows the order of the calls.
  EXPECT_EQ(w.text(), "{\n  \"process\": \"bw-reversal\",\n  \"method\": \"legacy\"\n}");
}

// For a roll, a text that names no method counts as levels instead of failing the record. The
// match is by exact case, so "LEGACY" also falls back to levels. A value that is not a string is
// still an error.
TEST(ColourMethod, RollMethodTakesAnyTextButOnlyText) {
  struct Case {
    const char* text;
    ColourMethod method;
  };
  const Case good[] = {
      {R"("levels")", ColourMethod::levels},
      {R"("legacy")", ColourMethod::legacy},
      {R"("LEGACY")", ColourMethod::levels},
      {R"("Legacy")", ColourMethod::levels},
      {R"("")", ColourMethod::levels},
      {R"("print")", ColourMethod::levels},
  };
  for (const auto& c : good) {
    Reader r(c.text);
    // Starting from legacy makes the rows that expect levels prove that the reader wrote its
    // result. The one legacy row could pass with the start value, but the second path below checks
    // it afresh.
    ColourMethod m = ColourMethod::legacy;
    ASSERT_TRUE(read_colour_method(r, m)) << c.text;
    EXPECT_EQ(m, c.method) << c.text;
    // The same text goes through a parsed value too, since both ways of reading must agree on the
    // fallback.
    const auto v = records::parse_json(c.text);
    EXPECT_EQ(*records::from_value<ColourMethod>(*v), c.method) << c.text;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // The object with a null, which the process and frame readers take, is refused here. The place
  // depends on how much was read: null is reported at its fourth letter, while an object is
  // refused before its brace is consumed, at column 0.
  const Bad bad[] = {
      {"1", "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {R"({"legacy": null})", "invalid type: map, expected a string at line 1 column 0"},
  };
  for (const auto& c : bad) {
    const auto m = records::read_json<ColourMethod>(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error().message, c.error);
  }
}

// A frame may have no method of its own, so a value that cannot be used reads as none and the call
// still succeeds. Unlike the roll's reader this one takes {"legacy": null}, and it does not turn
// an unknown name into levels.
TEST(ColourMethod, FrameMethodGivesNoneForAnythingUnusable) {
  struct Case {
    const char* text;
    std::optional<ColourMethod> method;
  };
  const Case cases[] = {
      {R"("legacy")", ColourMethod::legacy},
      {R"("levels")", ColourMethod::levels},
      {R"({"legacy": null})", ColourMethod::legacy},
      {R"("Legacy")", std::nullopt},
      {R"("LEVELS")", std::nullopt},
      {"null", std::nullopt},
      {"0", std::nullopt},
      {"true", std::nullopt},
      {R"(["legacy"])", std::nullopt},
      {R"({"legacy": 0})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"levels": null, "legacy": null})", std::nullopt},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    // The optional starts filled, so a row expecting none shows that the reader cleared it and did
    // not merely leave it alone.
    std::optional<ColourMethod> m = ColourMethod::levels;
    ASSERT_TRUE(read_frame_method(r, m)) << c.text << ": " << r.error_text();
    // An unusable value must still be consumed whole. If the reader stopped inside ["legacy"], the
    // rest would be left over and the record around it could not be read on.
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(m, c.method) << c.text;
  }
  // Only malformed JSON fails.
  Reader r(R"({"legacy": nul})");
  std::optional<ColourMethod> m;
  // The reader wants the fourth letter of null and meets the closing brace at column 15, so the
  // text is broken and not just unusable.
  ASSERT_FALSE(read_frame_method(r, m));
  EXPECT_EQ(r.error_text(), "expected ident at line 1 column 15");
}

// Parses the text, then converts the value, and folds a refusal into nullopt. The text must be
// well-formed JSON, because the value is used right after the check.
std::optional<EditOp> edit(const char* text) {
  const auto v = records::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  const auto op = edit_op_from_value(*v);
  if (!op.ok()) return std::nullopt;
  return *op;
}

TEST(EditOp, AcceptedForms) {
  // The four numbers all differ, so two fields swapped by the reader would show. In order they are
  // black, white, gamma and crossover.
  const LevelsSnap l{1, 2, 3, 4};
  struct Case {
    const char* text;
    EditOp op;
  };
  // An operation with a payload is an object with one key; the two flips take a bare string or an
  // object holding null. Whole numbers and exponents are accepted for the float payloads, and 255
  // is the largest turn. The levels row mixes arrays with objects, one with its keys out of order,
  // and all four must read as the same levels.
  const Case cases[] = {
      {R"({"turn": 5})", TurnEdit{5}},
      {R"({"turn": 255})", TurnEdit{255}},
      {R"({"density": 1})", DensityEdit{1.0f}},
      {R"({"cyan": -0.25})", CyanEdit{-0.25f}},
      {R"({"magenta": 2e-1})", MagentaEdit{0.2f}},
      {R"({"yellow": 0})", YellowEdit{0.0f}},
      {R"({"grade": 1.2})", GradeEdit{1.2f}},
      {R"("flip_h")", FlipHEdit{}},
      {R"({"flip_h": null})", FlipHEdit{}},
      {R"("flip_v")", FlipVEdit{}},
      {R"({"flip_v": null})", FlipVEdit{}},
      {R"({"levels": [[1, 2, 3, 4], {"black": 1, "white": 2, "gamma": 3, "crossover": 4},
                      {"gamma": 3, "white": 2, "black": 1, "crossover": 4}, [1, 2, 3, 4]]})",
       LevelsEdit{{l, l, l, l}}},
  };
  for (const auto& c : cases) {
    const auto op = edit(c.text);
    ASSERT_TRUE(op.has_value()) << c.text;
    EXPECT_EQ(*op, c.op) << c.text;
  }
}

TEST(EditOp, RefusedForms) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A turn must be a whole number from 0 to 255, so 256, -1 and even 1.0 fail. The levels need
  // exactly four entries, and three and five give different messages. Entries of three numbers
  // pass, as does an object without crossover: the row that ends in {"black": 0} fails for its
  // missing white and not for the shorter entries before it.
  const Case cases[] = {
      {R"({"turn": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"turn": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"turn": 1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"("turn")", "invalid type: unit variant, expected newtype variant"},
      {R"("density")", "invalid type: unit variant, expected newtype variant"},
      {R"({"density": "1"})", "invalid type: string \"1\", expected f32"},
      {R"({"grade": null})", "invalid type: null, expected f32"},
      {R"({"flip_v": true})", "invalid type: boolean `true`, expected unit"},
      {R"({"levels": [{"black": 0, "white": 1, "gamma": 1}, {"black": 0, "white": 1, "gamma": 1},
                      {"black": 0, "white": 1, "gamma": 1}]})",
       "invalid length 3, expected an array of length 4"},
      {R"({"levels": [[0, 1, 1], [0, 1, 1], [0, 1, 1], [0, 1, 1], [0, 1, 1]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"levels": [[0, 1, 1], [0, 1, 1], [0, 1, 1], {"black": 0}]})", "missing field `white`"},
      {R"({"levels": {"black": 0}})", "invalid type: map, expected an array of length 4"},
      {R"("levels")", "invalid type: unit variant, expected newtype variant"},
      {R"("Flip_H")",
       "unknown variant `Flip_H`, expected one of `levels`, `density`, `cyan`, `magenta`, `yellow`, `grade`, "
       "`turn`, `flip_h`, `flip_v`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"turn": 1, "grade": 1})", "invalid value: map, expected map with a single key"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto v = records::parse_json(c.text);
    // The text itself must parse, so that the failure tested below comes from the conversion.
    ASSERT_TRUE(v.ok()) << c.text;
    const auto op = edit_op_from_value(*v);
    ASSERT_FALSE(op.ok()) << c.text;
    EXPECT_EQ(op.error().message, c.error) << c.text;
  }
}

// Bitwise, so that -0.0 and 0.0 differ.
bool same_bits(const EditOp& a, const EditOp& b) {
  // The index test has to stand before the visit: std::get throws when b holds another
  // alternative, and the short circuit keeps it from being reached.
  return records::write_json(a) == records::write_json(b) && a.index() == b.index() &&
         std::visit(
             [&](const auto& x) {
               using E = std::decay_t<decltype(x)>;
               const auto& y = std::get<E>(b);
               // Plain equality takes -0.0f and 0.0f as equal, but their bits differ. Alternatives
               // without a value member, such as the levels, use their own equality, so for them a
               // lost sign is left to the text comparison above. bit_cast needs a four-byte value
               // and would not compile for another size.
               if constexpr (requires { x.value; }) return std::bit_cast<uint32_t>(x.value) == std::bit_cast<uint32_t>(y.value);
               else return x == y;
             },
             a);
}

TEST(EditOp, EveryVariantWrittenAndReadBackBitForBit) {
  // The values sit where printing loses most: negative zero, 0.1f, which binary cannot hold
  // exactly, 1e-45f at the bottom of the float range and 3.4e38f near its top. The turns are both
  // ends of their range.
  const EditOp ops[] = {
      LevelsEdit{{LevelsSnap{0, 255, 1, 0}, LevelsSnap{-0.0f, 1e-7f, 2.2f, -0.5f}, LevelsSnap{1, 2, 3, 4},
                  LevelsSnap{3.4e38f, 1e-45f, 0.1f, 7}}},
      DensityEdit{-0.0f}, CyanEdit{0.1f}, MagentaEdit{-1e20f}, YellowEdit{1.5e-7f}, GradeEdit{1.0f},
      TurnEdit{0}, TurnEdit{255}, FlipHEdit{}, FlipVEdit{},
  };
  for (const auto& op : ops) {
    const std::string text = records::write_json(op);
    const auto v = records::parse_json(text);
    ASSERT_TRUE(v.ok()) << text;
    const auto back = edit_op_from_value(*v);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message;
    EXPECT_TRUE(same_bits(op, *back)) << text;
    // Reading straight from text is a second route to the same operation and must lose nothing
    // either.
    const auto from_text = records::read_json<EditOp>(text);
    ASSERT_TRUE(from_text.ok()) << text;
    EXPECT_TRUE(same_bits(op, *from_text)) << text;
  }
  // The flip is written as the bare string although the object form can be read too. A float keeps
  // its decimal point, 1.0, while a turn is written as 1, which matters because the reader refuses
  // 1.0 for a turn.
  EXPECT_EQ(records::write_json(EditOp{FlipHEdit{}}), "\"flip_h\"");
  EXPECT_EQ(records::write_json(EditOp{DensityEdit{0.25f}}), "{\n  \"density\": 0.25\n}");
  EXPECT_EQ(records::write_json(EditOp{TurnEdit{1}}), "{\n  \"turn\": 1\n}");
  EXPECT_EQ(records::write_json(EditOp{GradeEdit{1.0f}}), "{\n  \"grade\": 1.0\n}");
  // Levels are written as objects with named fields, not as arrays. Comparing the start is enough
  // to fix that choice and the indentation.
  const std::string levels_start = "{\n  \"levels\": [\n    {\n      \"black\": 0.0,";
  EXPECT_EQ(records::write_json(EditOp{LevelsEdit{}}).substr(0, levels_start.size()), levels_start);
}

}  // namespace
}  // namespace ostrel
