// The tails of code histograms: the sample counts of the four tails, the
// means over a tail that ends inside a bin, the edges, and the two errors.
#include "legacy/histogram_edges.h"

#include "legacy/tables/params.h"
#include "render_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

const Params& params() { return testing::builtin_tables().params; }

CodeHistogram with(std::initializer_list<std::pair<int, int64_t>> bins) {
  CodeHistogram h(code_bins, 0);
  for (auto [bin, count] : bins) h[static_cast<size_t>(bin)] = count;
  return h;
}

std::string error_of(const Result<std::vector<HistogramEdges>>& r) { return r.ok() ? "ok" : r.error().message; }

TEST(HistogramEdges, TooFewPixels) {
  const std::vector<CodeHistogram> h{with({{2000, 500}})};
  EXPECT_EQ(error_of(histogram_edges(h, 99, params())), "histogram edges: too few pixels (99)");
  EXPECT_EQ(error_of(histogram_edges(h, 100, params())), "ok");
}

TEST(HistogramEdges, EmptyHistograms) {
  // With n = 100 each tail needs more than one sample: a histogram of one
  // sample is as empty as one of none.
  const std::vector<std::vector<CodeHistogram>> cases = {
      {with({})},
      {with({{4000, 1}})},
      {with({{100, 200}}), with({{200, 200}}), with({})},  // only the third is empty
  };
  for (const auto& h : cases) EXPECT_EQ(error_of(histogram_edges(h, 100, params())), "histogram edges: empty histogram");
}

TEST(HistogramEdges, TopTailEndingInsideABin) {
  // n = 500: five samples a tail; the brightest five are both of 4095 and
  // three of 4000's ten: (2 * 4095 + 3 * 4000) / 5 = 4038. The darkest five
  // all lie in bin 4000. Neither 3 % cut finds a bin inside the tails, so
  // the edges fall back on the empty upper candidate.
  const std::vector<CodeHistogram> h{with({{4095, 2}, {4000, 10}})};
  const auto e = histogram_edges(h, 500, params());
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ((*e)[0], (HistogramEdges{4038, 4000, 0, -1}));
}

TEST(HistogramEdges, OneBin) {
  struct Case {
    int bin;
    HistogramEdges want;
  };
  // Both means start on the bin and are pulled one code apart; the upper
  // edge lies just inside the top tail's bin, the lower edge just above
  // the bottom tail's (or the other way round at the last bin).
  const std::vector<Case> cases = {
      {2000, {2001, 2000, 2002, 2001}},
      {0, {1, 0, 2, 1}},
      {4095, {4095, 4094, 4094, 4093}},
  };
  for (const Case& c : cases) {
    const std::vector<CodeHistogram> h{with({{c.bin, 100}})};
    const auto e = histogram_edges(h, 100, params());
    ASSERT_TRUE(e.ok()) << e.error().message;
    EXPECT_EQ((*e)[0], c.want) << "bin " << c.bin;
  }
}

TEST(HistogramEdges, WideSpread) {
  // 1,000 samples, ten in each bin of 1000..1099: ten samples a 1 % tail,
  // thirty a 3 % cut.
  CodeHistogram h(code_bins, 0);
  for (int b = 1000; b < 1100; ++b) h[static_cast<size_t>(b)] = 10;
  const auto e = histogram_edges(std::vector<CodeHistogram>{h}, 1000, params());
  ASSERT_TRUE(e.ok());
  // Top tail: bin 1099 alone (cum 10 is not above 10, so k = 1098 and the
  // tail takes nothing from it): mean 1099. Bottom tail likewise 1000.
  // Upper edge: the largest bin below 1098 with more than 30 at or above
  // it: 1096 (40 samples). Lower edge: the first bin above the bottom
  // tail's with more than 30 at or below it: 1003 (40 samples).
  EXPECT_EQ((*e)[0], (HistogramEdges{1099, 1000, 1096, 1003}));
}

}  // namespace
}  // namespace ostrel::legacy
