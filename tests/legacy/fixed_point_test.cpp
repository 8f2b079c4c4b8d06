// The engine's integer helpers: truncating division, the ordered clamp,
// checked indexing, the conversions of doubles and the tone conversion.
#include "legacy/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();

// The value, or the error text.
std::string outcome(const Result<int64_t>& r) { return r.ok() ? std::to_string(*r) : r.error().message; }

// Quotients go towards zero, so -7 / 2 is -3 and not -4. The smallest value over -1 has no 64-bit
// result and is held at the largest one instead of overflowing.
TEST(FixedPoint, Cdiv) {
  struct Case {
    int64_t a, b;
    std::string want;
  };
  const std::vector<Case> cases = {
      {7, 2, "3"},
      {-7, 2, "-3"},
      {7, -2, "-3"},
      {-7, -2, "3"},
      {0, 5, "0"},
      {1, 0, "cdiv: zero divisor"},
      {i64_min, -1, std::to_string(i64_max)},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(cdiv(c.a, c.b)), c.want) << c.a << " / " << c.b;
}

TEST(FixedPoint, ClampAndIndex) {
  struct Case {
    int64_t x, lo, hi;
    std::string want;
  };
  // Equal bounds are valid, reversed ones are an error. The pair 0 and -1 is what an index clamp
  // meets on an empty table, and the same text comes back in ToneConvertRefusesEmptyTables.
  const std::vector<Case> cases = {
      {5, 0, 10, "5"}, {-3, 0, 10, "0"}, {11, 0, 10, "10"}, {4, 4, 4, "4"}, {5, 0, -1, "min > max. min = 0, max = -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(checked_clamp(c.x, c.lo, c.hi)), c.want) << c.x;

  const std::vector<int64_t> table = {10, 20, 30};
  EXPECT_EQ(outcome(checked_at(table, 2)), "30");
  EXPECT_EQ(outcome(checked_at(table, 3)), "index 3 is outside a table of 3 entries");
  EXPECT_EQ(outcome(checked_at(table, -1)), "index -1 is outside a table of 3 entries");
}

// Values too large for the target type stop at its limits and NaN becomes 0. An index has no
// negative side, so -1e300 gives 0 there.
TEST(FixedPoint, DoublesToIntegers) {
  const double nan = std::nan("");
  struct Case {
    double x;
    int64_t trunc, half_up;
    uint64_t index;
  };
  // round_half_up adds 0.5 and then cuts towards zero, which is not a floor: -1.7 becomes -1.2 and
  // then -1, although -2 is nearer.
  const std::vector<Case> cases = {
      {1e300, i64_max, i64_max, std::numeric_limits<uint64_t>::max()},
      {-1e300, i64_min, i64_min, 0},
      {nan, 0, 0, 0},
      {-1.7, -1, -1, 0},  // trunc(-1.7 + 0.5) = -1
      {-0.5, 0, 0, 0},
      {2.5, 2, 3, 2},
      {-2.5, -2, -2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trunc_to_i64(c.x), c.trunc) << c.x;
    EXPECT_EQ(round_half_up(c.x), c.half_up) << c.x;
    EXPECT_EQ(trunc_to_index(c.x), c.index) << c.x;
  }
  // Ties go to the even neighbour here, so 2.5 gives 2 where round_half_up gives 3.
  const std::vector<std::pair<double, double>> rint = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {-3.5, -4}};
  for (const auto& [x, want] : rint) EXPECT_EQ(rint_even(x), want) << x;
}

TEST(FixedPoint, Lookup) {
  const std::vector<float> table = {0.0f, 10.0f, 30.0f};
  // Between entries the result is interpolated: 1.25 gives 10 + 0.25 × 20 = 15. Positions past the
  // end, and NaN too, read the last entry.
  const std::vector<std::pair<float, float>> cases = {{0.0f, 0.0f},  {0.5f, 5.0f},  {1.25f, 15.0f},
                                                      {2.0f, 30.0f}, {7.0f, 30.0f}, {std::nanf(""), 30.0f}};
  for (const auto& [x, want] : cases) EXPECT_EQ(lookup(table, x), want) << x;
}

// Entry i holds start + i, so with start 0 a converted code shows directly which index was read.
std::vector<int64_t> ramp(size_t n, int64_t start = 0) {
  std::vector<int64_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(FixedPoint, ToneConvert) {
  const auto identity = ramp(4096);
  const std::array<std::span<const int64_t>, 3> curves = {identity, identity, identity};
  // Codes run channel by channel in turn, so 2001 belongs to the second channel and 4095 to the
  // third. The count is no multiple of three, which also covers an incomplete last pixel. The last
  // two codes lie outside 0..4095.
  const std::vector<int64_t> codes = {0, 1, 2, 1000, 2001, 4095, -5, 5000};
  struct Case {
    const char* name;
    std::array<int64_t, 3> scale;
    // Absent offsets differ from offsets of 0: only when they are given is the pedestal of 512
    // taken off.
    std::optional<std::array<int64_t, 3>> offsets;
    std::vector<int64_t> want;
  };
  // A code is clamped before it is scaled: 5000 at scale 512 gives 4095 × 512 / 1024 = 2047, not
  // 2500. With offsets, the second channel turns 2001 into 2001 + 612 - 512 = 2101, and results
  // are clamped to 0..4095 again.
  const std::vector<Case> cases = {
      {"scale 1024: identity", {1024, 1024, 1024}, std::nullopt, {0, 1, 2, 1000, 2001, 4095, 0, 4095}},
      {"scale 512 reads curve[i / 2]", {512, 512, 512}, std::nullopt, {0, 0, 1, 500, 1000, 2047, 0, 2047}},
      {"scale 0 reads curve[0]", {0, 0, 0}, std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"per channel", {1024, 512, 0}, std::nullopt, {0, 0, 0, 1000, 1000, 0, 0, 2047}},
      {"offsets 0 take off the pedestal",
       {1024, 1024, 1024},
       std::array<int64_t, 3>{0, 0, 0},
       {0, 0, 0, 488, 1489, 3583, 0, 3583}},
      {"offsets per channel",
       {1024, 1024, 1024},
       std::array<int64_t, 3>{512, 612, 0},
       {0, 101, 0, 1000, 2101, 3583, 0, 4095}},
  };
  for (const Case& c : cases) {
    const auto out = tone_convert(codes, {.scale = c.scale, .curves = curves, .offsets = c.offsets});
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(FixedPoint, ToneConvertThroughHd) {
  // A curve that runs past both ends of a short hd curve.
  const auto curve = ramp(4096, -100);
  const std::array<std::span<const int64_t>, 3> curves = {curve, curve, curve};
  const std::vector<int64_t> hd = {7, 8, 9, 5000};
  // The curve takes 100 off each code. Codes 0 and 50 therefore go negative, 100 to 102 read the
  // first three hd entries, 103 reads the 5000, and 4095 arrives at 3995, far past the end of hd.
  const std::vector<int64_t> codes = {0, 100, 101, 102, 103, 4095, 50};
  const auto out =
      tone_convert(codes, {.scale = {1024, 1024, 1024}, .curves = curves, .hd = std::span<const int64_t>(hd)});
  ASSERT_TRUE(out.ok());
  // Negative curve values read hd[0], those past the end its last entry,
  // which clamps to 4095.
  EXPECT_EQ(*out, (std::vector<int64_t>{7, 7, 8, 9, 4095, 4095, 7}));
}

// An empty table has no last entry to fall back on, so the conversion has to return the clamp's
// error instead of reading. One empty curve among three is enough.
TEST(FixedPoint, ToneConvertRefusesEmptyTables) {
  const auto curve = ramp(4096);
  const std::vector<int64_t> empty;
  const std::vector<int64_t> codes = {1, 2, 3};
  const std::array<std::span<const int64_t>, 3> with_empty = {curve, empty, curve};
  const std::array<std::span<const int64_t>, 3> whole = {curve, curve, curve};
  const auto a = tone_convert(codes, {.scale = {1024, 1024, 1024}, .curves = with_empty});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "min > max. min = 0, max = -1");
  // An empty hd is refused, whereas leaving hd out, as ToneConvert does, is valid.
  const auto b =
      tone_convert(codes, {.scale = {1024, 1024, 1024}, .curves = whole, .hd = std::span<const int64_t>(empty)});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "min > max. min = 0, max = -1");
}

}  // namespace
}  // namespace ostrel::legacy
