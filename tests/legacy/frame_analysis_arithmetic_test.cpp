// The shortcuts the frame analysis takes in its hot loops, held to the
// plain arithmetic they stand for: the level-bin quotient by a fixed
// divisor, and the 32-bit fill of grey-balance and tone tables against the
// saturating 64-bit line (the fill runs eight entries at a time where the
// processor has AVX2).
#include "base/num.h"
#include "legacy/frame_analysis_phases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::legacy {
namespace {

TEST(SmallQuotient, MatchesIntegerDivisionOverEverySixteenBitValue) {
  for (const int64_t b : {1, 2, 3, 7, 10, 1000, 32767, 40000, -1, -10}) {
    const SmallQuotient q(b);
    for (int64_t a = -32768; a <= 32768; ++a) ASSERT_EQ(q(a), a / b) << a << " / " << b;
  }
}

TEST(ModestLine, MatchesTheSaturatingLine) {
  struct Case {
    int64_t slope;
    int64_t offset;
  };
  const std::array<Case, 8> cases{{{1024, 0},
                                   {1126, -300},
                                   {922, 512},
                                   {-1024, 4095},
                                   {(int64_t{1} << 18) - 1, -(int64_t{1} << 20) + 1},
                                   {-(int64_t{1} << 18) + 1, (int64_t{1} << 20) - 1},
                                   {3, -1},
                                   {0, 77}}};
  for (const Case& c : cases) {
    std::vector<int64_t> table(code_levels, -1);
    ASSERT_TRUE(fill_modest_line(table.data(), c.slope, c.offset)) << c.slope << " " << c.offset;
    for (size_t i = 0; i < code_levels; ++i) {
      const int64_t line = sat_add(c.offset, sat_mul(static_cast<int64_t>(i), c.slope) / 1024);
      ASSERT_EQ(table[i], std::clamp<int64_t>(line, 0, max_code)) << c.slope << " " << c.offset << " at " << i;
    }
  }
}

TEST(ModestLine, LeavesLargeLinesToTheSaturatingSteps) {
  std::vector<int64_t> table(code_levels, -1);
  EXPECT_FALSE(fill_modest_line(table.data(), int64_t{1} << 18, 0));
  EXPECT_FALSE(fill_modest_line(table.data(), -(int64_t{1} << 18), 0));
  EXPECT_FALSE(fill_modest_line(table.data(), 1024, int64_t{1} << 20));
  EXPECT_FALSE(fill_modest_line(table.data(), 1024, -(int64_t{1} << 20)));
  EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](int64_t v) { return v == -1; }));
}

}  // namespace
}  // namespace ostrel::legacy
