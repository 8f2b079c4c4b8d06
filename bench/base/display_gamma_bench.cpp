#include "base/display_gamma.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

static void BM_BuildDisplayGammaTable(benchmark::State& state) {
  auto table = std::make_unique<ostrel::DisplayGammaTable>();
  for (auto _ : state) {
    ostrel::build_display_gamma_table(*table);
    benchmark::DoNotOptimize(table->data());
  }
}
BENCHMARK(BM_BuildDisplayGammaTable);

// Reference in the same run: the bare power function over the same 65,536
// entries, without the table's rounding and clamping, so the figure above
// reads as a ratio to the arithmetic it cannot avoid.
static void BM_ReferenceBarePowLoop(benchmark::State& state) {
  auto table = std::make_unique<ostrel::DisplayGammaTable>();
  for (auto _ : state) {
    for (size_t i = 0; i < table->size(); ++i)
      (*table)[i] = static_cast<uint8_t>(std::pow(static_cast<double>(i) / 65535.0, 1.0 / 2.2) * 255.0);
    benchmark::DoNotOptimize(table->data());
  }
}
BENCHMARK(BM_ReferenceBarePowLoop);
