#include "scanners/raw12.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel::scanners {
namespace {

// Packs 12-bit pixels in sensor order, two in three bytes.
std::vector<uint8_t> pack(const std::vector<uint16_t>& pixels) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pixels.size(); i += 2) {
    const uint16_t a = pixels[i];
    const uint16_t b = i + 1 < pixels.size() ? pixels[i + 1] : 0;
    out.push_back(static_cast<uint8_t>(a >> 4));
    out.push_back(static_cast<uint8_t>(b >> 4));
    out.push_back(static_cast<uint8_t>((a & 0xF) | (b & 0xF) << 4));
  }
  return out;
}

TEST(UnpackRaw12, ThreeBytesGiveTwoPixels) {
  const std::vector<uint8_t> bytes{0xAB, 0xCD, 0xEF};
  // One sensor row of two pixels, 0xABF then 0xCDE; turned, the last sensor
  // column comes first.
  EXPECT_EQ(unpack_raw12_rotated(bytes, 2, 1), (std::vector<uint16_t>{0xCDE, 0xABF}));
}

TEST(UnpackRaw12, QuarterTurnPutsTheLastSensorColumnFirst) {
  const size_t w = 4, h = 2;
  std::vector<uint16_t> sensor(w * h);
  for (size_t i = 0; i < sensor.size(); ++i) sensor[i] = static_cast<uint16_t>(0x100 + i);
  const auto plane = unpack_raw12_rotated(pack(sensor), w, h);
  ASSERT_EQ(plane.size(), w * h);
  EXPECT_EQ(plane[0], sensor[0 * w + 3]);  // sensor row 0, column 3 → plane row 0, column 0
  // Plane: h wide, w high; sensor (y, x) → plane row w − 1 − x, column y.
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) EXPECT_EQ(plane[(w - 1 - x) * h + y], sensor[y * w + x]) << y << "," << x;
  }
}

TEST(UnpackRaw12, MatchesTheDefinitionAcrossBandsAndOddWidths) {
  std::mt19937 rng(7);
  for (const auto& [w, h] : std::vector<std::pair<size_t, size_t>>{{37, 70}, {3840, 33}, {5, 1}, {64, 32}}) {
    std::vector<uint16_t> sensor(w * h);
    for (auto& p : sensor) p = static_cast<uint16_t>(rng() & 0xFFF);
    const auto plane = unpack_raw12_rotated(pack(sensor), w, h);
    ASSERT_EQ(plane.size(), w * h);
    size_t wrong = 0;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) wrong += plane[(w - 1 - x) * h + y] != sensor[y * w + x];
    }
    EXPECT_EQ(wrong, 0u) << w << "x" << h;
  }
}

TEST(UnpackRaw12, PixelsWhoseBytesRunShortStayZero) {
  const size_t w = 6, h = 2;
  std::vector<uint16_t> sensor(w * h, 0xFFF);
  auto bytes = pack(sensor);
  bytes.resize(8);  // two whole pairs (pixels 0-3) and two bytes of the third
  const auto plane = unpack_raw12_rotated(bytes, w, h);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const bool whole = y * w + x < 4;
      EXPECT_EQ(plane[(w - 1 - x) * h + y], whole ? 0xFFF : 0) << y << "," << x;
    }
  }
  EXPECT_EQ(unpack_raw12_rotated({}, 4, 2), std::vector<uint16_t>(8, 0));
}

TEST(UnpackRaw12, FramesCutAnywhereKeepEveryWholePixel) {
  // Long enough for the wide steps of the unpack; cut at every offset near
  // the end, so that the last steps and the bytes after them all meet a cut.
  const size_t w = 96, h = 9;
  std::mt19937 rng(11);
  std::vector<uint16_t> sensor(w * h);
  for (auto& p : sensor) p = static_cast<uint16_t>(rng() & 0xFFF);
  const auto full = pack(sensor);
  for (size_t cut = full.size() - 40; cut <= full.size(); ++cut) {
    const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto plane = unpack_raw12_rotated(bytes, w, h);
    const size_t whole = cut / 3 * 2;
    size_t wrong = 0;
    for (size_t i = 0; i < w * h; ++i) {
      const size_t y = i / w, x = i % w;
      wrong += plane[(w - 1 - x) * h + y] != (i < whole ? sensor[i] : 0);
    }
    EXPECT_EQ(wrong, 0u) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace ostrel::scanners
