// The library's archive export of one roll as a scan leaves it, a quarter
// of the emulated roll's size: a 330 MB "image.tiff" (stored), a 120 MB
// "ir.raw" of infrared samples and 15 MB of dust and scratch maps
// (deflated), and its session; beside the reference, a plain copy of the
// same files to the same disk followed by a sync of the copies (the export
// syncs its archive before it takes its name). Target: at most twice the
// copy's time.
#include "library/library_archive_export.h"
#include "library/library_transfer.h"

#include "removed_at_exit.h"
#include "run_program.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ostrel::library;
using ostrel::bench::run_program;

constexpr uint64_t scan_bytes = 330'000'000;
constexpr uint64_t infrared_bytes = 120'000'000;
constexpr uint64_t map_bytes = 7'500'000;  // each of the two

const fs::path& bench_root() {
  static const fs::path root = fs::path(OSTREL_BENCH_OUT) / "roll_archive";
  return root;
}

// A file of `bytes` made chunk by chunk by `fill(chunk, offset)`.
template <typename Fill>
void write_file(const fs::path& path, uint64_t bytes, Fill fill) {
  std::vector<unsigned char> chunk(1u << 20);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (uint64_t at = 0; at < bytes; at += chunk.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - at));
    fill(chunk, at);
    if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
  }
  ::close(fd);
}

// 16-bit samples: the tiles' a smooth picture with grain, the infrared's a
// level lit gate with a few bits of noise, as a scan gives them.
void write_roll(const fs::path& roll) {
  uint32_t noise = 0x9e3779b9u;
  const auto next = [&] {
    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
    return noise;
  };
  write_file(roll / "image.tiff", scan_bytes, [&](std::vector<unsigned char>& c, uint64_t at) {
    for (size_t i = 0; i < c.size(); i += 2) {
      const uint32_t v = 20000 + static_cast<uint32_t>(((at + i) / 7680) % 20000) + (next() & 0x3ff);
      c[i] = static_cast<unsigned char>(v), c[i + 1] = static_cast<unsigned char>(v >> 8);
    }
  });
  write_file(roll / "ir.raw", infrared_bytes, [&](std::vector<unsigned char>& c, uint64_t) {
    for (size_t i = 0; i < c.size(); i += 2) {
      const uint32_t v = 52000 + (next() & 0x3f);
      c[i] = static_cast<unsigned char>(v), c[i + 1] = static_cast<unsigned char>(v >> 8);
    }
  });
  for (const char* map : {"heatmap_dust.raw", "heatmap_scratches.raw"})
    write_file(roll / map, map_bytes, [&](std::vector<unsigned char>& c, uint64_t) {
      for (auto& b : c) b = (next() & 0x3ff) == 0 ? static_cast<unsigned char>(next()) : 0;
    });
  write_file(roll / "session.json", 26, [](std::vector<unsigned char>& c, uint64_t) {
    const std::string session = R"({"scan": {"name": "Roll"}})";
    std::copy(session.begin(), session.end(), c.begin());
  });
}

const fs::path& roll_folder() {
  static const fs::path roll = bench_root() / "library/scans/roll";
  return roll;
}

// The library, made once; removed with what the rows wrote at exit.
const TransferInventory& library_inventory() {
  static const ostrel::bench::RemovedAtExit cleanup{bench_root()};
  static const TransferInventory inv = [] {
    fs::remove_all(bench_root());
    fs::create_directories(roll_folder());
    write_roll(roll_folder());
    auto inspected =
        inspect_transfer_source(TransferSource::folder((bench_root() / "library").string()), std::nullopt);
    if (!inspected.ok()) std::abort();
    return std::move(inspected).value();
  }();
  return inv;
}

uint64_t roll_bytes() { return scan_bytes + infrared_bytes + 2 * map_bytes + 26; }

fs::path fresh(const char* name) {
  const fs::path d = bench_root() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Each measured run starts with the disk synced and the roll's files in the
// page cache, as after a scan, so neither row pays for what the one before
// it left behind.
void settle() { run_program({"sync", "-f", bench_root().string()}); }

void BM_LibraryArchiveExport(benchmark::State& state) {
  const auto& inv = library_inventory();
  TransferChoice choice;
  for (const auto& roll : inv.rolls) choice.rolls.insert(roll.name);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path archive = fresh("export") / "library.zip";
    settle();
    state.ResumeTiming();
    TransferProgress progress;
    auto exported = export_library_archive(archive, choice, inv, progress);
    if (!exported.ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError(exported.error().chain().c_str());
      break;
    }
    state.counters["archive_%"] = 100.0 * static_cast<double>(exported->bytes) / static_cast<double>(roll_bytes());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * roll_bytes()));
}
BENCHMARK(BM_LibraryArchiveExport)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: cp of the roll's folder on the same disk, then a sync of
// each copy.
void BM_ReferenceLibraryArchiveExport(benchmark::State& state) {
  library_inventory();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = fresh("copy") / "roll";
    settle();
    state.ResumeTiming();
    std::vector<std::string> sync = {"sync"};
    for (const char* name : {"image.tiff", "ir.raw", "heatmap_dust.raw", "heatmap_scratches.raw", "session.json"})
      sync.push_back((copy / name).string());
    if (run_program({"cp", "-r", roll_folder().string(), copy.string()}) != 0 || run_program(sync) != 0) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError("cp or sync failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * roll_bytes()));
}
BENCHMARK(BM_ReferenceLibraryArchiveExport)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
