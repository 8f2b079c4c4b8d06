// Decoding the full tables bundle, as the loader does once per process:
// from a tables file's text, and from the parsed value of the built-in
// tables. References on the same data: nlohmann-json's parse of the text,
// and a copy of the parsed value.
#include "legacy/tables/bundle.h"
#include "test_bundle.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace ostrel::legacy;

void BM_DecodeBundleText(benchmark::State& state) {
  const std::string text = testing::full_test_bundle_text();
  for (auto _ : state) {
    auto bundle = decode_bundle_text(text);
    if (!bundle.ok()) state.SkipWithError(bundle.error().message.c_str());
    benchmark::DoNotOptimize(bundle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeBundleText)->Unit(benchmark::kMillisecond);

void BM_DecodeBundleValue(benchmark::State& state) {
  const ostrel::records::Value value = testing::full_test_bundle_value();
  for (auto _ : state) {
    auto bundle = decode_bundle_value(value);
    if (!bundle.ok()) state.SkipWithError(bundle.error().message.c_str());
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_DecodeBundleValue)->Unit(benchmark::kMillisecond);

void BM_ReferenceJsonParseBundleText(benchmark::State& state) {
  const std::string text = testing::full_test_bundle_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReferenceJsonParseBundleText)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyBundleValue(benchmark::State& state) {
  const ostrel::records::Value value = testing::full_test_bundle_value();
  for (auto _ : state) {
    ostrel::records::Value copy = value;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyBundleValue)->Unit(benchmark::kMillisecond);

}  // namespace
