// The two tails of 12-bit code histograms: the mean code of the brightest
// and of the darkest few percent of the samples (`pct_hi`, `pct_lo`) and
// two percentile positions a little further inside (`pct_hi3`, `pct_lo3`).
// The brightness decision turns them into luma ranges, class thresholds
// and per-channel spans.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

struct Params;

inline constexpr size_t code_bins = 4096;

// 4,096 counts: bin k counts the samples whose code is k.
using CodeHistogram = std::vector<int64_t>;

// A histogram of `values`, each clamped to 0..4095.
CodeHistogram code_histogram(std::span<const int64_t> values);
// Three histograms of an interleaved R, G, B list; `keep`, when given, has
// one byte per triple and only triples whose byte is 255 count.
std::vector<CodeHistogram> channel_histograms(std::span<const int64_t> rgb,
                                              std::span<const uint8_t> keep = {});

struct HistogramEdges {
  int64_t top_mean = 0;     // mean code of the brightest samples
  int64_t bottom_mean = 0;  // mean code of the darkest samples
  int64_t upper_edge = 0;   // the bin where the bright tail's wider cut begins
  int64_t lower_edge = 0;   // the bin where the dark tail's wider cut ends (can be -1)
  bool operator==(const HistogramEdges&) const = default;
};

// One entry per histogram, with top_mean > bottom_mean and upper_edge >
// lower_edge. n is the caller's nominal sample count (not necessarily the
// histograms' total). Fails with "histogram edges: too few pixels ({n})"
// when a tail would hold no sample, and with "histogram edges: empty
// histogram" when a histogram holds too few samples for one of its tails;
// only bins 0..4095 are read, missing bins count as empty.
Result<std::vector<HistogramEdges>> histogram_edges(std::span<const CodeHistogram> histograms, int64_t n,
                                                    const Params& params);

}  // namespace ostrel::legacy
