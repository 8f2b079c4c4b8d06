#include "base/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

namespace ostrel {
namespace {

// The reference values are CPython's hash of the same bytes with its key
// set to zero (PYTHONHASHSEED=0, Python 3.11, whose bytes hash is
// SipHash-1-3), taken modulo 2^64; CPython is not part of the build.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

TEST(Hash, SipHash13MatchesIndependentVectors) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t expected;
  };
  const std::string_view word = "Ostrel";
  const Case cases[] = {
      {counting(1), 7541581120933061747ull},
      {counting(7), 3389392686435873370ull},
      {counting(8), 16921169381604339434ull},
      {counting(9), 8471974163824919394ull},
      {counting(15), 17514137373579004394ull},
      {counting(16), 9904005486622393783ull},
      {std::vector<uint8_t>(16, 0), 8556445246977061536ull},
      {std::vector<uint8_t>(word.begin(), word.end()), 2920313399072204826ull},
  };
  for (const Case& c : cases) EXPECT_EQ(siphash13(c.bytes), c.expected) << c.bytes.size() << " bytes";
}

TEST(Hash, SipHash13DependsOnTheKey) {
  const std::vector<uint8_t> bytes(16, 0);
  EXPECT_NE(siphash13(bytes, 1, 0), siphash13(bytes, 0, 0));
  EXPECT_NE(siphash13(bytes, 0, 1), siphash13(bytes, 0, 0));
}

TEST(Hash, Fnv1aWordStepsOverWholeWords) {
  // One step worked out apart: (basis ^ 1) * prime, modulo 2^64.
  EXPECT_EQ(fnv1a64_word(fnv1a64_offset_basis, 1u), 0xaf63bc4c8601b62cull);
  // Order matters.
  EXPECT_NE(fnv1a64_word(fnv1a64_word(fnv1a64_offset_basis, 1u), 2u),
            fnv1a64_word(fnv1a64_word(fnv1a64_offset_basis, 2u), 1u));
}

}  // namespace
}  // namespace ostrel
