// The per-pixel render, the reference: one scanner pixel (0..1 a channel) to
// one positive pixel (0..1), through the Legacy chain of density codes, the frame's
// decisions and the Legacy tables when the frame has decisions and the
// tables loaded, else through levels with film inversion. Also the neutral
// pick, which solves the correction that makes a displayed pixel grey.
//
// Legacy chain, per channel: density code d = 512 log10(ref / x) + off,
// gain, slope and balance, the optional hd curve, contrast about `aim`,
// the standard curve (0..1023); then the colour cube (trilinear) and the
// output curves lut8 over the three together. Every step clamps, every
// table index is capped: nothing here fails or allocates.
//
// Its fast form over 16-bit pixels is PixelRenderer (pixel_render_fast.h),
// bit for bit the same; whole frames go through frame_render.h.
#pragma once

#include "legacy/render_params.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {
struct Correction;
}

namespace ostrel::legacy {

// The renders with the process's shared tables (loaded on first use).
Rgb legacy_render_pixel(const PreviewParams& params, float r, float g, float b, bool monochrome);
bool pick_neutral_correction(Correction& correction, const PreviewParams& params, uint8_t r8, uint8_t g8,
                             uint8_t b8);

// The same with the tables given (null: the tables are unavailable).
Rgb render_pixel(const LegacyTables* tables, const PreviewParams& params, const Rgb& in, bool monochrome);
bool pick_neutral_with(const LegacyTables* tables, Correction& correction, const PreviewParams& params,
                       uint8_t r8, uint8_t g8, uint8_t b8);

// The normalised log densities of the negative levels conversion, with
// coupling, crossover and correction applied, and their log spans.
struct NegativeLevels {
  Rgb n{};
  Rgb span{};
};
NegativeLevels negative_log_levels(const PreviewParams& params, float r, float g, float b);

// The pieces the cached renderer shares; the direct render is made of the
// same calls, so both give the same bits.
//
// Legacy steps 1 to 8 for channel i: the standard-curve value 0..lut5_max.
float legacy_channel_step(const LegacyTables& tables, const LegacyRenderParams& p, int i, float input);
// Legacy steps 9 and 10 (the cube and the output curves) with what they
// read of the tables.
struct CubeView {
  const float* nodes = nullptr;  // n^3 nodes of R, G, B, 0
  size_t n = 0;
  float inverse_divisor = 1;  // 2^-lut3d_shift
  const std::vector<float>* lut8 = nullptr;  // three curves
};
CubeView cube_view(const LegacyTables& tables);
Rgb legacy_cube_output(const CubeView& view, const Rgb& s);

// The levels conversion in stages. Per channel, what depends on that
// channel alone: without inversion the whole conversion; for a positive,
// or a negative whose channels are not coupled, the display-encoded value
// before the three meet. Then levels_meet: monochrome and master levels.
bool levels_per_channel(const PreviewParams& params);  // no coupling across channels
bool levels_meet_needed(const PreviewParams& params);  // inversion on
float levels_channel(const PreviewParams& params, int i, float input);
// levels_channel for each 16-bit input v (as v / 65535) into out[k], bit
// for bit, with what depends on the frame alone worked out once: the fill
// of the cached renderer's tables.
void levels_channel_values(const PreviewParams& params, int i, std::span<const uint16_t> inputs, float* out);
Rgb levels_meet(const PreviewParams& params, const Rgb& u, bool monochrome);
Rgb levels_render(const PreviewParams& params, const Rgb& in, bool monochrome);
// A coupled negative from its first normalised densities:
// min((lg(x) - lg(black)) / span, 1) for each channel (negative_n0).
float negative_n0(const PreviewParams& params, int i, float input);
// negative_n0 for each 16-bit input, bit for bit.
void negative_n0_values(const PreviewParams& params, int i, std::span<const uint16_t> inputs, float* out);
// What the rest of a coupled negative reads of a frame's parameters,
// worked out once for the frame: the values the per-pixel formulas give.
struct LevelsPoints {
  float lo = 0;
  float divisor = 1;   // max(hi - lo, 0.001)
  float exponent = 1;  // 1 / max(gamma, 0.001)
};
LevelsPoints levels_points(float lo, float hi, float gamma);
float apply_levels(const LevelsPoints& levels, float v);
struct NegativeFrame {
  Rgb spans{};          // negative_log_spans
  Rgb cross4{};         // 4 crossover
  Rgb corr_per_span{};  // the correction's log density over the span
  Rgb gamma4{};         // 4 gamma
  float coupling = 0;
  float contrast = 1;
  LevelsPoints master;
};
NegativeFrame negative_frame(const PreviewParams& params);
Rgb negative_levels_from(const NegativeFrame& frame, const Rgb& n0, bool monochrome);
// The same over `count` pixels of interleaved n0 into interleaved results,
// bit for bit, with the exponentials of a run of pixels worked together.
void negative_levels_row(const NegativeFrame& frame, const float* n0, size_t count, float* out, bool monochrome);
// levels_meet over `count` interleaved pixels, bit for bit.
void levels_meet_row(const PreviewParams& params, const float* u, size_t count, float* out, bool monochrome);
Rgb negative_log_spans(const PreviewParams& params);
// lg(x) of the negative levels: -6 for x <= 1e-6 or NaN, else log10(x).
float levels_log(float x);
// The print curve of the negative levels conversion: 4 σ(raw), a density
// 0..4, with σ the logistic function.
float print_curve_density(float raw);

}  // namespace ostrel::legacy
