/*
 * Computes displayed brightness from scan values and carries a scan histogram through that curve.
 * The constructor reduces the levels to offsets, spans and exponents, so each sample costs just
 * the arithmetic of the call operator. Processes 2 and 3 take a rising linear path, the others a
 * falling logarithmic one, and both end in the same master levels step.
 */
#include "gui/processing/display_curve.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

// The floor of a span: at least 0.001, a value that is not a number too.
float span_floor(float x) { return x >= 0.001f ? x : 0.001f; }

float log10_or_floor(float x) { return x > 1e-6f ? std::log10(x) : -6.0f; }  // NaN fails the test too

float exponent_of(float gamma) { return gamma > 0.001f ? 1.0f / gamma : 999.99994f; }

float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Two forms of one function: the exponent passed to exp is never positive, so a large input of
// either sign cannot overflow it.
float logistic(float raw) {
  if (raw >= 0.0f) return 1.0f / (1.0f + std::exp(-raw));
  const float e = std::exp(raw);
  return e / (1.0f + e);
}

}  // namespace

DisplayCurve::DisplayCurve(const legacy::ChannelLevels& channel, const legacy::ChannelLevels& master, uint8_t process)
    : process_(process),
      black_(channel.black / 255.0f),
      white_(channel.white / 255.0f),
      crossover_(channel.crossover),
      gamma_(channel.gamma) {
  log_black_ = log10_or_floor(black_);
  span_ = span_floor(log10_or_floor(white_) - log_black_);
  master_black_ = master.black / 255.0f;
  master_span_ = span_floor(master.white / 255.0f - master_black_);
  master_exponent_ = exponent_of(master.gamma);
}

float DisplayCurve::operator()(float x) const {
  float t = 0.0f;
  if (process_ == 2 || process_ == 3) {
    const float xp = clamp01((x - black_) / span_floor(white_ - black_));
    const float base = xp + 4.0f * crossover_ * xp * (1.0f - xp);
    t = std::pow(base, exponent_of(gamma_));
  } else {
    float n = (log10_or_floor(x) - log_black_) / span_;
    n = n <= 1.0f ? n : 1.0f;  // NaN gives 1
    const float m = clamp01(n);
    // The crossover bends the middle and leaves both ends in place: it adds the full crossover at
    // m = 0.5 and nothing at 0 or 1.
    n = n + 4.0f * crossover_ * m * (1.0f - m);
    // With gamma 1, n = 1 gives raw 0 and t = 0.01, while n = 0 gives raw -4 and t near 0.85:
    // denser scan values come out brighter.
    const float raw = (n - 1.0f) * 4.0f * gamma_;
    t = std::pow(10.0f, -4.0f * logistic(raw));
  }
  float r = std::pow(std::max(t, 0.0f), 0.45454544f);
  r = clamp01((r - master_black_) / master_span_);
  return std::pow(r, master_exponent_);
}

float display_curve(const DisplayCurve& curve, float x) { return curve(x); }

void tone_curve_samples(std::array<float, 256>& out, std::span<const uint32_t, legacy::histogram_bins> scan,
                        const legacy::ChannelLevels& channel, const legacy::ChannelLevels& master, uint8_t process) {
  out.fill(0.0f);
  const DisplayCurve curve(channel, master, process);
  for (size_t i = 0; i < scan.size(); ++i) {
    const uint32_t count = scan[i];
    if (count == 0) continue;
    const float n = static_cast<float>(count);
    const float a = curve(static_cast<float>(i) / 4096.0f) * 255.0f;
    const float z = curve(static_cast<float>(i + 1) / 4096.0f) * 255.0f;
    // The curve may fall, so the bin's left edge can give the higher level.
    const float lo = std::min(a, z);
    const float hi = std::max(a, z);
    if (hi - lo < 1.0f) {
      const float bin = std::round(lo);
      out[bin > 0.0f ? (bin < 255.0f ? static_cast<size_t>(bin) : 255) : 0] += n;
      continue;
    }
    const float first_f = std::floor(lo);
    const size_t first = first_f > 0.0f ? static_cast<size_t>(first_f) : 0;
    const size_t last = static_cast<size_t>(std::min(std::ceil(hi), 255.0f));
    for (size_t j = first; j <= last && first <= last; ++j) {
      const float jf = static_cast<float>(j);
      // The share is the overlap with level j over the whole width: 10.2 to 12.7 puts 32% in 10,
      // 40% in 11 and 28% in 12.
      out[j] += n * std::max(std::min(hi, jf + 1.0f) - std::max(lo, jf), 0.0f) / (hi - lo);
    }
  }
}

}  // namespace ostrel::gui
