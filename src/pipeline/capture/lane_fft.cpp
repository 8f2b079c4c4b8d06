/*
 * Computes complex and real Fourier transforms on four independent sequences at once. A length is
 * first factored into a plan of passes with their twiddle factors, which is cached under a lock
 * and only read afterwards, so threads can share it. The complex transform runs the passes back
 * and forth between the caller's arrays and a per-thread scratch. The real transforms are built on
 * it: an even length packs its samples into a complex sequence of half the length, an odd one uses
 * the full length.
 */
#include "pipeline/capture/lane_fft.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

namespace ostrel::pipeline {

namespace {

// Self-sorting (Stockham) passes: a pass of radix p reads p sub-sequences
// of length m = n / p, takes a p-point DFT across them, multiplies output k
// by w^(q k) (w = exp(-2πi / n)) and writes it interleaved, so the result
// comes out in natural order without a bit-reversal step.

struct Complex {
  // Four complex numbers, one per lane; the operators below work lane by lane, so the sequences do
  // not mix.
  Lanes re, im;
};

inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex scaled(Complex a, float f) { return {a.re * f, a.im * f}; }
// The factor is a scalar applied to all four lanes: they hold the same index of different
// sequences and so need the same twiddle.
inline Complex times(Complex a, float wr, float wi) { return {a.re * wr - a.im * wi, a.re * wi + a.im * wr}; }
// Multiplied by -i (forward) or +i (inverse).
template <bool Inv>
inline Complex quarter_turn(Complex a) {
  // For 3 + 2i this gives -2 + 3i here and 2 - 3i in the forward case below, by swapping and
  // negating, without a multiplication.
  if constexpr (Inv) return {-a.im, a.re};
  return {a.im, -a.re};
}

// A pass reads one buffer and writes the other: they never overlap.
struct View {
  // The __restrict promise lets the compiler keep values in registers across the stores; run keeps
  // it by giving each pass two different buffers.
  const Lanes* __restrict re;
  const Lanes* __restrict im;
  Complex operator[](size_t i) const { return {re[i], im[i]}; }
};
struct Out {
  Lanes* __restrict re;
  Lanes* __restrict im;
  void put(size_t i, Complex c) const {
    re[i] = c.re;
    im[i] = c.im;
  }
};

template <bool Inv>
struct Twiddles {
  const float* re;
  const float* im;
  float r(size_t i) const { return re[i]; }
  // The inverse uses the conjugate factors, so one stored table serves both directions.
  float i(size_t k) const { return Inv ? -im[k] : im[k]; }
  Complex apply(Complex c, size_t k) const { return times(c, r(k), i(k)); }
};

// In the second pass of length 24 (m = 3, stride 4), q = 1 and t = 2 read elements 6 and 18 and
// write 10 and 14. The twiddle depends on q alone, so the inner loop over t reuses it.
template <bool Inv>
void pass2(const FftPlan::Pass& p, Twiddles<Inv> tw, View x, Out y) {
  const size_t m = static_cast<size_t>(p.m), s = static_cast<size_t>(p.stride);
  for (size_t q = 0; q < m; ++q) {
    const size_t t0 = q;
    for (size_t t = 0; t < s; ++t) {
      const Complex a0 = x[t + s * q], a1 = x[t + s * (q + m)];
      y.put(t + s * (2 * q), a0 + a1);
      y.put(t + s * (2 * q + 1), tw.apply(a0 - a1, t0));
    }
  }
}

// The 3-point transform rests on cos(2π/3) = -1/2 and sin(2π/3) = √3/2: outputs 1 and 2 share mid
// and differ only in the sign of turn. Output 0 needs no twiddle, so each q has two, at 2q and 2q
// + 1.
template <bool Inv>
void pass3(const FftPlan::Pass& p, Twiddles<Inv> tw, View x, Out y) {
  const size_t m = static_cast<size_t>(p.m), s = static_cast<size_t>(p.stride);
  const float half_root3 = static_cast<float>(std::numbers::sqrt3 / 2);
  for (size_t q = 0; q < m; ++q) {
    const size_t k0 = 2 * q;
    for (size_t t = 0; t < s; ++t) {
      const Complex a0 = x[t + s * q], a1 = x[t + s * (q + m)], a2 = x[t + s * (q + 2 * m)];
      const Complex sum = a1 + a2;
      const Complex mid = a0 - scaled(sum, 0.5f);
      const Complex turn = quarter_turn<Inv>(scaled(a1 - a2, half_root3));
      y.put(t + s * (3 * q), a0 + sum);
      y.put(t + s * (3 * q + 1), tw.apply(mid + turn, k0));
      y.put(t + s * (3 * q + 2), tw.apply(mid - turn, k0 + 1));
    }
  }
}

// The 4-point transform itself takes only additions and quarter turns; the multiplications all
// come from the three twiddles of each q.
template <bool Inv>
void pass4(const FftPlan::Pass& p, Twiddles<Inv> tw, View x, Out y) {
  const size_t m = static_cast<size_t>(p.m), s = static_cast<size_t>(p.stride);
  for (size_t q = 0; q < m; ++q) {
    const size_t k0 = 3 * q;
    for (size_t t = 0; t < s; ++t) {
      const Complex a0 = x[t + s * q], a1 = x[t + s * (q + m)], a2 = x[t + s * (q + 2 * m)],
                    a3 = x[t + s * (q + 3 * m)];
      const Complex t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = quarter_turn<Inv>(a1 - a3);
      y.put(t + s * (4 * q), t0 + t2);
      y.put(t + s * (4 * q + 1), tw.apply(t1 + t3, k0));
      y.put(t + s * (4 * q + 2), tw.apply(t0 - t2, k0 + 1));
      y.put(t + s * (4 * q + 3), tw.apply(t1 - t3, k0 + 2));
    }
  }
}

// Inputs are paired as 1 with 4 and 2 with 3, whose cosines are equal and whose sines are
// opposite. Outputs 1 and 4 are then b1 ± d1, and outputs 2 and 3 are b2 ± d2.
template <bool Inv>
void pass5(const FftPlan::Pass& p, Twiddles<Inv> tw, View x, Out y) {
  const size_t m = static_cast<size_t>(p.m), s = static_cast<size_t>(p.stride);
  const double a = 2 * std::numbers::pi / 5;
  const float c1 = static_cast<float>(std::cos(a)), c2 = static_cast<float>(std::cos(2 * a));
  const float s1 = static_cast<float>(std::sin(a)), s2 = static_cast<float>(std::sin(2 * a));
  for (size_t q = 0; q < m; ++q) {
    const size_t k0 = 4 * q;
    for (size_t t = 0; t < s; ++t) {
      const Complex a0 = x[t + s * q], a1 = x[t + s * (q + m)], a2 = x[t + s * (q + 2 * m)],
                    a3 = x[t + s * (q + 3 * m)], a4 = x[t + s * (q + 4 * m)];
      const Complex t1 = a1 + a4, t2 = a2 + a3, t3 = a1 - a4, t4 = a2 - a3;
      const Complex b1 = a0 + scaled(t1, c1) + scaled(t2, c2);
      const Complex b2 = a0 + scaled(t1, c2) + scaled(t2, c1);
      const Complex d1 = quarter_turn<Inv>(scaled(t3, s1) + scaled(t4, s2));
      // The minus sign comes from sin(4a) = -sin(a), where a is a fifth of a turn.
      const Complex d2 = quarter_turn<Inv>(scaled(t3, s2) - scaled(t4, s1));
      y.put(t + s * (5 * q), a0 + t1 + t2);
      y.put(t + s * (5 * q + 1), tw.apply(b1 + d1, k0));
      y.put(t + s * (5 * q + 2), tw.apply(b2 + d2, k0 + 1));
      y.put(t + s * (5 * q + 3), tw.apply(b2 - d2, k0 + 2));
      y.put(t + s * (5 * q + 4), tw.apply(b1 - d1, k0 + 3));
    }
  }
}

// The z arrays are separate from re and im because a real transform passes them to run as its data
// while run uses re and im as the second buffer.
struct Scratch {
  std::vector<Lanes> re, im, z_re, z_im;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The per-thread input of the complex transform behind a real one.
std::pair<Lanes*, Lanes*> complex_buffers(const FftPlan& plan) {
  Scratch& sc = scratch();
  const size_t len = static_cast<size_t>(plan.length);
  // The buffers only grow and keep old contents, so a caller must write all the elements it
  // transforms. A later, longer transform on the same thread may move them.
  if (sc.z_re.size() < len) {
    sc.z_re.resize(len);
    sc.z_im.resize(len);
  }
  return {sc.z_re.data(), sc.z_im.data()};
}

// Each pass reads x and writes y, then the two swap roles. Length 16 takes two passes and ends in
// the caller's arrays; length 24 takes three and ends in the scratch, so it is copied back. Length
// 1 has no passes and stays as it is.
template <bool Inv>
void run(const FftPlan& plan, Lanes* re, Lanes* im) {
  Scratch& sc = scratch();
  const size_t n = static_cast<size_t>(plan.length);
  if (sc.re.size() < n) {
    sc.re.resize(n);
    sc.im.resize(n);
  }
  Lanes *xr = re, *xi = im, *yr = sc.re.data(), *yi = sc.im.data();
  for (const FftPlan::Pass& p : plan.passes) {
    const Twiddles<Inv> tw{plan.twiddle_re.data() + p.twiddle, plan.twiddle_im.data() + p.twiddle};
    const View x{xr, xi};
    const Out y{yr, yi};
    switch (p.radix) {
      case 2: pass2<Inv>(p, tw, x, y); break;
      case 3: pass3<Inv>(p, tw, x, y); break;
      case 4: pass4<Inv>(p, tw, x, y); break;
      // make_plan emits no radix but 2, 3, 4 and 5, so this case is 5.
      default: pass5<Inv>(p, tw, x, y); break;
    }
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  if (xr != re) {
    std::copy(xr, xr + n, re);
    std::copy(xi, xi + n, im);
  }
}

// Takes factors of 4 first, then 2, 3 and 5, keeping n × stride equal to the length. Length 60
// gives radices 4, 3, 5 with strides 1, 4, 12; length 14 leaves 7 after the 2 and gives null.
std::shared_ptr<const FftPlan> make_plan(int length) {
  auto plan = std::make_shared<FftPlan>();
  plan->length = length;
  int n = length, stride = 1;
  while (n > 1) {
    const int radix = n % 4 == 0 ? 4 : n % 2 == 0 ? 2 : n % 3 == 0 ? 3 : n % 5 == 0 ? 5 : 0;
    if (radix == 0) return nullptr;
    // The offset is read before this pass appends its m × (radix - 1) factors, in the order the
    // pass functions index them.
    FftPlan::Pass p{radix, n / radix, stride, plan->twiddle_re.size()};
    for (int q = 0; q < p.m; ++q)
      for (int k = 1; k < radix; ++k) {
        // w^(q k) with w = exp(-2πi / n), computed in double.
        const double angle = -2 * std::numbers::pi * static_cast<double>(q * k) / n;
        plan->twiddle_re.push_back(static_cast<float>(std::cos(angle)));
        plan->twiddle_im.push_back(static_cast<float>(std::sin(angle)));
      }
    plan->passes.push_back(p);
    n = p.m;
    stride *= radix;
  }
  return plan;
}

// Each plan type has its own map and mutex. This matters because building a real plan calls
// fft_plan with the real lock held: one shared mutex would be locked twice by the same thread. A
// null result is cached too, so an unsupported length is factored once.
template <typename Plan, typename Make>
std::shared_ptr<const Plan> cached(int length, Make make) {
  // Allocated and not destroyed, so the cache still works for code that runs during program exit.
  static std::mutex& mutex = *new std::mutex;
  static auto& plans = *new std::map<int, std::shared_ptr<const Plan>>;
  std::lock_guard lock(mutex);
  auto it = plans.find(length);
  if (it == plans.end()) it = plans.emplace(length, make(length)).first;
  return it->second;
}

std::shared_ptr<const RealFftPlan> make_real_plan(int length) {
  auto plan = std::make_shared<RealFftPlan>();
  plan->length = length;
  const bool even = length % 2 == 0;
  // Length 10 uses a complex plan of 5, length 15 one of 15. A factor that rules out the complex
  // plan rules out this one.
  plan->complex = fft_plan(even ? length / 2 : length);
  if (!plan->complex) return nullptr;
  if (even)
    for (int k = 0; k < length / 2; ++k) {
      const double angle = -2 * std::numbers::pi * k / length;
      plan->w_re.push_back(static_cast<float>(std::cos(angle)));
      plan->w_im.push_back(static_cast<float>(std::sin(angle)));
    }
  return plan;
}

}  // namespace

std::shared_ptr<const FftPlan> fft_plan(int length) {
  // Without this test a length of 0 would skip the factoring loop and yield a plan with no passes
  // instead of null.
  if (length < 1) return nullptr;
  return cached<FftPlan>(length, make_plan);
}

std::shared_ptr<const RealFftPlan> real_fft_plan(int length) {
  if (length < 1) return nullptr;
  return cached<RealFftPlan>(length, make_real_plan);
}

void fft_lanes(const FftPlan& plan, bool inverse, Lanes* re, Lanes* im) {
  // The direction is chosen once here, as a template argument, and not tested again inside the
  // butterflies.
  if (inverse) {
    run<true>(plan, re, im);
  } else {
    run<false>(plan, re, im);
  }
}

void real_forward_lanes(const RealFftPlan& plan, const Lanes* x, Lanes* out_re, Lanes* out_im) {
  const int n = plan.length;
  auto [zr, zi] = complex_buffers(*plan.complex);
  if (n % 2 != 0) {
    // Odd: a complex transform of the real sequence, the first half kept.
    std::copy(x, x + n, zr);
    std::fill(zi, zi + n, Lanes{});
    run<false>(*plan.complex, zr, zi);
    // The values left out are conjugates of the kept ones: for n = 5, elements 3 and 4 mirror 2
    // and 1.
    std::copy(zr, zr + half_spectrum_length(n), out_re);
    std::copy(zi, zi + half_spectrum_length(n), out_im);
    return;
  }
  // Even: z = even samples + i odd samples, one transform of half the
  // length, then the two interleaved spectra are separated and combined.
  const int h = n / 2;
  for (int j = 0; j < h; ++j) {
    zr[j] = x[2 * j];
    zi[j] = x[2 * j + 1];
  }
  run<false>(*plan.complex, zr, zi);
  for (int k = 0; k <= h; ++k) {
    // For n = 8, k = 1 pairs elements 1 and 3, while k = 0 and k = 4 both pair element 0 with
    // itself.
    const int a = k == h ? 0 : k, b = k == 0 ? 0 : h - k;  // k and h - k, modulo h
    const Complex zk{zr[a], zi[a]};
    const Complex zc{zr[b], -zi[b]};  // conj(Z[h - k])
    const Complex even = scaled(zk + zc, 0.5f);
    const Complex odd = quarter_turn<false>(scaled(zk - zc, 0.5f));
    // The table stops at k = h - 1, so the last factor is written out.
    const Complex turned = k < h ? times(odd, plan.w_re[static_cast<size_t>(k)], plan.w_im[static_cast<size_t>(k)])
                                 : Complex{-odd.re, -odd.im};  // w^h = -1
    out_re[k] = even.re + turned.re;
    out_im[k] = even.im + turned.im;
  }
}

void real_inverse_lanes(const RealFftPlan& plan, const Lanes* in_re, const Lanes* in_im, Lanes* x) {
  const int n = plan.length;
  auto [zr, zi] = complex_buffers(*plan.complex);
  if (n % 2 != 0) {
    // Odd: the whole Hermitian spectrum, one complex transform, real parts.
    const int half = half_spectrum_length(n);
    zr[0] = in_re[0];
    zi[0] = Lanes{};
    // For n = 5, k = 1 also fills element 4 and k = 2 element 3, with the imaginary part negated.
    for (int k = 1; k < half; ++k) {
      zr[k] = in_re[k];
      zi[k] = in_im[k];
      zr[n - k] = in_re[k];
      zi[n - k] = -in_im[k];
    }
    run<true>(*plan.complex, zr, zi);
    std::copy(zr, zr + n, x);
    return;
  }
  // Even: Z[k] = (X[k] + conj X[h-k]) + i (X[k] - conj X[h-k]) conj(w^k),
  // whose inverse transform of length h holds the even samples in its real
  // and the odd samples in its imaginary parts.
  const int h = n / 2;
  for (int k = 0; k < h; ++k) {
    // At k = 0 the two values are X[0] and X[h], which are real for real samples; whatever their
    // imaginary parts hold is replaced by 0.
    const Complex xk{in_re[k], k == 0 ? Lanes{} : in_im[k]};
    const Complex xc{in_re[h - k], k == 0 ? Lanes{} : -in_im[h - k]};
    const Complex sum = xk + xc;
    const Complex diff = times(xk - xc, plan.w_re[static_cast<size_t>(k)], -plan.w_im[static_cast<size_t>(k)]);
    const Complex turned = quarter_turn<true>(diff);
    // The halves of the forward split are left out on purpose of scale: for n = 8 that gives a
    // factor of 2 and the inverse of length 4 another 4, so a round trip multiplies by 8, as for
    // an odd length.
    zr[k] = sum.re + turned.re;
    zi[k] = sum.im + turned.im;
  }
  run<true>(*plan.complex, zr, zi);
  for (int j = 0; j < h; ++j) {
    x[2 * j] = zr[j];
    x[2 * j + 1] = zi[j];
  }
}

}  // namespace ostrel::pipeline
