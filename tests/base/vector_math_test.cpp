/*
 * Holds the fast exp, log, exp10, log10 and pow to their promises in two steps: the scalar forms
 * are measured against double-precision library results, and the span forms are then compared with
 * the scalar ones bit for bit. One table of functions, with the range and error limit of each,
 * drives both steps, and a sweep of inputs feeds them. Zeros, infinities, NaN and other edge
 * inputs have their own table of expected results, run through scalar and span alike. Spans of
 * unequal length must raise a Panic.
 */
#include "base/vector_math.h"

#include "base/panic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ostrel {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float SUBNORMAL = 1e-40f;
constexpr float TINY = std::numeric_limits<float>::denorm_min();

// The distance of `got` from the exact value `want`, in units of the float
// spacing at `want` (subnormal spacing below the normal range).
double ulp_error(float got, double want) {
  if (std::isinf(want) || std::fabs(want) > std::numeric_limits<float>::max()) {
    // Beyond the largest float: only infinity, or the largest float when
    // the exact value rounds down to it, is right.
    const float rounded = static_cast<float>(want);
    // The 1e9 is far above any limit in the table, so a wrong result past the largest float fails
    // the test outright.
    return got == rounded || got == std::copysign(INF, static_cast<float>(want)) ? 0.0 : 1e9;
  }
  // For want = 1.0, frexp gives e = 1 and the unit becomes 2^-23. Below 2^-126 the exponent is
  // held at -126, which gives the fixed subnormal spacing 2^-149.
  int e = 0;
  (void)std::frexp(want, &e);  // |want| in [2^(e-1), 2^e)
  const double ulp = std::ldexp(1.0, std::max(e - 1, -126) - 23);
  return std::fabs(static_cast<double>(got) - want) / ulp;
}

// `count` floats spread evenly over the bit patterns of [lo, hi] (so every
// binade is visited), followed by `count` spread evenly over the values.
std::vector<float> sweep(float lo, float hi, size_t count) {
  std::vector<float> out;
  // Bit patterns grow with magnitude only within one sign, so a range across zero is swept as two
  // halves. The negation turns the first value, 0, into -0, so both zeros are visited. Each half
  // returns twice the count it is given, so the total is still about 2 * count.
  if (lo < 0.0f && hi > 0.0f) {
    for (float v : sweep(0.0f, -lo, count / 2)) out.push_back(-v);
    for (float v : sweep(0.0f, hi, count / 2)) out.push_back(v);
    return out;
  }
  const float a = std::fabs(lo) < std::fabs(hi) ? lo : hi;
  const float b = a == lo ? hi : lo;
  const uint32_t ba = std::bit_cast<uint32_t>(a), bb = std::bit_cast<uint32_t>(b);
  // For [0.5, 2] the patterns run from 0x3F000000 to 0x40000000, and the one halfway is
  // 0x3F800000, which is 1.0. Taking min and max keeps the unsigned difference from wrapping.
  const uint32_t from = std::min(ba, bb), to = std::max(ba, bb);
  // The product needs 64 bits: a pattern distance near 2^31 times an index near 200,000 overflows
  // 32. The last index lands exactly on the far end, and count must be at least 2 or the division
  // is by zero.
  for (size_t i = 0; i < count; ++i)
    out.push_back(std::bit_cast<float>(static_cast<uint32_t>(from + (uint64_t{to - from} * i) / (count - 1))));
  for (size_t i = 0; i < count; ++i)
    out.push_back(lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(count - 1));
  return out;
}

struct Function {
  std::string name;
  std::function<float(float)> scalar;
  // One signature fits the whole table because pow's exponent is already bound inside the closure.
  std::function<void(std::span<const float>, std::span<float>)> span;
  std::function<double(double)> exact;
  float lo, hi;  // the range swept
  double max_ulp;
};

std::vector<Function> functions() {
  // The closures take y by value, since they outlive this call. The exact form widens the same
  // float y, so the rounding of 1/2.2 to float is not counted as an error of fast_pow.
  const auto pow_of = [](float y, float lo, float hi, double max_ulp) {
    return Function{"pow(x, " + std::to_string(y) + ")",
                    [y](float x) { return fast_pow(x, y); },
                    [y](std::span<const float> in, std::span<float> out) { pow_span(in, y, out); },
                    [y](double x) { return std::pow(x, static_cast<double>(y)); },
                    lo,
                    hi,
                    max_ulp};
  };
  // The wide exp and exp10 ranges run past both ends of float: e^-104 and 10^-46 round to 0, while
  // e^89 and 10^39 overflow.
  return {
      {"exp", fast_exp, exp_span, [](double x) { return std::exp(x); }, -104.0f, 89.0f, 2.0},
      {"exp (sharpening range)", fast_exp, exp_span, [](double x) { return std::exp(x); }, -12.0f, 1.0f, 2.0},
      {"log", fast_log, log_span, [](double x) { return std::log(x); }, TINY, 3.4e38f, 2.0},
      {"log (near 1)", fast_log, log_span, [](double x) { return std::log(x); }, 0.5f, 2.0f, 2.0},
      {"exp10", fast_exp10, exp10_span, [](double x) { return std::pow(10.0, x); }, -46.0f, 39.0f, 1.0},
      {"log10", fast_log10, log10_span, [](double x) { return std::log10(x); }, TINY, 3.4e38f, 1.0},
      pow_of(1.0f / 2.2f, 0.0f, 4.0f, 1.0),
      pow_of(2.2f, 0.0f, 4.0f, 1.0),
      pow_of(-1.5f, TINY, 1e30f, 1.0),
      pow_of(40.0f, 0.01f, 9.0f, 1.0),  // results from subnormal to overflow
  };
}

TEST(VectorMath, WithinTheStatedUlpOfTheExactValue) {
  for (const Function& f : functions()) {
    double worst = 0.0;
    float worst_at = 0.0f;
    for (float x : sweep(f.lo, f.hi, 200'000)) {
      const double err = ulp_error(f.scalar(x), f.exact(static_cast<double>(x)));
      // The comma keeps both assignments under the if, so worst_at belongs to the error in worst.
      if (err > worst) worst = err, worst_at = x;
    }
    // One check per function, made after the sweep, reports the worst input instead of a failure
    // for each bad value.
    EXPECT_LE(worst, f.max_ulp) << f.name << ": " << worst << " ulp at x = " << worst_at;
  }
}

TEST(VectorMath, SpanFormGivesTheScalarBits) {
  if (!vector_math_uses_avx2()) GTEST_SKIP() << "no AVX2 here: the span forms are the scalar ones";
  for (const Function& f : functions()) {
    // Whole groups of eight and a tail, with special values mixed in.
    std::vector<float> in = sweep(f.lo, f.hi, 100'003);
    // Each insertion at index 5 pushes the earlier ones along, so the nine values end up at 5 to
    // 13, across the first two groups of eight and beside ordinary inputs.
    for (float v : {0.0f, -0.0f, INF, -INF, NAN_F, -1.0f, 1.0f, SUBNORMAL, TINY}) in.insert(in.begin() + 5, v);
    std::vector<float> out(in.size());
    f.span(in, out);
    size_t wrong = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      const float want = f.scalar(in[i]);
      // Comparing bits tells -0 from 0 and lets equal NaNs match. The counter rises only on a
      // mismatch, and only the first three are printed.
      if (std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(want) && ++wrong <= 3)
        ADD_FAILURE() << f.name << " at x = " << in[i] << ": span " << out[i] << ", scalar " << want;
    }
    EXPECT_EQ(wrong, 0u) << f.name;
    // In place: the same results.
    std::vector<float> again = in;
    // With input and output the same memory, a form that wrote a result before reading the inputs
    // it still needs would differ here.
    f.span(again, again);
    EXPECT_EQ(0, std::memcmp(again.data(), out.data(), out.size() * sizeof(float))) << f.name << " in place";
  }
}

TEST(VectorMath, SpecialValues) {
  struct Case {
    const char* what;
    float x, y;  // y is used by pow only
    float want;
  };
  // The exp rows sit close to the limits: 88.8 is about 128.1 in powers of two, just past the
  // float range; -103.28 is about -149.0 and gives the smallest subnormal; -104 is about -150.04
  // and rounds to 0.
  const std::vector<std::pair<std::string, std::vector<Case>>> table = {
      {"exp",
       {{"NaN", NAN_F, 0, NAN_F},
        {"+inf", INF, 0, INF},
        {"-inf", -INF, 0, 0.0f},
        {"0", 0.0f, 0, 1.0f},
        {"-0", -0.0f, 0, 1.0f},
        {"overflow", 88.8f, 0, INF},
        {"underflow to 0", -104.0f, 0, 0.0f},
        {"smallest subnormal", -103.28f, 0, TINY}}},
      {"log",
       {{"NaN", NAN_F, 0, NAN_F},
        {"negative", -1.0f, 0, NAN_F},
        {"-inf", -INF, 0, NAN_F},
        {"0", 0.0f, 0, -INF},
        {"-0", -0.0f, 0, -INF},
        {"+inf", INF, 0, INF},
        {"1", 1.0f, 0, 0.0f},
        {"smallest subnormal", TINY, 0, -103.27893f}}},
      {"exp10",
       {{"NaN", NAN_F, 0, NAN_F},
        {"+inf", INF, 0, INF},
        {"-inf", -INF, 0, 0.0f},
        {"0", 0.0f, 0, 1.0f},
        {"3", 3.0f, 0, 1000.0f},
        {"-2", -2.0f, 0, 0.01f},
        {"overflow", 38.6f, 0, INF}}},
      {"log10",
       {{"NaN", NAN_F, 0, NAN_F},
        {"negative", -5.0f, 0, NAN_F},
        {"0", 0.0f, 0, -INF},
        {"+inf", INF, 0, INF},
        {"1000", 1000.0f, 0, 3.0f},
        {"0.001", 0.001f, 0, -3.0f}}},
      {"pow",
       {{"y = 0", 5.0f, 0.0f, 1.0f},
        {"y = 0, x NaN", NAN_F, 0.0f, 1.0f},
        {"y = -0, x = 0", 0.0f, -0.0f, 1.0f},
        {"x = 1, y NaN", 1.0f, NAN_F, 1.0f},
        {"x = 1, y inf", 1.0f, INF, 1.0f},
        {"x NaN", NAN_F, 2.0f, NAN_F},
        {"y NaN", 2.0f, NAN_F, NAN_F},
        {"negative x", -2.0f, 2.0f, NAN_F},
        {"-inf", -INF, 2.0f, NAN_F},
        {"0 to a positive power", 0.0f, 0.5f, 0.0f},
        {"-0 to a positive power", -0.0f, 0.5f, 0.0f},
        {"0 to a negative power", 0.0f, -0.5f, INF},
        {"inf to a positive power", INF, 0.5f, INF},
        {"inf to a negative power", INF, -0.5f, 0.0f},
        {"above 1 to +inf", 1.5f, INF, INF},
        {"below 1 to +inf", 0.5f, INF, 0.0f},
        {"above 1 to -inf", 1.5f, -INF, 0.0f},
        {"below 1 to -inf", 0.5f, -INF, INF},
        {"0 to +inf", 0.0f, INF, 0.0f},
        {"square", 3.0f, 2.0f, 9.0f},
        {"square root", 16.0f, 0.5f, 4.0f},
        {"subnormal base", TINY, 0.5f, 3.7433921e-23f},
        {"overflow", 1e20f, 2.0f, INF},
        {"underflow", 1e-30f, 2.0f, 0.0f}}},
  };
  // Any NaN matches any NaN and -0 equals 0, but finite results must be exactly the wanted float,
  // with no ulp allowance.
  const auto same = [](float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (const auto& [name, cases] : table) {
    for (const Case& c : cases) {
      float scalar = 0.0f;
      std::vector<float> in(11, c.x), out(11);  // one group of eight and a tail of three
      if (name == "exp") {
        scalar = fast_exp(c.x);
        exp_span(in, out);
      } else if (name == "log") {
        scalar = fast_log(c.x);
        log_span(in, out);
      } else if (name == "exp10") {
        scalar = fast_exp10(c.x);
        exp10_span(in, out);
      } else if (name == "log10") {
        scalar = fast_log10(c.x);
        log10_span(in, out);
      } else {
        scalar = fast_pow(c.x, c.y);
        pow_span(in, c.y, out);
      }
      EXPECT_TRUE(same(scalar, c.want)) << name << " " << c.what << ": " << scalar << ", want " << c.want;
      for (float o : out) EXPECT_TRUE(same(o, c.want)) << name << " " << c.what << " (span): " << o;
      // The check above accepts any NaN; this one also fixes its sign and payload, whether the NaN
      // came in as input or arose from the operation.
      if (std::isnan(c.want)) {
        EXPECT_EQ(std::bit_cast<uint32_t>(scalar), std::bit_cast<uint32_t>(NAN_F)) << name << " " << c.what;
      }
    }
  }
}

TEST(VectorMath, SpanOfTheWrongLengthIsAProgrammingError) {
  // The output is one element short, so nine results would not fit.
  std::vector<float> in(9, 1.0f), out(8);
  EXPECT_THROW(exp_span(in, out), Panic);
  EXPECT_THROW(pow_span(in, 2.0f, out), Panic);
}

}  // namespace
}  // namespace ostrel
