// Exporting a library that holds one 2 GiB scan file into an archive, and
// importing that archive into an empty library, on the build folder's disk,
// beside `cp` of the same scan file on the same disk, and beside `cp`
// followed by a sync of the copy (export and import put every file on the
// disk before it takes its name, as cp does not). Then how soon a cancel is
// noticed, by the export and by the import. Targets: at least 80 % of cp's
// speed; cancel seen within 50 ms. Last, importing an archive of 100,000
// one-byte files beside cp -r of the same files. Target: under a minute.
#include "library/library_archive_export.h"
#include "library/library_archive_import.h"
#include "library/library_transfer.h"

#include "removed_at_exit.h"
#include "run_program.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ostrel::library;

constexpr uint64_t scan_bytes = uint64_t{2} << 30;

const fs::path& bench_root() {
  static const fs::path root = fs::path(OSTREL_BENCH_OUT) / "library_archive";
  return root;
}

void write_scan(const fs::path& path) {
  std::vector<char> chunk(8u << 20);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (uint64_t at = 0; at < scan_bytes; at += chunk.size()) {
    // Something that is not all zeros, so no layer can skip it.
    for (size_t i = 0; i < chunk.size(); i += 512) chunk[i] = static_cast<char>((at + i) >> 9);
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  }
  ::close(fd);
}

// The library, made once: one roll with its 2 GiB scan file and a session.
const TransferInventory& library_inventory() {
  // What the run wrote: several GiB. The guard holds its own copy of the
  // path, since statics go in reverse order.
  static const ostrel::bench::RemovedAtExit cleanup{bench_root()};
  static const TransferInventory inv = [] {
    const fs::path lib = bench_root() / "library";
    fs::remove_all(lib);
    fs::create_directories(lib / "scans/big");
    write_scan(lib / "scans/big/image.tiff");
    const int fd = ::open((lib / "scans/big/session.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string session = R"({"scan": {"name": "Big"}})";
    if (fd < 0 || ::write(fd, session.data(), session.size()) != static_cast<ssize_t>(session.size())) std::abort();
    ::close(fd);
    auto inspected = inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt);
    if (!inspected.ok()) std::abort();
    return std::move(inspected).value();
  }();
  return inv;
}

TransferChoice all_rolls(const TransferInventory& inv) {
  TransferChoice choice;
  for (const auto& roll : inv.rolls) choice.rolls.insert(roll.name);
  return choice;
}

fs::path archive_path() { return bench_root() / "export" / "library.zip"; }

// The archive, exported once when the import is measured first.
const TransferInventory& archive_inventory() {
  static const TransferInventory inv = [] {
    if (!fs::exists(archive_path())) {
      fs::create_directories(archive_path().parent_path());
      TransferProgress progress;
      if (!export_library_archive(archive_path(), all_rolls(library_inventory()), library_inventory(), progress).ok())
        std::abort();
    }
    auto inspected = inspect_transfer_source(TransferSource::archive(archive_path().string()), std::nullopt);
    if (!inspected.ok()) std::abort();
    return std::move(inspected).value();
  }();
  return inv;
}

fs::path fresh(const char* name) {
  const fs::path d = bench_root() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

using ostrel::bench::run_program;

// Each measured run starts with the disk synced, so it does not pay for
// what the one before it left in the cache.
void settle() { run_program({"sync", "-f", bench_root().string()}); }

void BM_export_archive(benchmark::State& state) {
  const auto& inv = library_inventory();
  const auto choice = all_rolls(inv);
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(archive_path().parent_path());
    fs::remove(archive_path());
    settle();
    state.ResumeTiming();
    TransferProgress progress;
    auto exported = export_library_archive(archive_path(), choice, inv, progress);
    if (!exported.ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError(exported.error().chain().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scan_bytes));
}

void BM_import_archive(benchmark::State& state) {
  const auto& inv = archive_inventory();
  const auto choice = all_rolls(inv);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path lib = fresh("import");
    settle();
    state.ResumeTiming();
    TransferProgress progress;
    auto imported = import_library_archive(inv, choice, false, std::nullopt, lib, progress);
    if (!imported.ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError(imported.error().chain().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scan_bytes));
}

// cp of the scan file on the same disk; with sync=1 followed by a sync of
// the copy, for the durability the export and import give.
void BM_reference_cp(benchmark::State& state) {
  const fs::path scan = fs::path(library_inventory().root) / "scans/big/image.tiff";
  const bool sync = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = fresh("cp") / "image.tiff";
    settle();
    state.ResumeTiming();
    if (run_program({"cp", scan.string(), dst.string()}) != 0) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError("cp failed");
      break;
    }
    if (sync) run_program({"sync", dst.string()});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scan_bytes));
}

// From setting the flag, 64 MiB into the scan file, for the export (0) and
// the import (1): to the last byte counted after it (when the copy noticed
// the flag; counter "noticed_ms"), and to the return, which includes
// removing the partial file (the time reported). Removing a file whose pages
// are still on their way to the disk waits for them, so the second figure
// follows the disk's queue more than the program.
void BM_cancel_latency(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool import = state.range(0) != 0;
  const auto& inv = import ? archive_inventory() : library_inventory();
  const auto choice = all_rolls(inv);
  double noticed_ms = 0;
  for (auto _ : state) {
    const fs::path out = fresh("cancel");
    TransferProgress progress;
    std::atomic<bool> finished{false};
    Clock::time_point returned;
    std::thread worker([&] {
      if (import) (void)import_library_archive(inv, choice, false, std::nullopt, out, progress);
      else (void)export_library_archive(out / "cancelled.zip", choice, inv, progress);
      returned = Clock::now();
      finished = true;
    });
    while (progress.done < (64u << 20)) std::this_thread::yield();
    const auto flagged = Clock::now();
    progress.cancel = true;
    // Watches the count until the worker returns; its last change is when
    // the last chunk was counted, right before the flag was looked at.
    uint64_t seen = progress.done;
    Clock::time_point last_change = flagged;
    while (!finished) {
      const uint64_t now = progress.done;
      if (now != seen) {
        seen = now;
        last_change = Clock::now();
      }
      std::this_thread::yield();
    }
    worker.join();
    noticed_ms += std::chrono::duration<double, std::milli>(last_change - flagged).count();
    state.SetIterationTime(std::chrono::duration<double>(returned - flagged).count());
  }
  state.counters["noticed_ms"] = noticed_ms / static_cast<double>(state.iterations());
}

// The many small files: an archive of 100,000 one-byte files, half of them
// in a roll and half as log files, each half in 50 folders.
constexpr int small_files = 100'000;

fs::path small_library() { return bench_root() / "small-library"; }

const TransferInventory& small_archive_inventory() {
  static const ostrel::bench::RemovedAtExit cleanup{bench_root()};
  static const TransferInventory inv = [] {
    const fs::path lib = small_library();
    fs::remove_all(lib);
    for (int i = 0; i < small_files; ++i) {
      const bool roll = i % 2 == 0;
      const fs::path file = lib / (roll ? fmt::format("scans/many/{:02}/{:06}.txt", i / 2 % 50, i)
                                        : fmt::format("logs/{:02}/{:06}.log", i / 2 % 50, i));
      if (i < 100) fs::create_directories(file.parent_path());
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
      ::close(fd);
    }
    const int fd = ::open((lib / "scans/many/image.tiff").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1) std::abort();
    ::close(fd);
    auto folder = inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt);
    if (!folder.ok()) std::abort();
    TransferChoice choice = all_rolls(*folder);
    choice.logs = true;
    const fs::path archive = bench_root() / "small-export" / "library.zip";
    fs::create_directories(archive.parent_path());
    TransferProgress progress;
    if (!export_library_archive(archive, choice, *folder, progress).ok()) std::abort();
    auto inspected = inspect_transfer_source(TransferSource::archive(archive.string()), std::nullopt);
    if (!inspected.ok()) std::abort();
    return std::move(inspected).value();
  }();
  return inv;
}

void BM_import_small_files(benchmark::State& state) {
  const auto& inv = small_archive_inventory();
  TransferChoice choice = all_rolls(inv);
  choice.logs = true;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path lib = fresh("small-import");
    settle();
    state.ResumeTiming();
    TransferProgress progress;
    auto imported = import_library_archive(inv, choice, false, std::nullopt, lib, progress);
    if (!imported.ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError(imported.error().chain().c_str());
      break;
    }
    if (imported->logs.added != small_files / 2) {
      state.SkipWithError("not every log file came in");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * small_files));
}

// The reference: cp -r of the same files from the folder the archive was
// made of; with sync=1 followed by a sync of the copy's file system, for the
// durability the import gives.
void BM_reference_cp_small_files(benchmark::State& state) {
  small_archive_inventory();
  const bool sync = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = fresh("small-cp") / "copy";
    settle();
    state.ResumeTiming();
    if (run_program({"cp", "-r", small_library().string(), dst.string()}) != 0) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError("cp failed");
      break;
    }
    if (sync) run_program({"sync", "-f", dst.string()});
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * small_files));
}

BENCHMARK(BM_export_archive)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_import_archive)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_reference_cp)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_import_small_files)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_reference_cp_small_files)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_cancel_latency)
    ->ArgName("import")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
