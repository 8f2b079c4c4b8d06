// Loading a full tables bundle: decoding the file's text into the records,
// then validating it and building its lookup tables. The load runs once per
// process, often on a job that others wait for; the target is under 100 ms.
// References in the same run: nlohmann-json's parse of the same text
// (bundle_decode_bench.cpp) and, for the validation alone, copying the
// bundle it takes over.
#include "legacy/tables/bundle.h"
#include "legacy/tables/validation.h"
#include "test_bundle.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_DecodeAndValidateFullBundle(benchmark::State& state) {
  const std::string text = ostrel::legacy::testing::full_test_bundle_text();
  for (auto _ : state) {
    auto bundle = ostrel::legacy::decode_bundle_text(text);
    if (!bundle.ok()) {
      state.SkipWithError(bundle.error().message.c_str());
      break;
    }
    auto tables = ostrel::legacy::validate_legacy_tables(std::move(bundle).value());
    if (!tables.ok()) {
      state.SkipWithError(tables.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(tables->hd_table.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeAndValidateFullBundle)->Unit(benchmark::kMillisecond);

void BM_ValidateFullBundle(benchmark::State& state) {
  const ostrel::legacy::Bundle bundle = ostrel::legacy::testing::full_test_bundle();
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::legacy::Bundle copy = bundle;
    state.ResumeTiming();
    auto tables = ostrel::legacy::validate_legacy_tables(std::move(copy));
    benchmark::DoNotOptimize(tables.ok());
  }
}
BENCHMARK(BM_ValidateFullBundle)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyFullBundle(benchmark::State& state) {
  const ostrel::legacy::Bundle bundle = ostrel::legacy::testing::full_test_bundle();
  for (auto _ : state) {
    ostrel::legacy::Bundle copy = bundle;
    benchmark::DoNotOptimize(copy.params.hd_curve.data());
  }
}
BENCHMARK(BM_ReferenceCopyFullBundle)->Unit(benchmark::kMillisecond);

}  // namespace
