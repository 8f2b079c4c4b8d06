#include "base/vector_math.h"

#include "base/panic.h"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <limits>

// Each kernel is written twice, as scalar code and as AVX2 code, with the
// same operations in the same order; the build forbids contracting a
// multiply and an add into one (-ffp-contract=off) and the AVX2 functions
// do not enable FMA, so both forms round alike at every step. The two
// double polynomials are written once, as templates, for both forms.
//
// Vector values only pass between always-inlined functions compiled for
// AVX2, so GCC's note that passing them would change the calling
// convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ostrel {

namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr float TWO_TO_23 = 8388608.0f;  // scales a subnormal into the normal range
constexpr float FLOAT_MIN_NORMAL = 1.17549435e-38f;

// --- float exp: exp(x) = 2^n * exp(r), |r| <= ln2 / 2 -----------------------
// Inputs are clamped to [EXP_LO, EXP_HI], beyond which the result is 0 or
// infinite anyway; that keeps n in [-150, 128]. 2^n is applied as two
// factors 2^(n/2) and 2^(n - n/2), both normal, so that results in the
// subnormal range are rounded once.
constexpr float EXP_HI = 89.0f;
constexpr float EXP_LO = -104.0f;
constexpr float LOG2E_F = 1.44269504088896341f;
constexpr float ROUND_MAGIC_F = 12582912.0f;  // 1.5 * 2^23: adding and subtracting it rounds to a whole number
constexpr float LN2_HI_F = 0.693359375f;      // few bits, so n * LN2_HI_F is exact
constexpr float LN2_LO_F = -2.12194440e-4f;   // ln 2 - LN2_HI_F
// exp(r) ~ 1 + r + r^2 * P(r) on [-ln2/2, ln2/2].
constexpr float EXP_P[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                           4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

// --- float log: log(x) = e * ln2 + log(1 + f), 1 + f in [sqrt(1/2), sqrt(2)) --
constexpr float SQRT_HALF_F = 0.707106781186547524f;
// log(1 + f) ~ f - f^2 / 2 + f^3 * Q(f).
constexpr float LOG_Q[] = {7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,  -1.2420140846e-1f, 1.4249322787e-1f,
                           -1.6668057665e-1f, 2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};

// --- double kernels behind pow, exp10 and log10 ------------------------------
constexpr float SQRT_TWO_F = 1.41421356f;
// log(m) = 2 atanh(s), s = (m - 1) / (m + 1): 2s + s^3 * Σ 2 / (2k + 1) s^(2k - 2)
// for k = 1 to 7; |s| <= 0.172 leaves a relative error below 2e-12.
constexpr double ATANH_C[] = {2.0 / 3, 2.0 / 5, 2.0 / 7, 2.0 / 9, 2.0 / 11, 2.0 / 13, 2.0 / 15};
constexpr double LN2_D = 0.69314718055994530942;
constexpr double LN10_D = 2.30258509299404568402;
constexpr double LOG10E_D = 0.43429448190325182765;
// exp in double, rounded to float at the end; beyond [-110, 90] the float
// result is 0 or infinite.
constexpr double EXPD_HI = 90.0;
constexpr double EXPD_LO = -110.0;
constexpr double LOG2E_D = 1.44269504088896340736;
constexpr double ROUND_MAGIC_D = 6755399441055744.0;     // 1.5 * 2^52
constexpr double LN2_HI_D = 6.93147180369123816490e-01;  // low bits zero: n * LN2_HI_D is exact
constexpr double LN2_LO_D = 1.90821492927058770002e-10;
// exp(r) ~ Σ r^k / k!, k = 0 to 9, for |r| <= ln2 / 2: a relative error
// below 1e-11, far under the float result's rounding.
constexpr double EXPD_C[] = {1.0,       1.0,       1.0 / 2,    1.0 / 6,     1.0 / 24,
                             1.0 / 120, 1.0 / 720, 1.0 / 5040, 1.0 / 40320, 1.0 / 362880};

// The two double polynomials, written once for a double and for four
// doubles (GCC's vector arithmetic), in Estrin's order: short chains of
// dependent operations keep the vector units busy.
template <class T>
[[gnu::always_inline]] inline T atanh_series(T u) {  // Σ ATANH_C[k] u^k
  const T u2 = u * u;
  const T u4 = u2 * u2;
  const T a0 = ATANH_C[0] + ATANH_C[1] * u;
  const T a1 = ATANH_C[2] + ATANH_C[3] * u;
  const T a2 = ATANH_C[4] + ATANH_C[5] * u;
  const T b0 = a0 + a1 * u2;
  const T b1 = a2 + ATANH_C[6] * u2;
  return b0 + b1 * u4;
}

template <class T>
[[gnu::always_inline]] inline T exp_series(T r) {  // Σ EXPD_C[k] r^k
  const T r2 = r * r;
  const T r4 = r2 * r2;
  const T r8 = r4 * r4;
  const T a0 = EXPD_C[0] + EXPD_C[1] * r;
  const T a1 = EXPD_C[2] + EXPD_C[3] * r;
  const T a2 = EXPD_C[4] + EXPD_C[5] * r;
  const T a3 = EXPD_C[6] + EXPD_C[7] * r;
  const T a4 = EXPD_C[8] + EXPD_C[9] * r;
  const T b0 = a0 + a1 * r2;
  const T b1 = a2 + a3 * r2;
  return (b0 + b1 * r4) + a4 * r8;
}

// ============================== scalar forms ==================================

float exp_kernel(float x) {
  float xc = x < EXP_LO ? EXP_LO : x;
  xc = xc > EXP_HI ? EXP_HI : xc;
  const float n = (xc * LOG2E_F + ROUND_MAGIC_F) - ROUND_MAGIC_F;
  float r = xc - n * LN2_HI_F;
  r = r - n * LN2_LO_F;
  const float r2 = r * r;
  float p = EXP_P[0];
#pragma GCC unroll 16
  for (int i = 1; i < 6; ++i) p = p * r + EXP_P[i];
  p = p * r2;
  p = p + r;
  p = p + 1.0f;
  const int ni = static_cast<int>(n);
  const int n1 = ni >> 1;
  const int n2 = ni - n1;
  const float s1 = std::bit_cast<float>(static_cast<uint32_t>(n1 + 127) << 23);
  const float s2 = std::bit_cast<float>(static_cast<uint32_t>(n2 + 127) << 23);
  return (p * s1) * s2;
}

// A positive finite x as m * 2^e, m in [lo, 2 lo): [0.5, 1) or [1, 2).
struct Split {
  float m;
  int e;
};

Split split_float(float x, uint32_t one_bits, int bias) {
  int adjust = 0;
  if (x < FLOAT_MIN_NORMAL) {
    x = x * TWO_TO_23;
    adjust = -23;
  }
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const int e = static_cast<int>(bits >> 23) - bias + adjust;
  const float m = std::bit_cast<float>((bits & 0x007fffffu) | one_bits);
  return {m, e};
}

// log of a positive finite float.
float log_kernel(float x) {
  auto [m, e] = split_float(x, 0x3f000000u, 126);  // m in [0.5, 1)
  if (m < SQRT_HALF_F) {
    e = e - 1;
    m = (m + m) - 1.0f;
  } else {
    m = m - 1.0f;
  }
  const float z = m * m;
  float y = LOG_Q[0];
#pragma GCC unroll 16
  for (int i = 1; i < 9; ++i) y = y * m + LOG_Q[i];
  y = y * m;
  y = y * z;
  const float fe = static_cast<float>(e);
  y = y + fe * LN2_LO_F;
  y = y - 0.5f * z;
  float r = m + y;
  r = r + fe * LN2_HI_F;
  return r;
}

// log of a positive finite float, in double.
double log_kernel_d(float x) {
  auto [m, e] = split_float(x, 0x3f800000u, 127);  // m in [1, 2)
  if (m > SQRT_TWO_F) {
    m = m * 0.5f;
    e = e + 1;
  }
  const double f = static_cast<double>(m) - 1.0;
  const double s = f / (f + 2.0);
  const double s2 = s * s;
  const double q = atanh_series(s2);
  const double log_m = (s + s) + (s * s2) * q;
  return static_cast<double>(e) * LN2_D + log_m;
}

// exp(t) rounded to float; t must be a number.
float exp_kernel_d(double t) {
  double tc = t < EXPD_LO ? EXPD_LO : t;
  tc = tc > EXPD_HI ? EXPD_HI : tc;
  const double n = (tc * LOG2E_D + ROUND_MAGIC_D) - ROUND_MAGIC_D;
  double r = tc - n * LN2_HI_D;
  r = r - n * LN2_LO_D;
  const double p = exp_series(r);
  const auto ni = static_cast<int64_t>(n);
  const double scale = std::bit_cast<double>(static_cast<uint64_t>(ni + 1023) << 52);
  return static_cast<float>(p * scale);
}

bool positive_finite(float x) { return x > 0.0f && x < INF_F; }

// The log family's special values, or nothing for a positive finite x.
bool log_special(float x, float& out) {
  if (positive_finite(x)) return false;
  if (x == 0.0f) {
    out = -INF_F;
  } else if (x == INF_F) {
    out = INF_F;
  } else {
    out = NAN_F;  // negatives, -inf and NaN
  }
  return true;
}

}  // namespace

float fast_exp(float x) {
  if (x != x) return NAN_F;
  return exp_kernel(x);
}

float fast_log(float x) {
  float special;
  if (log_special(x, special)) return special;
  return log_kernel(x);
}

float fast_exp10(float x) {
  if (x != x) return NAN_F;
  return exp_kernel_d(static_cast<double>(x) * LN10_D);
}

float fast_log10(float x) {
  float special;
  if (log_special(x, special)) return special;
  return static_cast<float>(log_kernel_d(x) * LOG10E_D);
}

float fast_pow(float x, float y) {
  if (y == 0.0f || x == 1.0f) return 1.0f;
  if (x != x || y != y || x < 0.0f) return NAN_F;
  if (x == INF_F) return y > 0.0f ? INF_F : 0.0f;
  if (x == 0.0f) return y > 0.0f ? 0.0f : INF_F;
  // Positive finite x other than 1 has a non-zero log, so t is a number.
  return exp_kernel_d(static_cast<double>(y) * log_kernel_d(x));
}

// =============================== AVX2 forms ===================================

namespace {

#define OSTREL_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

OSTREL_AVX2 __m256 set1(float v) { return _mm256_set1_ps(v); }
OSTREL_AVX2 __m256d set1d(double v) { return _mm256_set1_pd(v); }
OSTREL_AVX2 __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
OSTREL_AVX2 __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
OSTREL_AVX2 __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
OSTREL_AVX2 __m256d muld(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
OSTREL_AVX2 __m256d addd(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
OSTREL_AVX2 __m256d subd(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
// b where mask is set, else a.
OSTREL_AVX2 __m256 select(__m256 a, __m256 b, __m256 mask) { return _mm256_blendv_ps(a, b, mask); }

OSTREL_AVX2 __m256 exp8(__m256 x) {
  __m256 xc = _mm256_max_ps(x, set1(EXP_LO));
  xc = _mm256_min_ps(xc, set1(EXP_HI));
  const __m256 n = sub(add(mul(xc, set1(LOG2E_F)), set1(ROUND_MAGIC_F)), set1(ROUND_MAGIC_F));
  __m256 r = sub(xc, mul(n, set1(LN2_HI_F)));
  r = sub(r, mul(n, set1(LN2_LO_F)));
  const __m256 r2 = mul(r, r);
  __m256 p = set1(EXP_P[0]);
#pragma GCC unroll 16
  for (int i = 1; i < 6; ++i) p = add(mul(p, r), set1(EXP_P[i]));
  p = mul(p, r2);
  p = add(p, r);
  p = add(p, set1(1.0f));
  const __m256i ni = _mm256_cvttps_epi32(n);
  const __m256i n1 = _mm256_srai_epi32(ni, 1);
  const __m256i n2 = _mm256_sub_epi32(ni, n1);
  const __m256i bias = _mm256_set1_epi32(127);
  const __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23));
  const __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23));
  const __m256 result = mul(mul(p, s1), s2);
  return select(result, set1(NAN_F), _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

struct Split8 {
  __m256 m;
  __m256i e;
};

// As split_float for eight lanes; lanes that are not positive finite are
// taken as 1.
OSTREL_AVX2 Split8 split8(__m256 x, uint32_t one_bits, int bias) {
  const __m256 finite =
      _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_cmp_ps(x, set1(INF_F), _CMP_LT_OQ));
  x = select(set1(1.0f), x, finite);
  const __m256 tiny = _mm256_cmp_ps(x, set1(FLOAT_MIN_NORMAL), _CMP_LT_OQ);
  x = select(x, mul(x, set1(TWO_TO_23)), tiny);
  const __m256i adjust = _mm256_and_si256(_mm256_castps_si256(tiny), _mm256_set1_epi32(-23));
  const __m256i bits = _mm256_castps_si256(x);
  __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(bias));
  e = _mm256_add_epi32(e, adjust);
  const __m256i mbits = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)),
                                        _mm256_set1_epi32(static_cast<int>(one_bits)));
  return {_mm256_castsi256_ps(mbits), e};
}

// The log family's special values over the general result.
OSTREL_AVX2 __m256 log_specials8(__m256 x, __m256 general) {
  __m256 out = general;
  out = select(out, set1(-INF_F), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ));
  out = select(out, set1(INF_F), _mm256_cmp_ps(x, set1(INF_F), _CMP_EQ_OQ));
  const __m256 not_a_log = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_NGE_UQ);  // negative or NaN
  return select(out, set1(NAN_F), not_a_log);
}

OSTREL_AVX2 __m256 log8(__m256 x) {
  Split8 s = split8(x, 0x3f000000u, 126);
  const __m256 low = _mm256_cmp_ps(s.m, set1(SQRT_HALF_F), _CMP_LT_OQ);
  s.e = _mm256_add_epi32(s.e, _mm256_castps_si256(low));  // -1 where low
  const __m256 m = select(sub(s.m, set1(1.0f)), sub(add(s.m, s.m), set1(1.0f)), low);
  const __m256 z = mul(m, m);
  __m256 y = set1(LOG_Q[0]);
#pragma GCC unroll 16
  for (int i = 1; i < 9; ++i) y = add(mul(y, m), set1(LOG_Q[i]));
  y = mul(y, m);
  y = mul(y, z);
  const __m256 fe = _mm256_cvtepi32_ps(s.e);
  y = add(y, mul(fe, set1(LN2_LO_F)));
  y = sub(y, mul(set1(0.5f), z));
  __m256 r = add(m, y);
  r = add(r, mul(fe, set1(LN2_HI_F)));
  return log_specials8(x, r);
}

// log_kernel_d for four lanes of a split.
OSTREL_AVX2 __m256d log_core4(__m128 m4, __m128i e4) {
  const __m256d f = subd(_mm256_cvtps_pd(m4), set1d(1.0));
  const __m256d s = _mm256_div_pd(f, addd(f, set1d(2.0)));
  const __m256d s2 = muld(s, s);
  const __m256d q = atanh_series(s2);
  const __m256d log_m = addd(addd(s, s), muld(muld(s, s2), q));
  return addd(muld(_mm256_cvtepi32_pd(e4), set1d(LN2_D)), log_m);
}

// log_kernel_d for eight lanes, as two halves of four.
struct Log8d {
  __m256d lo;
  __m256d hi;
};

OSTREL_AVX2 Log8d log8d(__m256 x) {
  Split8 s = split8(x, 0x3f800000u, 127);
  const __m256 high = _mm256_cmp_ps(s.m, set1(SQRT_TWO_F), _CMP_GT_OQ);
  s.m = select(s.m, mul(s.m, set1(0.5f)), high);
  s.e = _mm256_sub_epi32(s.e, _mm256_castps_si256(high));  // +1 where high
  return {log_core4(_mm256_castps256_ps128(s.m), _mm256_castsi256_si128(s.e)),
          log_core4(_mm256_extractf128_ps(s.m, 1), _mm256_extracti128_si256(s.e, 1))};
}

// exp_kernel_d for four lanes; lanes that are not a number give garbage.
OSTREL_AVX2 __m128 exp_core4(__m256d t) {
  __m256d tc = _mm256_max_pd(t, set1d(EXPD_LO));
  tc = _mm256_min_pd(tc, set1d(EXPD_HI));
  const __m256d n = subd(addd(muld(tc, set1d(LOG2E_D)), set1d(ROUND_MAGIC_D)), set1d(ROUND_MAGIC_D));
  __m256d r = subd(tc, muld(n, set1d(LN2_HI_D)));
  r = subd(r, muld(n, set1d(LN2_LO_D)));
  const __m256d p = exp_series(r);
  const __m256i ni = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(n));
  const __m256i bits = _mm256_slli_epi64(_mm256_add_epi64(ni, _mm256_set1_epi64x(1023)), 52);
  return _mm256_cvtpd_ps(muld(p, _mm256_castsi256_pd(bits)));
}

OSTREL_AVX2 __m256 join(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }

OSTREL_AVX2 __m256 exp10_8(__m256 x) {
  const __m256d lo = muld(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), set1d(LN10_D));
  const __m256d hi = muld(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), set1d(LN10_D));
  const __m256 result = join(exp_core4(lo), exp_core4(hi));
  return select(result, set1(NAN_F), _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

OSTREL_AVX2 __m256 log10_8(__m256 x) {
  const Log8d l = log8d(x);
  const __m256 general =
      join(_mm256_cvtpd_ps(muld(l.lo, set1d(LOG10E_D))), _mm256_cvtpd_ps(muld(l.hi, set1d(LOG10E_D))));
  return log_specials8(x, general);
}

OSTREL_AVX2 __m256 pow8(__m256 x, float y) {
  const Log8d l = log8d(x);
  const __m256d yd = set1d(static_cast<double>(y));
  const __m256d t_lo = muld(yd, l.lo), t_hi = muld(yd, l.hi);
  __m256 out = join(exp_core4(t_lo), exp_core4(t_hi));
  // The special cases, in the scalar form's order of precedence, last wins.
  const __m256 yv = set1(y);
  const bool y_positive = y > 0.0f;
  const __m256 zero = _mm256_setzero_ps();
  out = select(out, set1(y_positive ? 0.0f : INF_F), _mm256_cmp_ps(x, zero, _CMP_EQ_OQ));
  out = select(out, set1(y_positive ? INF_F : 0.0f), _mm256_cmp_ps(x, set1(INF_F), _CMP_EQ_OQ));
  const __m256 not_a_base = _mm256_or_ps(_mm256_cmp_ps(x, zero, _CMP_NGE_UQ), _mm256_cmp_ps(yv, yv, _CMP_UNORD_Q));
  out = select(out, set1(NAN_F), not_a_base);
  const __m256 one = _mm256_or_ps(_mm256_cmp_ps(yv, zero, _CMP_EQ_OQ), _mm256_cmp_ps(x, set1(1.0f), _CMP_EQ_OQ));
  return select(out, set1(1.0f), one);
}

#undef OSTREL_AVX2

const bool has_avx2 = __builtin_cpu_supports("avx2");

// Runs `vector` over whole groups of eight and `scalar` over the rest.
template <class Vector, class Scalar>
void run_span(const char* what, std::span<const float> in, std::span<float> out, Vector vector, Scalar scalar) {
  if (in.size() != out.size()) panic("{}: {} inputs but room for {} results", what, in.size(), out.size());
  size_t i = 0;
  if (has_avx2) i = vector(in.data(), out.data(), in.size() / 8 * 8);
  for (; i < in.size(); ++i) out[i] = scalar(in[i]);
}

#define OSTREL_SPAN_LOOP(name, kernel)                                                            \
  [[gnu::target("avx2")]] size_t name(const float* in, float* out, size_t n) {                    \
    for (size_t i = 0; i < n; i += 8) _mm256_storeu_ps(out + i, kernel(_mm256_loadu_ps(in + i))); \
    return n;                                                                                     \
  }

OSTREL_SPAN_LOOP(exp_loop, exp8)
OSTREL_SPAN_LOOP(log_loop, log8)
OSTREL_SPAN_LOOP(exp10_loop, exp10_8)
OSTREL_SPAN_LOOP(log10_loop, log10_8)

#undef OSTREL_SPAN_LOOP

[[gnu::target("avx2")]] size_t pow_loop(const float* in, float* out, size_t n, float y) {
  for (size_t i = 0; i < n; i += 8) _mm256_storeu_ps(out + i, pow8(_mm256_loadu_ps(in + i), y));
  return n;
}

}  // namespace

void exp_span(std::span<const float> in, std::span<float> out) { run_span("exp_span", in, out, exp_loop, fast_exp); }

void log_span(std::span<const float> in, std::span<float> out) { run_span("log_span", in, out, log_loop, fast_log); }

void exp10_span(std::span<const float> in, std::span<float> out) {
  run_span("exp10_span", in, out, exp10_loop, fast_exp10);
}

void log10_span(std::span<const float> in, std::span<float> out) {
  run_span("log10_span", in, out, log10_loop, fast_log10);
}

void pow_span(std::span<const float> in, float y, std::span<float> out) {
  run_span(
      "pow_span", in, out, [y](const float* i, float* o, size_t n) { return pow_loop(i, o, n, y); },
      [y](float x) { return fast_pow(x, y); });
}

bool vector_math_uses_avx2() { return has_avx2; }

}  // namespace ostrel
