// Fast float exp, log, pow, exp10 and log10 for per-sample image work,
// where a result a few ulp from the C library's is as good and millions of
// samples per image make the library's one-at-a-time calls the cost.
//
// Every function has two forms that give the same bits for the same input:
// a scalar one (fast_exp(x)) and a span one (exp_span(in, out)) that runs
// eight samples at a time with AVX2 where the processor has it and falls
// back to the scalar form elsewhere. Both use only separate multiplies and
// adds (no fused multiply-add), so a caller may mix the two freely, and
// results never depend on the machine.
//
// Accuracy, against the exact value: within 2 ulp for every finite input
// (subnormal results included). fast_exp and fast_log are evaluated in
// float; fast_pow, fast_exp10 and fast_log10 go through double internally,
// since an error in log(x) would otherwise grow with the exponent, and are
// within 1 ulp.
//
// Special values:
//   fast_exp:   NaN gives NaN; +inf gives +inf; -inf gives 0; beyond the
//               float range +inf or 0.
//   fast_log:   NaN and negatives (-inf too) give NaN; ±0 gives -inf;
//               +inf gives +inf; subnormals are handled.
//   fast_exp10: as fast_exp.
//   fast_log10: as fast_log.
//   fast_pow(x, y): y == ±0 or x == 1 gives 1 (even for NaN); otherwise
//               NaN in x or y gives NaN, and so does any negative x (no
//               whole-exponent case for negative bases, unlike std::pow);
//               x == ±0 gives 0 for y > 0 and +inf for y < 0; x == +inf
//               gives +inf for y > 0 and 0 for y < 0; y == ±inf follows the
//               limits (0 or +inf by whether x is above or below 1).
// Every NaN returned is the default quiet NaN, whatever the input's payload.
//
//   std::vector<float> t(n);
//   ostrel::log_span(values, t);          // whole rows at a time
//   ostrel::exp_span(t, t);               // in place is allowed
//   float one = ostrel::fast_pow(v, 1.0f / 2.2f);
#pragma once

#include <span>

namespace ostrel {

float fast_exp(float x);
float fast_log(float x);
float fast_exp10(float x);
float fast_log10(float x);
float fast_pow(float x, float y);

// The span forms: out[i] = f(in[i]). `out` must be exactly as long as `in`
// (anything else is a panic); it may be `in` itself, but no other overlap.
void exp_span(std::span<const float> in, std::span<float> out);
void log_span(std::span<const float> in, std::span<float> out);
void exp10_span(std::span<const float> in, std::span<float> out);
void log10_span(std::span<const float> in, std::span<float> out);
// out[i] = fast_pow(in[i], y): one exponent for the whole span.
void pow_span(std::span<const float> in, float y, std::span<float> out);

// Whether the span forms run on AVX2 on this processor (for tests and
// benchmarks; the results are the same either way).
bool vector_math_uses_avx2();

}  // namespace ostrel
