/*
 * Evens out brightness between frames of similar tonal shape. For each frame its codes are binned
 * on its own scale, neighbours within the span are scored by how closely their histograms match,
 * and the scores weight an average of the correction offset and g. Results are written back into
 * the shared frames, so the pass must run once, from first frame to last.
 */
#include "legacy/roll_smoothing.h"

#include "legacy/fixed_point.h"
#include "legacy/tables/validation.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ostrel::legacy {

namespace {

// Where frame f's scale puts every code, per channel: both frames are
// binned on f's midpoint and span, so the shapes are compared. Empty when
// a span of f is 0 (f then resembles nothing).
using CodeBins = std::array<std::vector<int64_t>, 3>;

Result<CodeBins> code_bins_of(const FrameBrightness& f, const KSimilar& k) {
  CodeBins bins;
  for (int64_t span : f.channel_span)
    if (span == 0) return bins;
  // At least one bin, so that the clamp's upper bound never falls below 0.
  const int64_t count = std::max<int64_t>(k.bins, 1);
  for (size_t c = 0; c < 3; ++c) {
    bins[c].resize(code_bins);
    for (int64_t code = 0; code < static_cast<int64_t>(code_bins); ++code) {
      // A code at the midpoint centres on 0, one a full span above it on norm; codes beyond either
      // end gather in the outermost bins.
      const int64_t centred = OSTREL_TRY(cdiv((code - f.channel_mid[c]) * k.norm, f.channel_span[c]));
      bins[c][static_cast<size_t>(code)] = std::clamp<int64_t>(OSTREL_TRY(cdiv(k.norm + centred, k.bin_div)), 0, count - 1);
    }
  }
  return bins;
}

// Sums the bin differences over the three channels and scales them against half of f's sample
// count. With 100 samples a channel the total is 300 and half is 150: a difference of 30 scores
// 80, and 150 or more scores 0, all capped at k.max. The score is not symmetric, as scale and
// total come from f.
Result<int64_t> similarity(const CodeBins& bins, const FrameBrightness& f, const FrameBrightness& h, const KSimilar& k) {
  if (bins[0].empty() || f.channel_hist.size() < 3 || h.channel_hist.size() < 3) return int64_t{0};
  const auto count = static_cast<size_t>(std::max<int64_t>(k.bins, 1));
  std::vector<int64_t> x(count), y(count);
  int64_t difference = 0;
  for (size_t c = 0; c < 3; ++c) {
    std::fill(x.begin(), x.end(), 0);
    std::fill(y.begin(), y.end(), 0);
    const CodeHistogram& fh = f.channel_hist[c];
    const CodeHistogram& hh = h.channel_hist[c];
    for (size_t code = 0; code < code_bins; ++code) {
      const auto bin = static_cast<size_t>(bins[c][code]);
      // Codes past the end of a shorter histogram count as zero.
      if (code < fh.size()) x[bin] += fh[code];
      if (code < hh.size()) y[bin] += hh[code];
    }
    for (size_t b = 0; b < count; ++b) difference += std::llabs(y[b] - x[b]);
  }
  const int64_t total = 3 * f.rows * f.columns;
  if (total == 0) return int64_t{0};
  const int64_t half = OSTREL_TRY(cdiv(total, 2));
  return OSTREL_TRY(checked_clamp(OSTREL_TRY(cdiv((half - difference) * 100, half)), 0, k.max));
}

}  // namespace

Result<int64_t> frame_similarity(const FrameBrightness& f, const FrameBrightness& h, const LegacyTables& tables) {
  const KSimilar& k = tables.constants.similar;
  return similarity(OSTREL_TRY(code_bins_of(f, k)), f, h, k);
}

// Expects a valid index into a non-empty span. Neighbours before this frame already hold smoothed
// values when the roll is run in order, those after it still their own.
Result<SmoothedBrightness> smooth_frame_brightness(std::span<FrameBrightness> frames, size_t frame,
                                                   const LegacyTables& tables) {
  const KSimilar& k = tables.constants.similar;
  const auto count = static_cast<int64_t>(frames.size());
  const auto f = static_cast<int64_t>(frame);
  FrameBrightness& own = frames[frame];
  const CodeBins bins = OSTREL_TRY(code_bins_of(own, k));
  int64_t weight = 0, offset_sum = 0, g_sum = 0;
  for (int64_t h = std::max<int64_t>(f - k.span, 0); h <= f + k.span && h < count; ++h) {
    if (h == f) continue;
    const FrameBrightness& other = frames[static_cast<size_t>(h)];
    const int64_t s = OSTREL_TRY(similarity(bins, own, other, k));
    weight += s;
    offset_sum += s * other.corr_offset;
    g_sum += s * other.g;
  }
  weight += k.own_weight;
  // With an own_weight of 100 and an offset of 4, one neighbour scoring 50 with offset 10 gives
  // (400 + 500) / 150 = 6. Without similar neighbours the frame keeps its values.
  own.corr_offset = OSTREL_TRY(cdiv(k.own_weight * own.corr_offset + offset_sum, weight));
  own.g = OSTREL_TRY(cdiv(k.own_weight * own.g + g_sum, weight));
  // The aim is taken from the first frame for the whole roll.
  return SmoothedBrightness{frames[0].aim - (own.latd + own.corr_offset), own.g};
}

// How many frames on either side can influence a result; a negative span counts as none.
size_t smoothing_reach(const LegacyTables& tables) {
  return static_cast<size_t>(std::max<int64_t>(tables.constants.similar.span, 0));
}

Result<std::vector<SmoothedBrightness>> smooth_roll_brightness(std::span<FrameBrightness> frames,
                                                               const LegacyTables& tables) {
  std::vector<SmoothedBrightness> out;
  out.reserve(frames.size());
  // Ascending order is part of the result, because each step reads what earlier ones wrote. An
  // error ends the pass with the earlier frames already changed.
  for (size_t f = 0; f < frames.size(); ++f) out.push_back(OSTREL_TRY(smooth_frame_brightness(frames, f, tables)));
  return out;
}

}  // namespace ostrel::legacy
