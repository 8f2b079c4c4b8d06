// The fast unpack and turn against its step-by-step reference, byte for
// byte: whole frames of the scanner's size, widths that leave columns over
// the groups of 8, heights that leave rows over, and frames cut short.
#include "scanners/raw12_reference.h"
#include "scanners/raw12.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel::scanners {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Index of the first plane value where the two differ, or the size.
size_t first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

TEST(UnpackRaw12Reference, TheReferenceFollowsThePackingAndTheTurn) {
  // Two sensor rows of four pixels: 0x123 0x456 0x789 0xABC / 0xDEF 0x010 0x234 0x567.
  const std::vector<uint8_t> bytes{0x12, 0x45, 0x63, 0x78, 0xAB, 0xC9, 0xDE, 0x01, 0x0F, 0x23, 0x56, 0x74};
  // Plane 2 wide, 4 high: row j holds sensor column 3 − j, top row first.
  EXPECT_EQ(unpack_raw12_rotated_reference(bytes, 4, 2),
            (std::vector<uint16_t>{0xABC, 0x567, 0x789, 0x234, 0x456, 0x010, 0x123, 0xDEF}));
  // Cut inside the fourth pair: pixels 6 and 7 stay 0.
  EXPECT_EQ(unpack_raw12_rotated_reference(std::span(bytes).first(11), 4, 2),
            (std::vector<uint16_t>{0xABC, 0, 0x789, 0, 0x456, 0x010, 0x123, 0xDEF}));
}

TEST(UnpackRaw12Reference, FastFormEqualsTheReference) {
  struct Case {
    size_t w, h;
    size_t cut_from_end;  // bytes missing from a whole frame
  };
  const Case cases[] = {
      {3840, 512, 0},                                                       // the scanner's frame
      {3840, 33, 0},                                                        // a row over the blocks of 8
      {64, 32, 0},    {8, 8, 0},  {2, 1, 0},   {14, 9, 0},                  // 6 columns over the groups of 8
      {22, 15, 0},                                                          // 6 columns and 7 rows over
      {96, 9, 1},     {96, 9, 4}, {96, 9, 13}, {96, 9, 500}, {40, 16, 17},  // cut short
      {37, 70, 0},    {5, 3, 2},                                            // odd widths
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const size_t whole = (c.w * c.h + 1) / 2 * 3;
    auto bytes = random_bytes(whole, seed++);
    bytes.resize(whole - std::min(whole, c.cut_from_end));
    const auto fast = unpack_raw12_rotated(bytes, c.w, c.h);
    const auto reference = unpack_raw12_rotated_reference(bytes, c.w, c.h);
    ASSERT_EQ(reference.size(), c.w * c.h);
    ASSERT_EQ(fast.size(), reference.size()) << c.w << "x" << c.h;
    EXPECT_EQ(first_difference(fast, reference), fast.size())
        << c.w << "x" << c.h << " cut by " << c.cut_from_end << ": first differing plane value";
  }
}

// Splits `bytes` after each of the given lengths; the rest is the last part.
std::vector<std::span<const uint8_t>> split(const std::vector<uint8_t>& bytes, const std::vector<size_t>& lengths) {
  std::vector<std::span<const uint8_t>> parts;
  size_t at = 0;
  for (const size_t n : lengths) {
    parts.push_back(std::span(bytes).subspan(at, n));
    at += n;
  }
  parts.push_back(std::span(bytes).subspan(at));
  return parts;
}

TEST(UnpackRaw12Reference, FramesInPartsEqualTheReferenceOfTheJoinedBytes) {
  struct Case {
    const char* what;
    size_t w, h;
    std::vector<size_t> lengths;  // every part but the last
    size_t cut_from_end;
  };
  const std::vector<Case> cases = {
      {"the scanner's packets", 3840, 512, std::vector<size_t>(120, 24'528), 0},
      {"one part", 64, 24, {}, 0},
      {"parts splitting pixel pairs and rows", 64, 24, {1, 2, 95, 7, 0, 96, 200, 13, 0}, 0},
      {"a split inside a row's last 4 bytes", 16, 9, {20, 28}, 0},
      {"empty parts only before the bytes", 16, 9, {0, 0, 0}, 0},
      {"a part of one byte at the end", 16, 9, {215}, 0},
      {"cut inside a pair, across parts", 40, 17, {100, 100, 100}, 7},
      {"cut to a few rows", 40, 17, {50, 1}, 700},
      {"columns and rows over the blocks", 22, 15, {33, 34, 35}, 0},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    const size_t whole = c.w * c.h / 2 * 3;
    auto bytes = random_bytes(whole, seed++);
    bytes.resize(whole - std::min(whole, c.cut_from_end));
    size_t listed = 0;
    for (const size_t n : c.lengths) listed += n;
    ASSERT_LE(listed, bytes.size()) << c.what;
    const auto parts = split(bytes, c.lengths);
    const auto fast = unpack_raw12_rotated_parts(parts, c.w, c.h);
    const auto reference = unpack_raw12_rotated_reference(bytes, c.w, c.h);
    ASSERT_EQ(fast.size(), reference.size()) << c.what;
    EXPECT_EQ(first_difference(fast, reference), fast.size()) << c.what << ": first differing plane value";
  }
}

TEST(UnpackRaw12Reference, BytesPastTheFrameLeaveThePlaneAlone) {
  // A frame followed by more bytes unpacks as the frame alone (the fast
  // load of the last row may read them, the plane must not show them).
  const size_t w = 48, h = 16;
  const size_t whole = w * h / 2 * 3;
  auto bytes = random_bytes(whole + 40, 99);
  const auto longer = unpack_raw12_rotated(bytes, w, h);
  EXPECT_EQ(longer, unpack_raw12_rotated_reference(std::span(bytes).first(whole), w, h));
}

}  // namespace
}  // namespace ostrel::scanners
