// Reading a release manifest of almost 64 KiB with fifteen releases into the
// update notice's notes (target under 2 ms), beside the record reader alone
// over the same bytes (a generic JSON value, without the notes rules).
#include "gui/update/release_manifest.h"
#include "records/record.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

using namespace ostrel;

// Fifteen releases of four long highlights each, padded with an unknown key
// to just under the 65,536-byte limit.
std::string large_manifest() {
  const std::string text(130, 'n');
  std::string history;
  for (int p = 1; p <= 14; ++p) {
    history += fmt::format(R"({}{{"version":"2.1.{}","highlights":["{} a{}","{} b{}","{} c{}","{} d{}"]}})",
                           p > 1 ? "," : "", p, text, p, text, p, text, p, text, p);
  }
  std::string body = fmt::format(
      R"({{"version":"2.2.0","released":"1 June","highlights":["{0} 1","{0} 2","{0} 3","{0} 4"],"history":[{1}],"pad":")",
      text, history);
  body += std::string(gui::manifest_size_limit - 1 - body.size() - 2, 'p');
  body += "\"}";
  return body;
}

void BM_ManifestToReleaseNotes(benchmark::State& state) {
  const std::string body = large_manifest();
  for (auto _ : state) {
    auto manifest = gui::parse_manifest(body);
    if (!manifest.ok()) state.SkipWithError(manifest.error().message.c_str());
    auto info = gui::update_info_from(*manifest, {2, 1, 0});
    if (!info || info->releases.size() != 12) state.SkipWithError("unexpected notes");
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ManifestToReleaseNotes)->Unit(benchmark::kMicrosecond);

void BM_RecordReaderSameBytes(benchmark::State& state) {
  const std::string body = large_manifest();
  for (auto _ : state) {
    auto value = records::parse_json(body);
    if (!value.ok()) state.SkipWithError(value.error().message.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RecordReaderSameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
