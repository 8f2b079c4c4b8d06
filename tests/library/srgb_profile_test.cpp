#include "library/srgb_profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace ostrel::library {
namespace {

uint32_t be(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

double s15_16(const std::string& b, size_t at) { return static_cast<int32_t>(be(b, at, 4)) / 65536.0; }

// The colorants against the published sRGB colorants for the ICC's D50
// connection white (0.9642, 1, 0.8249), to the four decimals they are
// given in: columns red, green, blue.
TEST(SrgbProfile, ColorantsAreThePublishedD50Matrix) {
  const double published[3][3] = {{0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7139}};
  const auto colorants = srgb_colorants_d50();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(colorants[r][c], published[r][c], 1e-4) << r << "," << c;
}

// The bytes as an ICC reader takes them: the header's size, signature,
// version, class and spaces; a tag table whose entries lie inside the
// profile on four-byte boundaries; the colorant tags holding the matrix's
// columns; and a tone curve that follows the sRGB formula at both ends and
// in its linear and power parts.
TEST(SrgbProfile, BytesReadBackAsAnSrgbDisplayProfile) {
  const std::string& p = srgb_icc_profile();
  ASSERT_GE(p.size(), 132u);
  EXPECT_EQ(be(p, 0, 4), p.size());
  EXPECT_EQ(p.substr(36, 4), "acsp");
  EXPECT_EQ(be(p, 8, 1), 2u);  // major version
  EXPECT_EQ(p.substr(12, 4), "mntr");
  EXPECT_EQ(p.substr(16, 4), "RGB ");
  EXPECT_EQ(p.substr(20, 4), "XYZ ");
  EXPECT_NEAR(s15_16(p, 68), 0.9642, 1e-4);
  EXPECT_NEAR(s15_16(p, 76), 0.8249, 1e-4);
  std::map<std::string, std::string> tags;
  const uint32_t count = be(p, 128, 4);
  for (uint32_t k = 0; k < count; ++k) {
    const size_t entry = 132 + 12 * k;
    const uint32_t at = be(p, entry + 4, 4);
    const uint32_t size = be(p, entry + 8, 4);
    EXPECT_EQ(at % 4, 0u);
    ASSERT_LE(uint64_t{at} + size, p.size());
    tags[p.substr(entry, 4)] = p.substr(at, size);
  }
  for (const char* needed : {"desc", "cprt", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"})
    EXPECT_EQ(tags.count(needed), 1u) << needed;
  ASSERT_GE(tags["desc"].size(), 12u);
  EXPECT_EQ(tags["desc"].substr(0, 4), "desc");
  EXPECT_EQ(tags["desc"].substr(12, be(tags["desc"], 8, 4)), std::string(srgb_profile_name) + '\0');
  const auto colorants = srgb_colorants_d50();
  const char* names[] = {"rXYZ", "gXYZ", "bXYZ"};
  for (int c = 0; c < 3; ++c) {
    const std::string& xyz = tags[names[c]];
    ASSERT_EQ(xyz.size(), 20u);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(s15_16(xyz, 8 + 4 * r), colorants[r][c], 1.0 / 65536) << names[c];
  }
  for (const char* name : {"rTRC", "gTRC", "bTRC"}) {
    const std::string& curve = tags[name];
    ASSERT_GE(curve.size(), 12u);
    EXPECT_EQ(curve.substr(0, 4), "curv");
    const uint32_t n = be(curve, 8, 4);
    ASSERT_EQ(curve.size(), 12 + 2 * size_t{n});
    ASSERT_GE(n, 256u);
    const auto at = [&](uint32_t k) { return be(curve, 12 + 2 * k, 2) / 65535.0; };
    EXPECT_EQ(at(0), 0.0);
    EXPECT_EQ(at(n - 1), 1.0);
    // 10 / 1023 lies in the linear part, 0.5 in the power part.
    EXPECT_NEAR(at(10) * (n - 1), 10 / 12.92, 2e-2) << name;
    EXPECT_NEAR(at((n - 1) / 2), 0.2140, 2e-3) << name;
  }
}

}  // namespace
}  // namespace ostrel::library
