// A frame's histograms as the open roll keeps them: packed small, and every
// count given back as it was.
#include "roll_model/packed_histograms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using legacy::ChannelHistograms;

// A preview's counts: 2,000 occupied bins per channel, each a few hundred.
ChannelHistograms preview_like() {
  ChannelHistograms h{};
  for (size_t c = 0; c < 3; ++c)
    for (size_t b = 400 + 100 * c; b < 2400 + 100 * c; ++b) h[c][b] = 1 + static_cast<uint32_t>((b * 7 + c) % 300);
  return h;
}

TEST(PackedHistograms, EveryCountComesBackAsItWas) {
  constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
  const struct {
    std::string name;
    std::function<void(ChannelHistograms&)> fill;
  } cases[] = {
      {"all empty", [](ChannelHistograms&) {}},
      {"one count in the first bin", [](ChannelHistograms& h) { h[0][0] = 1; }},
      {"one count in the last bin of the last channel", [](ChannelHistograms& h) { h[2][4095] = 3; }},
      {"a channel left empty between two others",
       [](ChannelHistograms& h) {
         h[0][10] = 5;
         h[2][20] = 6;
       }},
      {"counts at every width a byte boundary brings",
       [most](ChannelHistograms& h) {
         const uint32_t counts[] = {127, 128, 16'383, 16'384, 2'097'151, 2'097'152, 268'435'455, 268'435'456, most};
         for (size_t i = 0; i < std::size(counts); ++i) h[1][100 + i] = counts[i];
       }},
      {"gaps of empty bins inside a channel",
       [](ChannelHistograms& h) {
         for (size_t b = 0; b < 4096; b += 37) h[0][b] = static_cast<uint32_t>(b + 1);
       }},
      {"every bin full", [most](ChannelHistograms& h) {
         for (auto& channel : h) channel.fill(most);
       }},
      {"a preview's counts", [](ChannelHistograms& h) { h = preview_like(); }},
  };
  for (const auto& c : cases) {
    ChannelHistograms h{};
    c.fill(h);
    EXPECT_EQ(PackedHistograms(h).unpack(), h) << c.name;
  }
}

TEST(PackedHistograms, APreviewsCountsTakeAFractionOfTheirWholeSize) {
  const PackedHistograms packed(preview_like());
  // 6,000 counts below 16,384 take at most two bytes each, besides the six
  // bounds: far below the 49,152 bytes of the unpacked set.
  EXPECT_LE(packed.packed_bytes(), 6'000u * 2 + 6 * 2);
  EXPECT_EQ(PackedHistograms(ChannelHistograms{}).packed_bytes(), 0u);
}

TEST(PackedHistograms, EqualPackedFormsAreEqualCounts) {
  ChannelHistograms a = preview_like();
  ChannelHistograms b = a;
  EXPECT_EQ(PackedHistograms(a), PackedHistograms(b));
  b[1][1000] += 1;
  EXPECT_NE(PackedHistograms(a), PackedHistograms(b));
  // The same counts one bin further along are other counts.
  ChannelHistograms shifted{};
  for (size_t c = 0; c < 3; ++c)
    for (size_t k = 1; k < 4096; ++k) shifted[c][k] = a[c][k - 1];
  EXPECT_NE(PackedHistograms(a), PackedHistograms(shifted));
}

}  // namespace
}  // namespace ostrel::gui
