// Loading the built-in tables as the loader does once per process:
// expanding the embedded document, then reading and validating the
// result. Reference: parsing the same document text with nlohmann-json.
#include "legacy/builtin_tables.h"
#include "legacy/tables/loader.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace ostrel::legacy;

void BM_ExpandBuiltinTables(benchmark::State& state) {
  for (auto _ : state) {
    auto value = load_builtin_legacy_tables();
    if (!value.ok()) state.SkipWithError(value.error().message.c_str());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ExpandBuiltinTables)->Unit(benchmark::kMillisecond);

void BM_LoadBuiltinTables(benchmark::State& state) {
  for (auto _ : state) {
    auto tables = tables_from_builtin(load_builtin_legacy_tables());
    if (!tables.ok()) state.SkipWithError(tables.error().message.c_str());
    benchmark::DoNotOptimize(tables);
  }
}
BENCHMARK(BM_LoadBuiltinTables)->Unit(benchmark::kMillisecond);

void BM_ReferenceParseBuiltinText(benchmark::State& state) {
  const std::string_view text = builtin_tables_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReferenceParseBuiltinText)->Unit(benchmark::kMillisecond);

}  // namespace
