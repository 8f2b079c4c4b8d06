// The quoted form of a text in messages, which the record reader and the
// scanner's file system both use.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(Text, QuotedForMessageEscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"", "\"\""},
      {"roll 12", "\"roll 12\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\r\tx", "\"l1\\nl2\\r\\tx\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"Ünïcode /", "\"Ünïcode /\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_for_message(c.text), c.shown) << c.shown;
}

TEST(Text, TrimBlanksDropsOnlyTheBlanksAroundTheText) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::vector<Case> cases{
      {"", ""},
      {" \t\n\r\f\v", ""},
      {"Portra 400", "Portra 400"},
      {"  Portra 400\t\n", "Portra 400"},
      {"\v\fa  b\r", "a  b"},
      {"x", "x"},
      {" \u00a0x ", "\u00a0x"},  // a no-break space is part of the text
  };
  for (const Case& c : cases) EXPECT_EQ(trim_blanks(c.text), c.kept) << quoted_for_message(c.text);
}

}  // namespace
}  // namespace ostrel
