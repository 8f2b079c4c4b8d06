// The span forms of the fast maths over a million samples, each beside the
// C library's function over the same samples in the same run, and a plain
// memcpy of the same bytes as the floor.
#include "base/vector_math.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr size_t COUNT = 1 << 20;

// Film values as the pipeline sees them: (0, 1.2].
std::vector<float> samples() {
  // The multiplier is odd and COUNT is a power of two, so the products modulo COUNT visit every
  // value from 0 to COUNT - 1 once, in scattered order: i = 1 gives 489905, hence about 0.5607.
  // The 1e-4 offset keeps i = 0 above zero, where the logarithms would return minus infinity.
  std::vector<float> v(COUNT);
  for (size_t i = 0; i < COUNT; ++i) v[i] = 1e-4f + 1.2f * static_cast<float>((i * 2654435761u) % COUNT) / COUNT;
  return v;
}

// Input and output are allocated and filled before the timed loop, so only fn is measured. Each fn
// must write all COUNT elements of out, or its rate is overstated.
template <class Fn>
void run(benchmark::State& state, Fn fn) {
  const std::vector<float> in = samples();
  std::vector<float> out(COUNT);
  for (auto _ : state) {
    fn(in, out);
    benchmark::DoNotOptimize(out.data());
    // Together with the escaped pointer above, this makes the compiler treat the results as read,
    // so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * COUNT));
}

void BM_exp_span(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) { ostrel::exp_span(in, out); });
}
void BM_exp_libm_reference(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) {
    for (size_t i = 0; i < COUNT; ++i) out[i] = std::exp(in[i]);
  });
}
void BM_log_span(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) { ostrel::log_span(in, out); });
}
void BM_log_libm_reference(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) {
    for (size_t i = 0; i < COUNT; ++i) out[i] = std::log(in[i]);
  });
}
void BM_pow_span(benchmark::State& s) {
  // One exponent serves the whole span; the reference below must use the same one to stay
  // comparable.
  run(s, [](const auto& in, auto& out) { ostrel::pow_span(in, 1.0f / 2.2f, out); });
}
void BM_pow_libm_reference(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) {
    for (size_t i = 0; i < COUNT; ++i) out[i] = std::pow(in[i], 1.0f / 2.2f);
  });
}
void BM_exp10_span(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) { ostrel::exp10_span(in, out); });
}
void BM_exp10_libm_reference(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) {
    // Standard C++ has no exp10, so the reference raises 10 to each sample.
    for (size_t i = 0; i < COUNT; ++i) out[i] = std::pow(10.0f, in[i]);
  });
}
void BM_log10_span(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) { ostrel::log10_span(in, out); });
}
void BM_log10_libm_reference(benchmark::State& s) {
  run(s, [](const auto& in, auto& out) {
    for (size_t i = 0; i < COUNT; ++i) out[i] = std::log10(in[i]);
  });
}
void BM_memcpy_reference(benchmark::State& s) {
  // Moves 4 MiB per iteration without arithmetic, but is still counted as COUNT items, so its rate
  // compares directly with the others.
  run(s, [](const auto& in, auto& out) { std::memcpy(out.data(), in.data(), COUNT * sizeof(float)); });
}

// Registration order is the default run order, which puts each reference right after its span
// form.
BENCHMARK(BM_exp_span);
BENCHMARK(BM_exp_libm_reference);
BENCHMARK(BM_log_span);
BENCHMARK(BM_log_libm_reference);
BENCHMARK(BM_pow_span);
BENCHMARK(BM_pow_libm_reference);
BENCHMARK(BM_exp10_span);
BENCHMARK(BM_exp10_libm_reference);
BENCHMARK(BM_log10_span);
BENCHMARK(BM_log10_libm_reference);
BENCHMARK(BM_memcpy_reference);

}  // namespace
