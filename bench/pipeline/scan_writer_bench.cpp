// Writing strips of a 3840-row roll to a file in memory (tmpfs), and halving
// one tile, each beside a plain memcpy of the same bytes in the same run.
// Targets: at least 15 strips/s; a tile halved in at most 3 ms.
// The writer's periodic sync is measured on a file on the disk (beside the
// build tree), with it and without it on the same strips: the scanner's
// pace, about 694 new columns a second, is 1.36 strips/s.
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "pipeline/scan_file/scan_writer_halve.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

namespace {

using namespace ostrel::pipeline;

constexpr uint32_t HEIGHT = 3840;
constexpr uint32_t STRIPS_PER_FILE = 16;  // a fresh file now and then keeps tmpfs small
constexpr size_t STRIP_TILE_BYTES = HEIGHT / TILE_SIZE * TILE_BYTES;

std::filesystem::path bench_file() {
  const std::filesystem::path dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  return dir / ("ostrel-bench-" + std::to_string(::getpid()) + ".tiff");
}

// One strip an iteration, into fresh files at `path` of STRIPS_PER_FILE
// strips each, synced every `strips_per_sync` strips (0: only at the end).
void write_strips(benchmark::State& state, const std::filesystem::path& path, uint32_t strips_per_sync) {
  cv::Mat strip(HEIGHT, TILE_SIZE, CV_32FC3);
  cv::randu(strip, 0.0, 1.0);
  std::optional<ScanWriterState> writer;
  uint32_t written = 0;
  for (auto _ : state) {
    if (!writer || written == STRIPS_PER_FILE) {
      state.PauseTiming();
      writer.reset();
      auto layout = create_scan_file(path, HEIGHT);
      writer.emplace(std::move(open_scan_writer_state(path, layout.value(), {}).value()));
      writer->strips_per_sync = strips_per_sync;
      written = 0;
      state.ResumeTiming();
    }
    if (!write_strip_tiles(*writer, strip).ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError("write failed");
      break;
    }
    ++written;
  }
  writer.reset();
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * STRIP_TILE_BYTES));
}

void BM_write_strip_tiles(benchmark::State& state) { write_strips(state, bench_file(), STRIPS_PER_SYNC); }
BENCHMARK(BM_write_strip_tiles)->Unit(benchmark::kMillisecond);

// On the disk: arg 1 syncs every STRIPS_PER_SYNC strips as the program
// does, arg 0 only at the end (the reference on the same disk).
void BM_write_strip_tiles_to_disk(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::current_path() / ("ostrel-bench-disk-" + std::to_string(::getpid()) + ".tiff");
  write_strips(state, path, state.range(0) != 0 ? STRIPS_PER_SYNC : 0);
}
BENCHMARK(BM_write_strip_tiles_to_disk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: copying a strip's tile bytes once in memory.
void BM_memcpy_strip_tile_bytes_reference(benchmark::State& state) {
  std::vector<unsigned char> from(STRIP_TILE_BYTES, 7), to(STRIP_TILE_BYTES);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * STRIP_TILE_BYTES));
}
BENCHMARK(BM_memcpy_strip_tile_bytes_reference)->Unit(benchmark::kMillisecond);

void BM_halve_tile(benchmark::State& state) {
  std::vector<uint16_t> tile(TILE_SAMPLES);
  std::mt19937 rng(1);
  for (auto& s : tile) s = static_cast<uint16_t>(rng());
  for (auto _ : state) {
    auto half = halve_tile(tile);
    benchmark::DoNotOptimize(half.value().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TILE_BYTES));
}
BENCHMARK(BM_halve_tile)->Unit(benchmark::kMillisecond);

void BM_memcpy_tile_reference(benchmark::State& state) {
  std::vector<uint16_t> from(TILE_SAMPLES, 7), to(TILE_SAMPLES);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), TILE_BYTES);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TILE_BYTES));
}
BENCHMARK(BM_memcpy_tile_reference)->Unit(benchmark::kMillisecond);

}  // namespace
