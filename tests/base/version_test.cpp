/*
 * Pins the version texts and checks that a version triple formats as three plain dotted numbers,
 * through fmt or an output iterator.
 */
#include "base/version.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Version, TextsAgree) {
  EXPECT_STREQ(program_version, "2.1.0");
  EXPECT_STREQ(build_revision, "c2a1368");
  EXPECT_STREQ(build_description, "2.1.0-0-gc2a1368");
  EXPECT_EQ(fmt::format("{}", running_version), program_version);
}

TEST(Version, TripleIsNeverPaddedOrLedByZeros) {
  struct Case {
    VersionTriple v;
    const char* shown;
  };
  // The last row has the 32-bit maximum in each part and is 32 characters long, so a width of 40
  // would pad every row if it were honoured.
  const Case cases[] = {
      {{2, 1, 0}, "2.1.0"},
      {{0, 0, 0}, "0.0.0"},
      {{10, 0, 12}, "10.0.12"},
      {{4294967295u, 4294967295u, 4294967295u}, "4294967295.4294967295.4294967295"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.v), c.shown);
    // A placeholder that asks for a width gets no padding.
    EXPECT_EQ(fmt::format("[{:>40}]", c.v), fmt::format("[{}]", c.shown));
  }
  std::string out;
  format_version_triple({3, 4, 5}, std::back_inserter(out));
  EXPECT_EQ(out, "3.4.5");
}

}  // namespace
}  // namespace ostrel
