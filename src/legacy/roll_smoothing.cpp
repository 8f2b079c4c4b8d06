#include "legacy/roll_smoothing.h"

#include "legacy/fixed_point.h"
#include "legacy/tables/validation.h"

#include <algorithm>
#include <cstdlib>

namespace ostrel::legacy {

Result<int64_t> frame_similarity(const FrameBrightness& f, const FrameBrightness& h, const LegacyTables& tables) {
  const KSimilar& k = tables.constants.similar;
  for (int64_t span : f.channel_span)
    if (span == 0) return int64_t{0};
  if (f.channel_hist.size() < 3 || h.channel_hist.size() < 3) return int64_t{0};
  const int64_t bins = std::max<int64_t>(k.bins, 1);
  std::vector<int64_t> x(static_cast<size_t>(bins)), y(static_cast<size_t>(bins));
  int64_t difference = 0;
  for (size_t c = 0; c < 3; ++c) {
    std::fill(x.begin(), x.end(), 0);
    std::fill(y.begin(), y.end(), 0);
    const CodeHistogram& fh = f.channel_hist[c];
    const CodeHistogram& hh = h.channel_hist[c];
    for (int64_t code = 0; code < static_cast<int64_t>(code_bins); ++code) {
      // Both frames binned on f's midpoint and span: the shapes are compared.
      const int64_t centred = OSTREL_TRY(cdiv((code - f.channel_mid[c]) * k.norm, f.channel_span[c]));
      const int64_t bin = std::clamp<int64_t>(OSTREL_TRY(cdiv(k.norm + centred, k.bin_div)), 0, bins - 1);
      const auto at = static_cast<size_t>(code);
      if (at < fh.size()) x[static_cast<size_t>(bin)] += fh[at];
      if (at < hh.size()) y[static_cast<size_t>(bin)] += hh[at];
    }
    for (int64_t b = 0; b < bins; ++b) difference += std::llabs(y[static_cast<size_t>(b)] - x[static_cast<size_t>(b)]);
  }
  const int64_t total = 3 * f.rows * f.columns;
  if (total == 0) return int64_t{0};
  const int64_t half = OSTREL_TRY(cdiv(total, 2));
  return OSTREL_TRY(checked_clamp(OSTREL_TRY(cdiv((half - difference) * 100, half)), 0, k.max));
}

Result<std::vector<SmoothedBrightness>> smooth_roll_brightness(std::span<FrameBrightness> frames,
                                                               const LegacyTables& tables) {
  const KSimilar& k = tables.constants.similar;
  const auto count = static_cast<int64_t>(frames.size());
  std::vector<SmoothedBrightness> out;
  out.reserve(frames.size());
  for (int64_t f = 0; f < count; ++f) {
    FrameBrightness& own = frames[static_cast<size_t>(f)];
    int64_t weight = 0, offset_sum = 0, g_sum = 0;
    for (int64_t h = std::max<int64_t>(f - k.span, 0); h <= f + k.span && h < count; ++h) {
      if (h == f) continue;
      const FrameBrightness& other = frames[static_cast<size_t>(h)];
      const int64_t s = OSTREL_TRY(frame_similarity(own, other, tables));
      weight += s;
      offset_sum += s * other.corr_offset;
      g_sum += s * other.g;
    }
    weight += k.own_weight;
    own.corr_offset = OSTREL_TRY(cdiv(k.own_weight * own.corr_offset + offset_sum, weight));
    own.g = OSTREL_TRY(cdiv(k.own_weight * own.g + g_sum, weight));
    out.push_back({frames[0].aim - (own.latd + own.corr_offset), own.g});
  }
  return out;
}

}  // namespace ostrel::legacy
