/*
 * Renders one pixel, either through the table-driven Legacy chain or through the levels
 * conversion, and solves the inverse question of which correction makes a picked pixel neutral.
 * render_pixel chooses the path from hd_on and the presence of tables: Legacy takes each channel
 * through legacy_channel_step and mixes the three in legacy_cube_output, while levels_render
 * branches on invert and process. The pickers reuse the forward steps legacy_code and
 * negative_log_levels, so changing either moves both the render and the pick. correction_keys and
 * legacy_render_params turn stored decisions into the parameters the Legacy steps read.
 */
#include "legacy/pixel_render.h"

#include "base/num.h"
#include "legacy/tables/loader.h"
#include "legacy/tables/validation.h"
#include "records/grade.h"
#include "records/legacy_decisions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ostrel::legacy {
namespace {

// The smallest input: the float nearest 1/65535.
constexpr float input_floor = 1.0f / 65535.0f;
// Floor for the render's level spans and gammas: a white point at or below black divides by this
// instead of by zero or a negative.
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
// 0..1; NaN gives 0.
float clamp01(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

// Linear interpolation at x (capped at the last entry; NaN reads the last).
float table_at(const std::vector<float>& table, float x) {
  // The table must have an entry: size() - 1 is unsigned and would wrap on an empty one.
  const auto last = static_cast<float>(table.size() - 1);
  const float p = x >= 0.0f ? min_or(x, last) : (x < 0.0f ? 0.0f : last);
  const auto i0 = static_cast<size_t>(p);
  // At the last entry both indices are the same and f is 0. With 4 entries, x = 2.25 takes 0.75 of
  // entry 2 and 0.25 of entry 3.
  const size_t i1 = std::min(i0 + 1, table.size() - 1);
  const float f = p - static_cast<float>(i0);
  return (1.0f - f) * table[i0] + f * table[i1];
}

float lev(float v, float lo, float hi, float gamma) {
  const float div = at_least(hi - lo, levels_eps);
  const float exponent = 1.0f / at_least(gamma, levels_eps);
  return std::pow(clamp01((v - lo) / div), exponent);
}

// The correction as a log10 density: 10 steps with no offset are 0.15, a factor of about 0.71 on
// linear light.
float corr_log(const PreviewParams& p, int i) { return (p.correction[i] + p.correction_offset) * density_step; }

float log_span(const PreviewParams& p, int i) {
  return at_least(levels_log(p.white[i]) - levels_log(p.black[i]), levels_eps);
}

// The print density 0..4 of the negative levels conversion.
float print_density(float n, float gamma, float contrast) {
  float raw = 4.0f * gamma * (n - 1.0f);
  // Contrast turns about raw = -print_toe, which stays put at whatever contrast; the density there
  // is about 0.745, so the print passes about 18%.
  raw = -print_toe + contrast * (raw + print_toe);
  float sigma;
  // Both branches are the same logistic, written so that exp gets no positive argument. With a
  // large raw, e / (1 + e) would be infinity over infinity.
  if (raw >= 0.0f) {
    sigma = 1.0f / (1.0f + std::exp(-raw));
  } else {
    const float e = std::exp(raw);
    sigma = e / (1.0f + e);
  }
  return 4.0f * sigma;
}

// L4: display encoding, monochrome, master levels.
Rgb display(const PreviewParams& p, Rgb t, bool monochrome) {
  // fmax turns a negative or NaN into 0 before the fractional power.
  for (float& v : t) v = std::pow(std::fmax(v, 0.0f), display_exponent);
  if (monochrome) {
    // Luma is taken from the encoded values, and its weights add up to 1, so a grey pixel keeps
    // its value.
    const float luma = 0.2126f * t[0] + 0.7152f * t[1] + 0.0722f * t[2];
    t = {luma, luma, luma};
  }
  for (float& v : t) v = lev(v, p.master_black, p.master_white, p.master_gamma);
  return t;
}

NegativeLevels finish_negative(const PreviewParams& p, Rgb n) {
  NegativeLevels out;
  // The mean comes from the three untouched densities, so the order of the channels in the loop
  // does not matter.
  const float mean = (n[0] + n[1] + n[2]) / 3.0f;
  for (int i = 0; i < 3; ++i) {
    out.span[i] = log_span(p, i);
    float v = n[i] + p.coupling * (mean - n[i]);
    const float q = clamp01(v);
    // The crossover term is a bump of height p.crossover at q = 0.5 and zero at 0 and 1, so the
    // end points hold. The correction is divided by the span to put it in normalised units: 0.15
    // over a span of 2 adds 0.075.
    v = v + 4.0f * p.crossover[i] * q * (1.0f - q) + corr_log(p, i) / out.span[i];
    out.n[i] = v;
  }
  return out;
}

// Legacy steps 1 to 6: the code after the hd step.
float legacy_code(const LegacyTables& t, const LegacyRenderParams& p, int i, float input) {
  const auto pedestal = static_cast<float>(t.constants.final_lut.pedestal);
  const float x = input > input_floor ? input : input_floor;  // NaN too
  // 512 codes for each factor of ten below the reference: an input of ref / 10 gives 512 before
  // the offset.
  const float d = clampf(512.0f * std::log10(p.ref[i] / x) + p.off[i], 0.0f, 4095.0f);
  // Gains and slopes are fixed point with 1024 as one, so a gain of 2048 doubles d.
  const float w = clampf(d * p.gains[i] / 1024.0f, 0.0f, 4095.0f);
  const float g = clampf(w * p.slope[i] / 1024.0f + p.goff[i] + pedestal, 0.0f, 4095.0f);
  // The pedestal goes in before the previous clamp and comes out here, so that small negatives
  // survive until v is added. With a pedestal of 100, a value of -50 is held as 50, and v = 60
  // then gives 10, where clamping at 0 first would give 60.
  const float y = clampf(g + p.v[i] - pedestal, 0.0f, 4095.0f);
  if (p.hd_on != 1) return y;
  return table_at(t.hd_table, clampf(y + static_cast<float>(p.hd_shift), 0.0f, 4095.0f));
}

}  // namespace

// Inputs at or below 1e-6, negatives and NaN all give -6, which is also log10(1e-6), so there is
// no jump at the limit.
float levels_log(float x) { return x > 1e-6f ? std::log10(x) : -6.0f; }

// Position of the input between black (0) and white (1) on a log scale, capped above but not
// below. Black 0.01, white 1 and input 0.1 give 0.5.
float negative_n0(const PreviewParams& p, int i, float input) {
  return min_or((levels_log(input) - levels_log(p.black[i])) / log_span(p, i), 1.0f);
}

NegativeLevels negative_log_levels(const PreviewParams& p, float r, float g, float b) {
  return finish_negative(p, {negative_n0(p, 0, r), negative_n0(p, 1, g), negative_n0(p, 2, b)});
}

Rgb negative_levels_from(const PreviewParams& p, const Rgb& n0, bool monochrome) {
  const NegativeLevels nl = finish_negative(p, n0);
  Rgb t;
  for (int i = 0; i < 3; ++i) t[i] = std::pow(10.0f, -print_density(nl.n[i], p.gamma[i], p.contrast));
  return display(p, t, monochrome);
}

Rgb levels_render(const PreviewParams& p, const Rgb& in, bool monochrome) {
  if (!p.invert) {  // L1
    Rgb c;
    for (int i = 0; i < 3; ++i) {
      // This path has no display encoding: the correction scales the light, then the master levels
      // come before the channel's own.
      c[i] = in[i] * std::pow(10.0f, -corr_log(p, i));
      c[i] = lev(c[i], p.master_black, p.master_white, p.master_gamma);
      c[i] = lev(c[i], p.black[i], p.white[i], p.gamma[i]);
    }
    return c;
  }
  if (p.process == 2 || p.process == 3) {  // L2: positive film
    Rgb t;
    for (int i = 0; i < 3; ++i) {
      const float c = in[i] * std::pow(10.0f, -corr_log(p, i));
      float v = clamp01((c - p.black[i]) / at_least(p.white[i] - p.black[i], levels_eps));
      v = v + 4.0f * p.crossover[i] * v * (1.0f - v);
      t[i] = std::pow(v, 1.0f / at_least(p.gamma[i], levels_eps));
      // A contrast of 1 would return the same odds, so the curve is skipped.
      if (p.contrast != 1.0f) {
        // The slide contrast curve, in odds about 18% grey.
        const float tc = clamp01(t[i]);
        float o = tc / at_least(1.0f - tc, 1e-6f);
        constexpr float pivot = 0.18f / (1.0f - 0.18f);
        // Grey at 0.18 stays fixed. At contrast 2, t = 0.5 has odds 1, which become about 4.56,
        // and t ends near 0.82.
        o = pivot * std::pow(o / pivot, p.contrast);
        t[i] = o / (1.0f + o);
      }
    }
    return display(p, t, monochrome);
  }
  // L3: negative film.
  return negative_levels_from(p, {negative_n0(p, 0, in[0]), negative_n0(p, 1, in[1]), negative_n0(p, 2, in[2])},
                              monochrome);
}

float legacy_channel_step(const LegacyTables& t, const LegacyRenderParams& p, int i, float input) {
  const float h = legacy_code(t, p, i, input);
  const float gk = p.gk / 1000.0f;
  // gk is in thousandths and scales the distance from aim: a sum of 600 with aim 400 and gk 500
  // gives 500.
  const float m = clampf((h + p.a0 + p.keys[i]) * gk + p.aim * (1.0f - gk), 0.0f, 1023.0f);
  const auto& rows = t.grad_luts;
  // A grad past the last row uses the last row; rows must not be empty, or size() - 1 wraps.
  const auto& curve = rows[std::min<size_t>(p.grad, rows.size() - 1)][static_cast<size_t>(i)];
  const auto lut5_max = static_cast<float>(t.constants.out.lut5_max);
  // min_or also turns a NaN into lut5_max, so legacy_cube_output receives a number it can cast to
  // an index.
  return min_or(clampf(table_at(curve, m), 0.0f, 1023.0f), lut5_max);
}

Rgb legacy_cube_output(const LegacyTables& t, const Rgb& s) {
  const auto n = static_cast<size_t>(t.colour.lut3d_nodes);
  // The shift is limited before it is narrowed to int. With a shift of 5, an input of 80 lies at
  // 2.5, halfway between nodes 2 and 3.
  const float divisor = std::ldexp(1.0f, static_cast<int>(std::clamp<int64_t>(t.constants.out.lut3d_shift, 0, 62)));
  size_t i0[3], i1[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    const float tt = clampf(s[a] / divisor, 0.0f, static_cast<float>(n - 1));
    i0[a] = static_cast<size_t>(tt);  // floor: tt >= 0
    i1[a] = std::min(i0[a] + 1, n - 1);
    f[a] = tt - static_cast<float>(i0[a]);
  }
  const uint8_t* cube = t.colour.lut3d.data();
  Rgb out;
  for (size_t c = 0; c < 3; ++c) {
    // x from red, y from green, z from blue.
    const auto at = [&](size_t x, size_t y, size_t z) {
      // One whole plane per output channel, with red running fastest: for n = 4, c = 1, z = 2, y =
      // 3 and x = 1 read byte 109.
      return static_cast<float>(cube[((c * n + z) * n + y) * n + x]);
    };
    // In these names the first digit is the green neighbour and the second the blue one; red is
    // already mixed.
    const float x00 = at(i0[0], i0[1], i0[2]) * (1.0f - f[0]) + at(i1[0], i0[1], i0[2]) * f[0];
    const float x10 = at(i0[0], i1[1], i0[2]) * (1.0f - f[0]) + at(i1[0], i1[1], i0[2]) * f[0];
    const float x01 = at(i0[0], i0[1], i1[2]) * (1.0f - f[0]) + at(i1[0], i0[1], i1[2]) * f[0];
    const float x11 = at(i0[0], i1[1], i1[2]) * (1.0f - f[0]) + at(i1[0], i1[1], i1[2]) * f[0];
    const float y0 = x00 * (1.0f - f[1]) + x10 * f[1];
    const float y1 = x01 * (1.0f - f[1]) + x11 * f[1];
    const float o = y0 * (1.0f - f[2]) + y1 * f[2];
    out[c] = table_at(t.colour.lut8[c], clampf(o, 0.0f, 255.0f)) / 255.0f;
  }
  return out;
}

Rgb render_pixel(const LegacyTables* tables, const PreviewParams& params, const Rgb& in, bool monochrome) {
  // Without tables a Legacy request falls back to levels here, whereas pick_neutral_with returns
  // false.
  if (params.legacy.hd_on == hd_no_legacy || tables == nullptr) return levels_render(params, in, monochrome);
  Rgb s;
  for (int i = 0; i < 3; ++i) s[i] = legacy_channel_step(*tables, params.legacy, i, in[i]);
  return legacy_cube_output(*tables, s);
}

Rgb legacy_render_pixel(const PreviewParams& params, float r, float g, float b, bool monochrome) {
  const LegacyTables* tables = params.legacy.hd_on == hd_no_legacy ? nullptr : shared_legacy_tables();
  return render_pixel(tables, params, {r, g, b}, monochrome);
}

namespace {

// P1: the Legacy pick, in code units over the key steps.
std::optional<Rgb> legacy_pick(const LegacyTables& t, const PreviewParams& p, const Rgb& in) {
  Rgb h, delta;
  // a0, gk and aim are shared by the three channels, so equal sums here also give equal m in
  // legacy_channel_step, and the pick can leave them out.
  for (int i = 0; i < 3; ++i) h[i] = legacy_code(t, p.legacy, i, in[i]) + p.legacy.keys[i];
  const auto& scale = t.constants.keys.scale;
  Rgb step;
  for (size_t i = 0; i < 3; ++i) {
    const double s = -static_cast<double>(t.keys.w1[i]) * static_cast<double>(scale[0]) /
                     static_cast<double>(scale[1]);
    // Truncated as correction_keys does it. A whole step of 0 means the correction cannot be
    // solved for by division, so the pick gives up.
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
    // The value that puts this channel at the common normalised level, undoing the formula for n.
    const float target = p.black[i] + span[i] * mean;
    // The sign is negative because a positive correction darkens: halving a channel needs
    // log10(0.5) / -0.015, about +20 steps.
    delta[i] = std::log10(std::fmax(target, 1e-6f) / std::fmax(c[i], 1e-6f)) / -density_step;
  }
  return delta;
}

// P3: a negative; the print densities meet at their mean.
Rgb negative_pick(const PreviewParams& p, const Rgb& in) {
  const NegativeLevels nl = negative_log_levels(p, in[0], in[1], in[2]);
  Rgb d;
  for (int i = 0; i < 3; ++i) d[i] = print_density(nl.n[i], p.gamma[i], p.contrast);
  // A quarter of the mean density is the logistic's value; keeping it off 0 and 1 keeps the
  // logarithm below finite.
  const float s = std::clamp((d[0] + d[1] + d[2]) / 3.0f / 4.0f, 1e-4f, 0.9999f);
  const float r = std::log(s / (1.0f - s));
  // Undoes the contrast about the toe; the loop below then undoes 4 gamma (n - 1) for each
  // channel.
  const float raw0 = (r + print_toe) / at_least(p.contrast, pick_eps) - print_toe;
  Rgb delta;
  for (int i = 0; i < 3; ++i) {
    const float target = raw0 / at_least(4.0f * p.gamma[i], pick_eps) + 1.0f;
    // finish_negative adds the correction after coupling and crossover, so n moves one for one
    // with it. A gap of 0.075 at a span of 2 is 10 steps.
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
  // Checked before the first write, so a failed pick leaves the correction as it was.
  if (!std::all_of(delta.begin(), delta.end(), [](float v) { return std::isfinite(v); })) return false;
  // The common part goes to d and the rest to the colours: deltas 6, 3, 0 add 3 to d and 3, 0, -3
  // to c, m, y, each result held within 30 steps of zero.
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
    // Truncation is towards zero, so -2.7 becomes -2, and sat_cast holds values too large for 32
    // bits at the limit.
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
    // Brings the 16-bit reference to the 0..1 scale of the input it is divided by in legacy_code.
    p.ref[i] = f(roll.reference[i] / 65535.0);
    p.off[i] = f(roll.mapping_offset[i]);
    p.gains[i] = f(roll.gains[i]);
    p.slope[i] = f(frame->slope[i]);
    p.goff[i] = f(frame->offset[i]);
    p.v[i] = f(frame->v[i]);
  }
  p.a0 = f(frame->a0);
  // The user's contrast scales gk and therefore works about aim: g = 800 at contrast 1.25 gives
  // 1000, which keeps codes as they are.
  p.gk = f(frame->g) * correction.contrast;
  p.aim = f(frame->aim);
  p.keys = correction_keys(correction, tables);
  p.hd_shift = roll.hd_shift;
  p.grad = 0;
  p.hd_on = roll.hd_enabled ? 1 : 0;
  return p;
}

}  // namespace ostrel::legacy
