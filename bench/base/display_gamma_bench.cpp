#include "base/display_gamma.h"

#include <benchmark/benchmark.h>

#include <memory>

static void BM_BuildDisplayGammaTable(benchmark::State& state) {
  auto table = std::make_unique<ostrel::DisplayGammaTable>();
  for (auto _ : state) {
    ostrel::build_display_gamma_table(*table);
    benchmark::DoNotOptimize(table->data());
  }
}
BENCHMARK(BM_BuildDisplayGammaTable);
