#include "legacy/pixel_render_reference.h"

#include "base/num.h"
#include "base/vector_math.h"
#include "legacy/fixed_point.h"
#include "legacy/tables/loader.h"
#include "legacy/tables/validation.h"
#include "records/grade.h"
#include "records/legacy_decisions.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ostrel::legacy {
namespace {

// The smallest input: the float nearest 1/65535.
constexpr float input_floor = 1.0f / 65535.0f;
constexpr float levels_eps = 0.001f;
constexpr float pick_eps = 1e-4f;
constexpr float density_step = 0.015f;  // one correction step, in density
constexpr float display_exponent = 0.45454544f;
constexpr float print_toe = 1.4746f;  // the print curve's contrast pivot

// lo below lo, hi above hi; a NaN passes through (and is caught where a
// step says what NaN gives).
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
// The smaller; NaN in x gives y.
float min_or(float x, float y) { return x < y ? x : y; }
// x when above e; e when not, and for NaN.
float at_least(float x, float e) { return x > e ? x : e; }
// 0..1; NaN gives 0. Two plain selects, which vector code does too.
float clamp01(float x) {
  const float y = x > 0.0f ? x : 0.0f;
  return y < 1.0f ? y : 1.0f;
}

// The print curve's 4 σ(raw) from e = e^-|raw|: 1 / (1 + e) for raw at or
// above 0, e / (1 + e) below, so the exponential never overflows.
float logistic_density(float raw, float e) { return 4.0f * ((raw >= 0.0f ? 1.0f : e) / (1.0f + e)); }

}  // namespace

LevelsPoints levels_points(float lo, float hi, float gamma) {
  return {lo, at_least(hi - lo, levels_eps), 1.0f / at_least(gamma, levels_eps)};
}

float apply_levels(const LevelsPoints& l, float v) {
  const float x = clamp01((v - l.lo) / l.divisor);
  return l.exponent == 1.0f ? x : fast_pow(x, l.exponent);  // pow(x, 1) is x
}

namespace {

// The runs of the row forms (negative_levels_row, levels_meet_row). Each
// step goes over a whole run of one channel's values in a plain loop of a
// fixed length, which the compiler turns into vector code; a short last
// run works on the previous run's values past its end (or zeros) and
// leaves them out of the result.
constexpr size_t run = 64;
using Run = float[run];

// apply_levels over a run, in place.
void apply_levels_run(const LevelsPoints& l, Run& values) {
  const float lo = l.lo, divisor = l.divisor;
  for (float& v : values) v = clamp01((v - lo) / divisor);
  if (l.exponent != 1.0f) pow_span(values, l.exponent, values);
}

float lev(float v, float lo, float hi, float gamma) { return apply_levels(levels_points(lo, hi, gamma), v); }

float corr_log(const PreviewParams& p, int i) { return (p.correction[i] + p.correction_offset) * density_step; }

float log_span(const PreviewParams& p, int i) {
  return at_least(levels_log(p.white[i]) - levels_log(p.black[i]), levels_eps);
}

// Where a channel's normalised density n sits on the print curve (the
// logistic's argument), from 4 gamma and the contrast about the toe.
float print_raw(float n, float gamma4, float contrast) {
  const float raw = gamma4 * (n - 1.0f);
  return -print_toe + contrast * (raw + print_toe);
}

// The print density 0..4 of the negative levels conversion, from 4 gamma.
float print_density4(float n, float gamma4, float contrast) {
  return print_curve_density(print_raw(n, gamma4, contrast));
}

float print_density(float n, float gamma, float contrast) { return print_density4(n, 4.0f * gamma, contrast); }

// L4, per channel: the display encoding.
float display_encode(float t) { return std::pow(t > 0.0f ? t : 0.0f, display_exponent); }  // NaN gives 0

// One channel of the negative after coupling towards `mean`: crossover
// (cross4 = 4 crossover) and correction (the correction's log over the
// span). In two steps, the coupled value v and then the rest with
// q = clamp01(v), which the row form takes in a loop each.
float coupled(float coupling, float n0, float mean) { return n0 + coupling * (mean - n0); }
float crossed(float cross4, float corr_per_span, float v, float q) {
  return v + cross4 * q * (1.0f - q) + corr_per_span;
}
float negative_n(float coupling, float cross4, float corr_per_span, float n0, float mean) {
  const float v = coupled(coupling, n0, mean);
  return crossed(cross4, corr_per_span, v, clamp01(v));
}

float negative_n(const NegativeFrame& f, int i, float n0, float mean) {
  return negative_n(f.coupling, f.cross4[i], f.corr_per_span[i], n0, mean);
}

// The exponent that shows a print density D: the print passes 10^-D and
// the display encoding raises that to 1/2.2, together 10^(-D / 2.2).
float display_power(float density) { return -display_exponent * density; }
// The shown value from 10^display_power; a NaN density gives 0.
float shown(float t) { return t > 0.0f ? t : 0.0f; }

// L3 after the densities: the print curve, then the display encoding.
float negative_tail(float gamma4, float contrast, float n) {
  const float raw = print_raw(n, gamma4, contrast);
  const float density = logistic_density(raw, fast_exp(-std::fabs(raw)));
  return shown(fast_exp10(display_power(density)));
}

// L2 for one channel, display-encoded.
float positive_channel(const PreviewParams& p, int i, float input) {
  const float c = input * std::pow(10.0f, -corr_log(p, i));
  float v = clamp01((c - p.black[i]) / at_least(p.white[i] - p.black[i], levels_eps));
  v = v + 4.0f * p.crossover[i] * v * (1.0f - v);
  float t = std::pow(v, 1.0f / at_least(p.gamma[i], levels_eps));
  if (p.contrast != 1.0f) {
    // The slide contrast curve, in odds about 18% grey.
    const float tc = clamp01(t);
    float o = tc / at_least(1.0f - tc, 1e-6f);
    constexpr float pivot = 0.18f / (1.0f - 0.18f);
    o = pivot * std::pow(o / pivot, p.contrast);
    t = o / (1.0f + o);
  }
  return display_encode(t);
}

// L1 for one channel.
float unconverted_channel(const PreviewParams& p, int i, float input) {
  float c = input * std::pow(10.0f, -corr_log(p, i));
  c = lev(c, p.master_black, p.master_white, p.master_gamma);
  return lev(c, p.black[i], p.white[i], p.gamma[i]);
}

bool positive(const PreviewParams& p) { return p.process == 2 || p.process == 3; }

NegativeLevels finish_negative(const NegativeFrame& f, const Rgb& n0) {
  NegativeLevels out;
  const float mean = (n0[0] + n0[1] + n0[2]) / 3.0f;
  for (int i = 0; i < 3; ++i) {
    out.span[i] = f.spans[i];
    out.n[i] = negative_n(f, i, n0[i], mean);
  }
  return out;
}

float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

Rgb meet(const LevelsPoints& master, const Rgb& u, bool monochrome) {
  Rgb out = u;
  if (monochrome) out.fill(luma(u[0], u[1], u[2]));
  for (float& v : out) v = apply_levels(master, v);
  return out;
}

// Legacy steps 1 to 6: the code after the hd step.
float legacy_code(const LegacyTables& t, const LegacyRenderParams& p, int i, float input) {
  const auto pedestal = static_cast<float>(t.constants.final_lut.pedestal);
  const float x = input > input_floor ? input : input_floor;  // NaN too
  const float d = clampf(512.0f * std::log10(p.ref[i] / x) + p.off[i], 0.0f, 4095.0f);
  const float w = clampf(d * p.gains[i] / 1024.0f, 0.0f, 4095.0f);
  const float g = clampf(w * p.slope[i] / 1024.0f + p.goff[i] + pedestal, 0.0f, 4095.0f);
  const float y = clampf(g + p.v[i] - pedestal, 0.0f, 4095.0f);
  if (p.hd_on != 1) return y;
  return lookup(t.hd_table, clampf(y + static_cast<float>(p.hd_shift), 0.0f, 4095.0f));
}

}  // namespace

float levels_log(float x) { return x > 1e-6f ? std::log10(x) : -6.0f; }

float print_curve_density(float raw) { return logistic_density(raw, std::exp(-std::fabs(raw))); }

namespace {

// The first normalised density from the input's lg and the channel's
// black point lg and log span.
float n0_from_log(float input_log, float black_log, float span) {
  return min_or((input_log - black_log) / span, 1.0f);
}

// levels_log(v / 65535) for every 16-bit v, made once for the process: the
// tables of a negative take their inputs' logarithms from here instead of
// once per entry.
const std::vector<float>& sixteen_bit_logs() {
  static const std::vector<float> logs = [] {
    std::vector<float> l(65536);
    for (size_t v = 0; v < l.size(); ++v) l[v] = levels_log(static_cast<float>(v) / 65535.0f);
    return l;
  }();
  return logs;
}

}  // namespace

float negative_n0(const PreviewParams& p, int i, float input) {
  return n0_from_log(levels_log(input), levels_log(p.black[i]), log_span(p, i));
}

Rgb negative_log_spans(const PreviewParams& p) { return {log_span(p, 0), log_span(p, 1), log_span(p, 2)}; }

NegativeFrame negative_frame(const PreviewParams& p) {
  NegativeFrame f;
  f.spans = negative_log_spans(p);
  for (int i = 0; i < 3; ++i) {
    f.cross4[i] = 4.0f * p.crossover[i];
    f.corr_per_span[i] = corr_log(p, i) / f.spans[i];
    f.gamma4[i] = 4.0f * p.gamma[i];
  }
  f.coupling = p.coupling;
  f.contrast = p.contrast;
  f.master = levels_points(p.master_black, p.master_white, p.master_gamma);
  return f;
}

NegativeLevels negative_log_levels(const PreviewParams& p, float r, float g, float b) {
  return finish_negative(negative_frame(p), {negative_n0(p, 0, r), negative_n0(p, 1, g), negative_n0(p, 2, b)});
}

Rgb negative_levels_from(const NegativeFrame& f, const Rgb& n0, bool monochrome) {
  const NegativeLevels nl = finish_negative(f, n0);
  Rgb u;
  for (int i = 0; i < 3; ++i) u[i] = negative_tail(f.gamma4[i], f.contrast, nl.n[i]);
  return meet(f.master, u, monochrome);
}

namespace {

void transpose_in(const float* rgb, size_t n, Run* channels) {
  for (size_t k = 0; k < n; ++k)
    for (size_t c = 0; c < 3; ++c) channels[c][k] = rgb[3 * k + c];
}

void transpose_out(const Run* channels, size_t n, float* rgb) {
  for (size_t k = 0; k < n; ++k)
    for (size_t c = 0; c < 3; ++c) rgb[3 * k + c] = channels[c][k];
}

// meet over a run: the channels in three arrays.
void meet_run(const LevelsPoints& master, Run* u, bool monochrome) {
  if (monochrome)
    for (size_t k = 0; k < run; ++k) u[0][k] = u[1][k] = u[2][k] = luma(u[0][k], u[1][k], u[2][k]);
  for (size_t c = 0; c < 3; ++c) apply_levels_run(master, u[c]);
}

}  // namespace

// negative_levels_from over runs of pixels, step by step over the run so
// the exponentials go through their span forms: the mean, negative_n and
// print_raw, the logistic's e^-|raw|, the density, the displayed power of
// ten, then meet.
void negative_levels_row(const NegativeFrame& f, const float* n0, size_t count, float* out, bool monochrome) {
  alignas(32) Run v[3] = {};
  alignas(32) Run e[3];
  alignas(32) Run mean;
  for (size_t start = 0; start < count; start += run) {
    const size_t n = std::min(run, count - start);
    transpose_in(n0 + 3 * start, n, v);
    for (size_t k = 0; k < run; ++k) mean[k] = (v[0][k] + v[1][k] + v[2][k]) / 3.0f;
    for (size_t c = 0; c < 3; ++c) {
      float* x = v[c];
      float* ex = e[c];
      const float coupling = f.coupling, cross4 = f.cross4[c], corr = f.corr_per_span[c];
      const float gamma4 = f.gamma4[c], contrast = f.contrast;
      for (size_t k = 0; k < run; ++k) {
        x[k] = coupled(coupling, x[k], mean[k]);
        ex[k] = clamp01(x[k]);
      }
      for (size_t k = 0; k < run; ++k) {
        x[k] = print_raw(crossed(cross4, corr, x[k], ex[k]), gamma4, contrast);
        ex[k] = -std::fabs(x[k]);
      }
      exp_span(e[c], e[c]);
      for (size_t k = 0; k < run; ++k) x[k] = display_power(logistic_density(x[k], ex[k]));
      exp10_span(v[c], v[c]);
      for (size_t k = 0; k < run; ++k) x[k] = shown(x[k]);
    }
    meet_run(f.master, v, monochrome);
    transpose_out(v, n, out + 3 * start);
  }
}

void levels_meet_row(const PreviewParams& p, const float* u, size_t count, float* out, bool monochrome) {
  alignas(32) Run v[3] = {};
  const LevelsPoints master = levels_points(p.master_black, p.master_white, p.master_gamma);
  for (size_t start = 0; start < count; start += run) {
    const size_t n = std::min(run, count - start);
    transpose_in(u + 3 * start, n, v);
    meet_run(master, v, monochrome);
    transpose_out(v, n, out + 3 * start);
  }
}

bool levels_meet_needed(const PreviewParams& p) { return p.invert; }

bool levels_per_channel(const PreviewParams& p) { return !p.invert || positive(p) || p.coupling == 0.0f; }

float levels_channel(const PreviewParams& p, int i, float input) {
  if (!p.invert) return unconverted_channel(p, i, input);
  if (positive(p)) return positive_channel(p, i, input);
  // Uncoupled: n0 + 0 * (mean - n0) is n0 whatever the mean.
  const float n = negative_n(p.coupling, 4.0f * p.crossover[i], corr_log(p, i) / log_span(p, i),
                             negative_n0(p, i, input), 0.0f);
  return negative_tail(4.0f * p.gamma[i], p.contrast, n);
}

void negative_n0_values(const PreviewParams& p, int i, std::span<const uint16_t> inputs, float* out) {
  const float black_log = levels_log(p.black[i]);
  const float span = log_span(p, i);
  const float* logs = sixteen_bit_logs().data();
  for (size_t k = 0; k < inputs.size(); ++k) out[k] = n0_from_log(logs[inputs[k]], black_log, span);
}

void levels_channel_values(const PreviewParams& p, int i, std::span<const uint16_t> inputs, float* out) {
  const size_t count = inputs.size();
  if (!p.invert || positive(p)) {
    for (size_t k = 0; k < count; ++k) out[k] = levels_channel(p, i, static_cast<float>(inputs[k]) / 65535.0f);
    return;
  }
  // levels_channel's uncoupled negative with the frame's constants worked
  // out once, and negative_tail over runs so that its exponentials go
  // through their span forms (the same bits as the scalar ones).
  negative_n0_values(p, i, inputs, out);
  const float coupling = p.coupling, cross4 = 4.0f * p.crossover[i];
  const float corr_per_span = corr_log(p, i) / log_span(p, i);
  const float gamma4 = 4.0f * p.gamma[i], contrast = p.contrast;
  alignas(32) Run x = {};
  alignas(32) Run e;
  for (size_t start = 0; start < count; start += run) {
    const size_t n = std::min(run, count - start);
    std::copy(out + start, out + start + n, x);
    for (size_t k = 0; k < run; ++k) {
      x[k] = print_raw(negative_n(coupling, cross4, corr_per_span, x[k], 0.0f), gamma4, contrast);
      e[k] = -std::fabs(x[k]);
    }
    exp_span(e, e);
    for (size_t k = 0; k < run; ++k) x[k] = display_power(logistic_density(x[k], e[k]));
    exp10_span(x, x);
    for (size_t k = 0; k < n; ++k) out[start + k] = shown(x[k]);
  }
}

Rgb levels_meet(const PreviewParams& p, const Rgb& u, bool monochrome) {
  return meet(levels_points(p.master_black, p.master_white, p.master_gamma), u, monochrome);
}

Rgb levels_render(const PreviewParams& p, const Rgb& in, bool monochrome) {
  if (!p.invert) return {unconverted_channel(p, 0, in[0]), unconverted_channel(p, 1, in[1]),
                         unconverted_channel(p, 2, in[2])};
  if (positive(p))
    return levels_meet(p, {positive_channel(p, 0, in[0]), positive_channel(p, 1, in[1]), positive_channel(p, 2, in[2])},
                       monochrome);
  return negative_levels_from(negative_frame(p),
                              {negative_n0(p, 0, in[0]), negative_n0(p, 1, in[1]), negative_n0(p, 2, in[2])},
                              monochrome);
}

float legacy_channel_step(const LegacyTables& t, const LegacyRenderParams& p, int i, float input) {
  const float h = legacy_code(t, p, i, input);
  const float gk = p.gk / 1000.0f;
  const float m = clampf((h + p.a0 + p.keys[i]) * gk + p.aim * (1.0f - gk), 0.0f, 1023.0f);
  const auto& rows = t.grad_luts;
  const auto& curve = rows[std::min<size_t>(p.grad, rows.size() - 1)][static_cast<size_t>(i)];
  const auto lut5_max = static_cast<float>(t.constants.out.lut5_max);
  return min_or(clampf(lookup(curve, m), 0.0f, 1023.0f), lut5_max);
}

CubeView cube_view(const LegacyTables& t) {
  const int shift = static_cast<int>(std::clamp<int64_t>(t.constants.out.lut3d_shift, 0, 62));
  return {t.lut3d_nodes.data(), static_cast<size_t>(t.colour.lut3d_nodes), std::ldexp(1.0f, -shift),
          t.colour.lut8.data()};
}

namespace {

// The three outputs of one node (a fourth lane of 0).
inline __m128 node_values(const float* node) { return _mm_loadu_ps(node); }

// a * (1 - f) + b * f, lane by lane.
inline __m128 mix(__m128 a, __m128 b, __m128 f, __m128 one_minus_f) {
  return _mm_add_ps(_mm_mul_ps(a, one_minus_f), _mm_mul_ps(b, f));
}

}  // namespace

Rgb legacy_cube_output(const CubeView& view, const Rgb& s) {
  // The three inputs side by side: t = clamp(s / 2^shift, 0, N - 1) (s is
  // never NaN), its node i0 = floor(t) and the weight f = t - i0.
  const auto n = static_cast<int32_t>(view.n);
  const __m128 t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_setr_ps(s[0], s[1], s[2], 0.0f), _mm_set1_ps(view.inverse_divisor)),
                                         _mm_setzero_ps()),
                              _mm_set1_ps(static_cast<float>(n - 1)));
  const __m128i i0 = _mm_cvttps_epi32(t);
  const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(i0));
  alignas(16) int32_t node[4];
  alignas(16) float w[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(node), i0);
  _mm_store_ps(w, f);
  // x from red, y from green, z from blue; a last node is its own next one.
  const size_t sx = node[0] + 1 < n ? 4 : 0;
  const size_t sy = node[1] + 1 < n ? 4 * view.n : 0;
  const size_t sz = node[2] + 1 < n ? 4 * view.n * view.n : 0;
  const float* p = view.nodes + 4 * ((static_cast<size_t>(node[2]) * view.n + static_cast<size_t>(node[1])) * view.n +
                                     static_cast<size_t>(node[0]));
  // Trilinear, the three output channels side by side: along x, then y, then z.
  const __m128 fx = _mm_set1_ps(w[0]), gx = _mm_set1_ps(1.0f - w[0]);
  const __m128 fy = _mm_set1_ps(w[1]), gy = _mm_set1_ps(1.0f - w[1]);
  const __m128 fz = _mm_set1_ps(w[2]), gz = _mm_set1_ps(1.0f - w[2]);
  const __m128 x00 = mix(node_values(p), node_values(p + sx), fx, gx);
  const __m128 x10 = mix(node_values(p + sy), node_values(p + sy + sx), fx, gx);
  const __m128 x01 = mix(node_values(p + sz), node_values(p + sz + sx), fx, gx);
  const __m128 x11 = mix(node_values(p + sz + sy), node_values(p + sz + sy + sx), fx, gx);
  const __m128 o = mix(mix(x00, x10, fy, gy), mix(x01, x11, fy, gy), fz, gz);
  // The output curves at clamp(o, 0, 255) (o is never NaN), over 255.
  const __m128 q = _mm_min_ps(_mm_max_ps(o, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i k0 = _mm_cvttps_epi32(q);
  const __m128 g = _mm_sub_ps(q, _mm_cvtepi32_ps(k0));
  alignas(16) int32_t k[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), k0);
  const auto entry = [&](size_t c, size_t step) {
    const std::vector<float>& curve = view.lut8[c];
    return curve[std::min(static_cast<size_t>(k[c]) + step, curve.size() - 1)];
  };
  const __m128 lo = _mm_setr_ps(entry(0, 0), entry(1, 0), entry(2, 0), 0.0f);
  const __m128 hi = _mm_setr_ps(entry(0, 1), entry(1, 1), entry(2, 1), 0.0f);
  const __m128 out = _mm_div_ps(mix(lo, hi, g, _mm_sub_ps(_mm_set1_ps(1.0f), g)), _mm_set1_ps(255.0f));
  alignas(16) float r[4];
  _mm_store_ps(r, out);
  return {r[0], r[1], r[2]};
}

Rgb render_pixel(const LegacyTables* tables, const PreviewParams& params, const Rgb& in, bool monochrome) {
  if (params.legacy.hd_on == hd_no_legacy || tables == nullptr) return levels_render(params, in, monochrome);
  Rgb s;
  for (int i = 0; i < 3; ++i) s[i] = legacy_channel_step(*tables, params.legacy, i, in[i]);
  return legacy_cube_output(cube_view(*tables), s);
}

Rgb legacy_render_pixel(const PreviewParams& params, float r, float g, float b, bool monochrome) {
  const LegacyTables* tables = params.legacy.hd_on == hd_no_legacy ? nullptr : shared_legacy_tables();
  return render_pixel(tables, params, {r, g, b}, monochrome);
}

namespace {

// P1: the Legacy pick, in code units over the key steps.
std::optional<Rgb> legacy_pick(const LegacyTables& t, const PreviewParams& p, const Rgb& in) {
  Rgb h, delta;
  for (int i = 0; i < 3; ++i) h[i] = legacy_code(t, p.legacy, i, in[i]) + p.legacy.keys[i];
  const auto& scale = t.constants.keys.scale;
  Rgb step;
  for (size_t i = 0; i < 3; ++i) {
    const double s = -static_cast<double>(t.keys.w1[i]) * static_cast<double>(scale[0]) /
                     static_cast<double>(scale[1]);
    const int32_t whole = sat_cast<int32_t>(std::trunc(s));
    if (whole == 0) return std::nullopt;
    step[i] = static_cast<float>(whole);
  }
  const float mean = (h[0] + h[1] + h[2]) / 3.0f;
  for (int i = 0; i < 3; ++i) delta[i] = (mean - h[i]) / step[i];
  return delta;
}

// P2: levels without inversion, or a positive.
Rgb linear_pick(const PreviewParams& p, const Rgb& in) {
  Rgb c, span, n, delta;
  for (int i = 0; i < 3; ++i) {
    c[i] = in[i] * std::pow(10.0f, -density_step * (p.correction[i] + p.correction_offset));
    span[i] = at_least(p.white[i] - p.black[i], pick_eps);
    n[i] = (c[i] - p.black[i]) / span[i];
  }
  const float mean = (n[0] + n[1] + n[2]) / 3.0f;
  for (int i = 0; i < 3; ++i) {
    const float target = p.black[i] + span[i] * mean;
    delta[i] = std::log10(std::fmax(target, 1e-6f) / std::fmax(c[i], 1e-6f)) / -density_step;
  }
  return delta;
}

// P3: a negative; the print densities meet at their mean.
Rgb negative_pick(const PreviewParams& p, const Rgb& in) {
  const NegativeLevels nl = negative_log_levels(p, in[0], in[1], in[2]);
  Rgb d;
  for (int i = 0; i < 3; ++i) d[i] = print_density(nl.n[i], p.gamma[i], p.contrast);
  const float s = std::clamp((d[0] + d[1] + d[2]) / 3.0f / 4.0f, 1e-4f, 0.9999f);
  const float r = std::log(s / (1.0f - s));
  const float raw0 = (r + print_toe) / at_least(p.contrast, pick_eps) - print_toe;
  Rgb delta;
  for (int i = 0; i < 3; ++i) {
    const float target = raw0 / at_least(4.0f * p.gamma[i], pick_eps) + 1.0f;
    delta[i] = (target - nl.n[i]) * nl.span[i] / density_step;
  }
  return delta;
}

}  // namespace

bool pick_neutral_with(const LegacyTables* tables, Correction& correction, const PreviewParams& params, uint8_t r8,
                       uint8_t g8, uint8_t b8) {
  const Rgb in = {static_cast<float>(r8) / 255.0f, static_cast<float>(g8) / 255.0f, static_cast<float>(b8) / 255.0f};
  Rgb delta;
  if (params.legacy.hd_on != hd_no_legacy) {
    if (tables == nullptr) return false;
    const auto solved = legacy_pick(*tables, params, in);
    if (!solved) return false;
    delta = *solved;
  } else if (!params.invert || params.process == 2 || params.process == 3) {
    delta = linear_pick(params, in);
  } else {
    delta = negative_pick(params, in);
  }
  if (!std::all_of(delta.begin(), delta.end(), [](float v) { return std::isfinite(v); })) return false;
  const float mean = (delta[0] + delta[1] + delta[2]) / 3.0f;
  const auto moved = [](float v, float by) { return std::clamp(v + by, -30.0f, 30.0f); };
  correction.c = moved(correction.c, delta[0] - mean);
  correction.m = moved(correction.m, delta[1] - mean);
  correction.y = moved(correction.y, delta[2] - mean);
  correction.d = moved(correction.d, mean);
  return true;
}

bool pick_neutral_correction(Correction& correction, const PreviewParams& params, uint8_t r8, uint8_t g8,
                             uint8_t b8) {
  const LegacyTables* tables = params.legacy.hd_on == hd_no_legacy ? nullptr : shared_legacy_tables();
  return pick_neutral_with(tables, correction, params, r8, g8, b8);
}

Rgb correction_keys(const Correction& correction, const LegacyTables* tables) {
  if (tables == nullptr) return {};
  const std::array<double, 3> k = {correction.c, correction.m, correction.y};
  const auto& scale = tables->constants.keys.scale;
  Rgb keys;
  for (size_t i = 0; i < 3; ++i) {
    const double w = static_cast<double>(tables->keys.w1[i]) * k[i] +
                     static_cast<double>(tables->keys.w2[i]) * static_cast<double>(correction.d);
    const double v = -w * static_cast<double>(scale[0]) / static_cast<double>(scale[1]);
    keys[i] = static_cast<float>(sat_cast<int32_t>(std::trunc(v)));
  }
  return keys;
}

LegacyRenderParams legacy_render_params(const RollDecisions& roll, const FrameDecisions* frame,
                                        const Correction& correction, const LegacyTables* tables) {
  LegacyRenderParams p;
  if (frame == nullptr) return p;  // hd_on 2: levels
  const auto f = [](auto v) { return static_cast<float>(v); };
  for (size_t i = 0; i < 3; ++i) {
    p.ref[i] = f(roll.reference[i] / 65535.0);
    p.off[i] = f(roll.mapping_offset[i]);
    p.gains[i] = f(roll.gains[i]);
    p.slope[i] = f(frame->slope[i]);
    p.goff[i] = f(frame->offset[i]);
    p.v[i] = f(frame->v[i]);
  }
  p.a0 = f(frame->a0);
  p.gk = f(frame->g) * correction.contrast;
  p.aim = f(frame->aim);
  p.keys = correction_keys(correction, tables);
  p.hd_shift = roll.hd_shift;
  p.grad = 0;
  p.hd_on = roll.hd_enabled ? 1 : 0;
  return p;
}

}  // namespace ostrel::legacy
