/*
 * Turns three channel histograms into black, gamma, white and crossover settings for a master and
 * three colour channels. Order matters: channel levels come first, each histogram is pushed
 * through them, the three results are averaged, and the master points are read from that average.
 * Where a master gamma is solved, it comes last because it depends on those points. Slot 0 of
 * FrameLevels is the master, so channel c sits in slot c + 1. No state is kept between calls; the
 * cursor of the frame step belongs to the caller.
 */
#include "legacy/display_levels.h"

#include "legacy/pixel_render_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::legacy {
namespace {

// The centre of bin 4079 is level 4079.5 / 16 = 254.97; the next bin's centre would already lie
// above 255.
constexpr size_t last_used_bin = 4079;  // the bins above are never used
constexpr float levels_eps = 0.001f;
constexpr float display_exponent = 0.45454544f;
constexpr float ln_045 = -0.79850775f;

float at_least(float x, float e) { return x > e ? x : e; }  // NaN gives e
float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
bool positive(uint8_t process) { return process == 2 || process == 3; }

// Unsigned addition wraps, so a sum smaller than one of its terms means overflow, and the count is
// held at the maximum.
uint32_t add_saturating(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return s < a ? std::numeric_limits<uint32_t>::max() : s;
}

struct MasterPoints {
  float lo = 0;
  float white = 255;
};

// Reads the 0.5% and 99.5% points. A target of at least 1 keeps empty leading bins from matching:
// 1000 counts give targets 5 and 995. White stays at least one level above lo, even when all
// counts share one bin.
MasterPoints master_points(const DisplayHistogram& h) {
  uint64_t total = 0;
  for (uint32_t v : h) total += v;
  if (total == 0) return {};
  auto first_reaching = [&](double fraction) {
    const uint64_t target = std::max<uint64_t>(static_cast<uint64_t>(std::llround(static_cast<double>(total) * fraction)), 1);
    uint64_t sum = 0;
    for (size_t b = 0; b < h.size(); ++b) {
      sum += h[b];
      if (sum >= target) return static_cast<float>(b);
    }
    return 255.0f;
  };
  const float lo = first_reaching(0.005);
  const float hi = first_reaching(0.995);
  return {lo, std::max(hi, lo + 1.0f)};
}

// The lower bound of 2 keeps white - 1 at 1 or more, which the callers' std::clamp(..., 1, white -
// 1) needs for a valid range.
Triple clamped_white(const Triple& base) {
  Triple w{};
  for (int c = 0; c < 3; ++c) w[c] = std::clamp(base[c], 2.0f, 254.5f);
  return w;
}

std::array<DisplayHistogram, 3> display_histograms(const ChannelHistograms& h, const FrameLevels& levels,
                                                   uint8_t process) {
  std::array<DisplayHistogram, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = channel_display_histogram(h[c], levels.channels[c + 1], process);
  return out;
}

void set_master(FrameLevels& levels, const DisplayHistogram& combined) {
  const MasterPoints m = master_points(combined);
  levels.channels[0].black = m.lo;
  levels.channels[0].white = m.white;
}

// std::max would pass a NaN first argument through, hence the separate test. The floor also keeps
// the sum of weights above zero for the division in the summary.
float weight_of(float confidence) { return std::isnan(confidence) ? 0.001f : std::max(confidence, 0.001f); }

// Needs black points above zero: log10(0) is minus infinity and would spoil the offsets derived
// from it.
float log_luma(const Triple& black) {
  return luma_r * std::log10(black[0]) + luma_g * std::log10(black[1]) + luma_b * std::log10(black[2]);
}

}  // namespace

ChannelHistograms channel_histograms(std::span<const uint16_t> rgb) {
  ChannelHistograms h{};
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    for (int c = 0; c < 3; ++c) ++h[c][rgb[i + c] >> 4];
  return h;
}

// The upper limit is applied last, so white wins: black 250 with white 240 becomes 239.
FrameLevels init_channel_levels(const Triple& black, const Triple& white, const Triple& crossover, uint8_t process) {
  FrameLevels levels;
  const bool monochrome = process == 1 || process == 3;
  for (int c = 0; c < 3; ++c) {
    ChannelLevels& ch = levels.channels[c + 1];
    ch.black = std::min(std::max(black[c], 0.0f), white[c] - 1.0f);
    ch.gamma = 1.0f;
    ch.white = white[c];
    ch.crossover = monochrome ? 0.0f : crossover[c];
  }
  return levels;
}

float histogram_point(const ChannelHistogram& h, float fraction, size_t from) {
  uint64_t total = 0;
  for (size_t b = from; b <= last_used_bin; ++b) total += h[b];
  if (total == 0) return fraction < 0.5f ? 1.0f : 254.0f;
  // At least one count must be reached, otherwise a tiny fraction would stop at `from` even if
  // that bin is empty.
  const uint64_t target =
      std::max<uint64_t>(static_cast<uint64_t>(std::llround(static_cast<double>(total) * fraction)), 1);
  uint64_t sum = 0;
  for (size_t b = from; b <= last_used_bin; ++b) {
    sum += h[b];
    if (sum >= target) return (static_cast<float>(b) + 0.5f) / 16.0f;
  }
  return 254.0f;
}

DisplayHistogram channel_display_histogram(const ChannelHistogram& h, const ChannelLevels& levels, uint8_t process) {
  DisplayHistogram out{};
  const bool pos = positive(process);
  const float black = levels.black / 255.0f;
  const float white = levels.white / 255.0f;
  const float exponent = 1.0f / at_least(levels.gamma, levels_eps);
  const float lg_black = levels_log(black);
  // The floor prevents a zero or negative divisor when white does not lie above black.
  const float lg_span = at_least(levels_log(white) - lg_black, levels_eps);
  for (size_t b = pos ? 1 : 16; b <= last_used_bin; ++b) {
    if (h[b] == 0) continue;
    const float v = (static_cast<float>(b) + 0.5f) / (16.0f * 255.0f);
    float t;
    if (pos) {
      float q = clamp01((v - black) / at_least(white - black, levels_eps));
      // The crossover term is zero at both ends and largest in the middle: crossover 0.1 lifts q =
      // 0.5 to 0.6.
      q = q + 4.0f * levels.crossover * q * (1.0f - q);
      t = std::pow(q, exponent);
    } else {
      float n = (levels_log(v) - lg_black) / lg_span;
      // Only the top is capped. Values below black stay negative and still reach the print curve,
      // while the clamped q confines the crossover term to the range between the points.
      n = std::isnan(n) ? 1.0f : std::min(n, 1.0f);
      const float q = clamp01(n);
      // White (n = 1) gives 0 and black (n = 0) gives -4 * gamma. With gamma 1, crossover 0.1 and
      // n = 0.5 the result is 4 * (0.5 + 0.1 - 1) = -1.6.
      const float raw = 4.0f * levels.gamma * (n + 4.0f * levels.crossover * q * (1.0f - q) - 1.0f);
      t = std::pow(10.0f, -print_curve_density(raw));
    }
    // A strong negative crossover can push q below zero, where pow may return NaN; the comparison
    // turns both cases into 0.
    const float shown = std::round(255.0f * std::pow(t > 0.0f ? t : 0.0f, display_exponent));
    const auto bin = static_cast<size_t>(std::min(shown >= 0.0f ? shown : 0.0f, 255.0f));
    out[bin] = add_saturating(out[bin], h[b]);
  }
  return out;
}

// Dividing before adding keeps the sum within 32 bits, at the cost of small counts: 2, 2, 2 gives
// 0.
DisplayHistogram combined_display_histogram(const std::array<DisplayHistogram, 3>& ch) {
  DisplayHistogram out{};
  for (size_t b = 0; b < out.size(); ++b) out[b] = ch[0][b] / 3 + ch[1][b] / 3 + ch[2][b] / 3;
  return out;
}

float master_gamma_for_anchor(float anchor, float lo, float white) {
  const float t = std::pow(10.0f, -print_curve_density(4.0f * (anchor - 1.0f)));
  const float v = std::pow(t > 0.0f ? t : 0.0f, display_exponent);
  float pos = clamp01((v - lo / 255.0f) / at_least(white / 255.0f - lo / 255.0f, levels_eps));
  pos = std::clamp(pos, 0.02f, 0.98f);
  return std::clamp(std::sqrt(std::log(pos) / ln_045), 0.75f, 1.35f);
}

std::optional<AutoLevelsSummary> summarise_frame_autolevels(std::span<const FrameAutoLevels> frames) {
  if (frames.size() < 2) return std::nullopt;
  AutoLevelsSummary s;
  s.count = frames.size();
  std::array<std::vector<float>, 3> offsets;
  std::vector<float> lumas, anchors;
  Triple weighted{};
  float weights = 0;
  for (const FrameAutoLevels& f : frames) {
    const float yb = log_luma(f.black);
    // Each offset is relative to its own frame's luma, so the medians describe channel balance
    // separately from overall density.
    for (int c = 0; c < 3; ++c) offsets[c].push_back(std::log10(f.black[c]) - yb);
    lumas.push_back(yb);
    anchors.push_back(f.anchor);
    const float w = weight_of(f.confidence);
    for (int c = 0; c < 3; ++c) weighted[c] += w * f.crossover[c];
    weights += w;
  }
  for (int c = 0; c < 3; ++c) {
    s.offset[c] = autolevels_percentile(offsets[c], 50.0f);
    s.crossover[c] = weighted[c] / weights;
  }
  s.luma = autolevels_percentile(lumas, 50.0f);
  s.anchor = autolevels_percentile(anchors, 50.0f);
  return s;
}

FrameLevels frame_auto_levels(const ChannelHistograms& histograms, const FrameAutoLevels& frame, const Triple& base,
                              std::span<const FrameAutoLevels> roll, uint8_t process) {
  const Triple white = clamped_white(base);
  Triple black = frame.black;
  Triple crossover = frame.crossover;
  if (const auto summary = summarise_frame_autolevels(roll)) {
    // The frame keeps its own dense-end luma and takes the roll's balance.
    const float yb = log_luma(frame.black);
    // Roll offset plus frame luma, back from logs: 0.1 + 1.5 gives 10^1.6, about 39.8.
    for (int c = 0; c < 3; ++c)
      black[c] = std::clamp(std::pow(10.0f, summary->offset[c] + yb), 1.0f, white[c] - 1.0f);
    crossover = summary->crossover;
  }
  FrameLevels levels = init_channel_levels(black, white, crossover, process);
  set_master(levels, combined_display_histogram(display_histograms(histograms, levels, process)));
  // Must follow set_master, whose black and white are inputs here.
  levels.channels[0].gamma = master_gamma_for_anchor(frame.anchor, levels.channels[0].black, levels.channels[0].white);
  return levels;
}

FrameLevels roll_auto_levels(const Triple& base, const AutoLevelsSummary& summary,
                             std::span<const ChannelHistograms> frames, uint8_t process) {
  ChannelHistograms summed{};
  for (const ChannelHistograms& h : frames) add_counts(summed, h);
  return roll_auto_levels(base, summary, summed, process);
}

void add_counts(ChannelHistograms& sum, const ChannelHistograms& frame) {
  for (size_t c = 0; c < 3; ++c)
    for (size_t b = 0; b < histogram_bins; ++b) sum[c][b] = add_saturating(sum[c][b], frame[c][b]);
}

FrameLevels roll_auto_levels(const Triple& base, const AutoLevelsSummary& summary, const ChannelHistograms& summed,
                             uint8_t process) {
  const Triple white = clamped_white(base);
  Triple black{};
  // Unlike the per-frame path, the luma is also the roll's median, so one set of levels serves all
  // frames.
  for (int c = 0; c < 3; ++c)
    black[c] = std::clamp(std::pow(10.0f, summary.offset[c] + summary.luma), 1.0f, white[c] - 1.0f);
  FrameLevels levels = init_channel_levels(black, white, summary.crossover, process);
  set_master(levels, combined_display_histogram(display_histograms(summed, levels, process)));
  levels.channels[0].gamma = master_gamma_for_anchor(summary.anchor, levels.channels[0].black, levels.channels[0].white);
  return levels;
}

FrameLevels histogram_levels(const ChannelHistograms& histograms, bool convert, uint8_t process, const Triple& base,
                             const OwnCalibration& own) {
  FrameLevels levels;
  Triple lo{};
  for (int c = 0; c < 3; ++c) {
    lo[c] = histogram_point(histograms[c], 0.005f, 16);
    const float hi = histogram_point(histograms[c], 0.995f, 16);
    levels.channels[c + 1] = {lo[c], 1.0f, std::max(hi, lo[c] + 1.0f), 0.0f};
  }
  // Without conversion the master keeps its defaults, 0, 1 and 255.
  if (!convert) return levels;
  if (!positive(process)) {
    for (int c = 0; c < 3; ++c) {
      float& white = levels.channels[c + 1].white;
      white = std::max({white, base[c], lo[c] + 1.0f});
    }
  } else {
    Triple lo1{};
    float ratio = 1.0f;
    for (int c = 0; c < 3; ++c) {
      lo1[c] = histogram_point(histograms[c], 0.005f, 1);
      const float b = std::isnan(base[c]) ? 1.0f : std::max(base[c], 1.0f);
      ratio = std::min(ratio, lo1[c] / b);
    }
    // One shared ratio, the smallest of the three, keeps the blacks proportional to their whites.
    // Low points 30, 40, 50 over bases 200, 200, 250 give 0.15, hence blacks 30, 30, 37.5. An own
    // calibration replaces this with a limit per channel.
    ratio = std::clamp(ratio, 0.0f, 0.95f);
    for (int c = 0; c < 3; ++c) {
      ChannelLevels& ch = levels.channels[c + 1];
      ch.white = std::max(base[c], 2.0f);
      const float black = own.present ? std::min(lo1[c], own.values[c]) : ratio * ch.white;
      ch.black = std::clamp(black, 0.0f, ch.white - 1.0f);
    }
  }
  set_master(levels, combined_display_histogram(display_histograms(histograms, levels, process)));
  return levels;
}

Triple clamp_roll_base(const Triple& base) { return clamped_white(base); }

// The cursor advances before solving, so entries without a result are skipped for good and a
// repeated call resumes after the last one returned. The empty roll list makes each frame keep its
// own black points and crossover.
std::optional<FrameStep> autolevels_frame_step(std::span<const FrameEntry> entries, const Triple& roll_base,
                                               uint8_t process, size_t& next) {
  const Triple base = clamp_roll_base(roll_base);
  while (next < entries.size()) {
    const size_t i = next++;
    if (auto solved = solve_frame_autolevels(entries[i].grid, base))
      return FrameStep{i, *solved, frame_auto_levels(entries[i].histograms, *solved, base, {}, process)};
  }
  return std::nullopt;
}

}  // namespace ostrel::legacy
