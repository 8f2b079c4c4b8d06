/*
 * Checks that the linter switch stays off and the sharpen switch stays on unless the text matches
 * exactly, and that linter_enabled keeps its first answer.
 */
#include "base/switches.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Switches, LinterOnlyForExactlyOne) {
  EXPECT_TRUE(linter_switch_from(std::string("1")));
  for (const char* v : {"true", "01", "1 ", "", "0"}) EXPECT_FALSE(linter_switch_from(std::string(v))) << v;
  EXPECT_FALSE(linter_switch_from(std::nullopt));
  EXPECT_FALSE(linter_switch_from(std::string("\xff")));
}

TEST(Switches, SharpenOffOnlyForExactlyZero) {
  EXPECT_FALSE(sharpen_switch_from(std::string("0")));
  for (const char* v : {"false", "00", "0 ", "", "1"}) EXPECT_TRUE(sharpen_switch_from(std::string(v))) << v;
  EXPECT_TRUE(sharpen_switch_from(std::nullopt));
  EXPECT_TRUE(sharpen_switch_from(std::string("\xff")));
}

TEST(Switches, ReadOnceForTheWholeRun) {
  setenv("OSTREL_LINTER", "1", 1);
  const bool first = linter_enabled();
  // Set to the opposite of the first answer, so that a second reading would show; that answer
  // itself is not asserted, as an earlier call in this process may have settled it.
  setenv("OSTREL_LINTER", first ? "0" : "1", 1);
  EXPECT_EQ(linter_enabled(), first);
  unsetenv("OSTREL_LINTER");
}

}  // namespace
}  // namespace ostrel
