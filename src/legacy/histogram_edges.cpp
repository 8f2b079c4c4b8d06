/*
 * Turns code counts into tail means and cut positions, all from running totals, so no samples are
 * sorted. Callers first bin their samples, then pass the histograms with a nominal sample count,
 * from which one set of tail sizes is worked out and shared by all the histograms. Each histogram
 * is then scanned once from each end, and the results are pushed apart where they meet or cross.
 */
#include "legacy/histogram_edges.h"

#include "legacy/fixed_point.h"
#include "legacy/tables/params.h"

#include <algorithm>
#include <array>

namespace ostrel::legacy {
namespace {

constexpr int64_t last_bin = static_cast<int64_t>(code_bins) - 1;

// Tail sizes in samples, not percent: with n = 1000 and pct_hi = 99, top is 10.
struct TailSizes {
  int64_t top, bottom, upper, lower;  // nt, nb, nu, nl
};

Result<HistogramEdges> edges_of(const CodeHistogram& hist, const TailSizes& t) {
  std::array<int64_t, code_bins> h{};
  std::copy_n(hist.begin(), std::min(hist.size(), code_bins), h.begin());

  // From the top: cum[i] samples at i or above, mom[i] the sum of their codes.
  std::array<int64_t, code_bins> cum{}, mom{};
  int64_t c = 0, m = 0;
  for (int64_t i = last_bin; i >= 0; --i) {
    c += h[i];
    m += i * h[i];
    cum[i] = c;
    mom[i] = m;
  }
  int64_t k = -1;
  // The comparison is strict, so a histogram holding exactly t.top samples fails as empty too.
  for (int64_t i = last_bin; i >= 0; --i)
    if (cum[i] > t.top) {
      k = i;
      break;
    }
  if (k < 0) return fail("histogram edges: empty histogram");
  // Only as many samples of bin k as the tail still needs.
  int64_t top_mean = OSTREL_TRY(cdiv(mom[k] - (cum[k] - t.top) * k, t.top));
  // Stays 0 when no bin from k - 1 down to 1 has more than t.upper samples at or above it.
  int64_t e_up = 0;
  for (int64_t j = k - 1; j >= 1; --j)
    if (cum[j] > t.upper) {
      e_up = j;
      break;
    }

  // From the bottom.
  std::array<int64_t, code_bins> pcum{}, pmom{};
  c = 0;
  m = 0;
  for (int64_t i = 0; i <= last_bin; ++i) {
    c += h[i];
    m += i * h[i];
    pcum[i] = c;
    pmom[i] = m;
  }
  int64_t b = -1;
  for (int64_t i = 0; i <= last_bin; ++i)
    if (pcum[i] > t.bottom) {
      b = i;
      break;
    }
  if (b < 0) return fail("histogram edges: empty histogram");
  // Bin b overshoots the tail, so its surplus is taken off at code b: with bottom = 10 and pcum[b]
  // = 14, four samples of code b leave the sum.
  int64_t bottom_mean = OSTREL_TRY(cdiv(pmom[b] + (t.bottom - pcum[b]) * b, t.bottom));

  const int64_t start = b == last_bin ? last_bin : b + 1;
  int64_t e_lo = -1;
  for (int64_t j = start; j <= last_bin; ++j)
    if (pcum[j] > t.lower) {
      e_lo = j;
      break;
    }
  HistogramEdges e;
  // Crossed or equal edges keep the lower one: 100 and 100 become 101 and 100. Without a usable
  // lower edge, the upper one decides.
  if (e_lo >= 0 && e_up > e_lo) {
    e.upper_edge = e_up;
    e.lower_edge = e_lo;
  } else if (e_lo >= 0 && e_lo < last_bin) {
    e.upper_edge = e_lo + 1;
    e.lower_edge = e_lo;
  } else {
    e.upper_edge = e_up;
    e.lower_edge = e_up - 1;
  }
  // The two means always stand at least one code apart.
  if (top_mean <= bottom_mean) {
    if (bottom_mean < last_bin)
      top_mean = bottom_mean + 1;
    else
      bottom_mean = top_mean - 1;
  }
  e.top_mean = top_mean;
  e.bottom_mean = bottom_mean;
  return e;
}

}  // namespace

CodeHistogram code_histogram(std::span<const int64_t> values) {
  CodeHistogram h(code_bins, 0);
  for (int64_t v : values) ++h[static_cast<size_t>(std::clamp<int64_t>(v, 0, last_bin))];
  return h;
}

std::vector<CodeHistogram> channel_histograms(std::span<const int64_t> rgb, std::span<const uint8_t> keep) {
  std::vector<CodeHistogram> h(3, CodeHistogram(code_bins, 0));
  const size_t n = rgb.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    // A non-empty mask shorter than the image drops the triples beyond its end.
    if (!keep.empty() && (i >= keep.size() || keep[i] != 255)) continue;
    for (size_t c = 0; c < 3; ++c) ++h[c][static_cast<size_t>(std::clamp<int64_t>(rgb[i * 3 + c], 0, last_bin))];
  }
  return h;
}

Result<std::vector<HistogramEdges>> histogram_edges(std::span<const CodeHistogram> histograms, int64_t n,
                                                    const Params& params) {
  const TailSizes t{OSTREL_TRY(cdiv((100 - params.pct_hi) * n, 100)), OSTREL_TRY(cdiv(params.pct_lo * n, 100)),
                    OSTREL_TRY(cdiv((100 - params.pct_hi3) * n, 100)), OSTREL_TRY(cdiv(params.pct_lo3 * n, 100))};
  // Checked before any histogram is read, since top and bottom become divisors in edges_of.
  if (t.top == 0 || t.bottom == 0 || t.upper == 0 || t.lower == 0)
    return fail_fmt("histogram edges: too few pixels ({})", n);
  std::vector<HistogramEdges> out;
  out.reserve(histograms.size());
  for (const CodeHistogram& h : histograms) out.push_back(OSTREL_TRY(edges_of(h, t)));
  return out;
}

}  // namespace ostrel::legacy
