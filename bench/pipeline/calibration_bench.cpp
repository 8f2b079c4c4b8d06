// A cache hit of the library's calibration copy, beside a bare status query
// of the same file: the hit is that query plus a table look-up.
#include "pipeline/control/calibration_copy.h"
#include "scanners/firmware_log.h"

#include "../library/removed_at_exit.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

const scanners::ScannerUuid scanner{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};

fs::path prepare_library() {
  // The run's own library, removed with its logs when the run ends.
  const fs::path root = fs::temp_directory_path() / ("ostrel-calibration-bench-" + std::to_string(::getpid()));
  static const bench::RemovedAtExit removed{root};
  const fs::path folder = root / scanners::uuid_hex24(scanner);
  fs::create_directories(folder);
  std::ofstream(folder / "calibration.json")
      << R"({"schema_version": 1, "scanner": ")" << scanners::uuid_hex24(scanner)
      << R"(", "uniformity": {"image": "uniformity-20260301T100000Z.tiff", "sha256": ")" << std::string(64, 'a')
      << R"(", "bytes": 4, "captured": "2026-03-01T10:00:00Z",
  "writer": {"tool": "ostrel", "user": "u", "host": "h", "os": "linux"},
  "firmware": "7", "pulse_us": [100, 200, 300, 400], "frames": 16, "ir_frames": 8}})";
  scanners::set_library_folder_source([root]() -> Result<fs::path> { return root; });
  return folder / "calibration.json";
}

void BM_LoadCachedCalibrationHit(benchmark::State& state) {
  prepare_library();
  if (!pipeline::load_cached_calibration(scanner)) state.SkipWithError("the copy does not load");
  for (auto _ : state) benchmark::DoNotOptimize(pipeline::load_cached_calibration(scanner));
}
BENCHMARK(BM_LoadCachedCalibrationHit);

// The reference: the status query alone.
void BM_StatCalibrationFile(benchmark::State& state) {
  const fs::path path = prepare_library();
  struct stat info {};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &info));
}
BENCHMARK(BM_StatCalibrationFile);

}  // namespace
