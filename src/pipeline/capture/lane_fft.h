// Fast Fourier transforms of four sequences at once, one in each lane of an
// SSE vector: the lanes are four image rows, or four image columns, so a
// two-dimensional transform needs no transposing of the image and every
// butterfly works on four values with one instruction. Lengths are products
// of 2, 3 and 5 (what cv::getOptimalDFTSize gives). Single precision, in
// split form (real and imaginary parts in separate arrays); transforms are
// unscaled in both directions, as OpenCV's are.
#pragma once

#include <memory>
#include <vector>

namespace ostrel::pipeline {

using Lanes = float __attribute__((vector_size(16)));

// The passes and twiddle factors of a complex transform of one length.
struct FftPlan {
  struct Pass {
    int radix = 0;
    int m = 0;          // sub-sequence length after the pass
    int stride = 0;     // number of interleaved sequences before the pass
    size_t twiddle = 0; // first twiddle of the pass
  };
  int length = 0;
  std::vector<Pass> passes;
  std::vector<float> twiddle_re, twiddle_im;
};

// A shared plan for the length, or null when the length has a prime factor
// above 5 or is below 1. Plans are kept for the life of the program.
std::shared_ptr<const FftPlan> fft_plan(int length);

// In place: re/im hold `plan.length` lanes each. Uses a per-thread scratch.
void fft_lanes(const FftPlan& plan, bool inverse, Lanes* re, Lanes* im);

// The transform of real rows of length n: spectra of n / 2 + 1 values.
struct RealFftPlan {
  int length = 0;
  std::shared_ptr<const FftPlan> complex;  // of n / 2 for an even n, of n for an odd one
  std::vector<float> w_re, w_im;           // exp(-2πik/n), k < n / 2 (even n only)
};

std::shared_ptr<const RealFftPlan> real_fft_plan(int length);

inline int half_spectrum_length(int n) { return n / 2 + 1; }

// x: n real lanes -> out_re/out_im: n / 2 + 1 complex lanes.
void real_forward_lanes(const RealFftPlan& plan, const Lanes* x, Lanes* out_re, Lanes* out_im);

// in_re/in_im: n / 2 + 1 complex lanes of a Hermitian spectrum (the
// imaginary parts that must be 0 are ignored) -> x: n real lanes, unscaled.
void real_inverse_lanes(const RealFftPlan& plan, const Lanes* in_re, const Lanes* in_im, Lanes* x);

}  // namespace ostrel::pipeline
