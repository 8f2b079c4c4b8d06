// The copy path of a library move: a 256 MiB tree (16 rolls of two 8 MiB
// scans and a few small files) copied from /dev/shm to the build folder's
// disk, beside `cp -r` of the same tree on the same pair, and beside `cp -r`
// followed by a sync of the disk (the copy flushes every file it writes, as
// cp does not). Then how soon a cancel is noticed, beside the time one 1 MiB
// chunk takes to copy. Targets: at least 80 % of cp's speed; cancel seen
// within 50 ms.
#include "library/tree_copy.h"

#include "run_program.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ostrel::library::TransferProgress;

constexpr int rolls = 16;
constexpr size_t scan_bytes = 8u << 20;
constexpr uint64_t tree_bytes = uint64_t{rolls} * 2 * scan_bytes;

void write_file(const fs::path& path, size_t bytes, char seed) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; i += 4096) data[i] = static_cast<char>(seed + i / 4096);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
  ::close(fd);
}

// Memory is given back when the run ends.
struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The source tree in memory, made once.
const fs::path& source_tree() {
  static const RemovedAtExit tree{fs::path("/dev/shm") / ("ostrel-bench-move-" + std::to_string(::getpid()))};
  static const fs::path root = [] {
    const fs::path& r = tree.path;
    fs::remove_all(r);
    for (int i = 0; i < rolls; ++i) {
      const fs::path roll = r / "scans" / ("roll-" + std::to_string(i));
      fs::create_directories(roll);
      write_file(roll / "scan.raw", scan_bytes, char(i));
      write_file(roll / "infrared.raw", scan_bytes, char(i + 64));
      write_file(roll / "session.json", 2000, 'j');
      write_file(roll / "heatmap.json", 300, 'h');
    }
    write_file(r / "film_db.json", 40'000, 'f');
    return r;
  }();
  return root;
}

fs::path destination(const char* name) {
  const fs::path d = fs::path(OSTREL_BENCH_OUT) / name;
  fs::remove_all(d);
  fs::create_directories(d.parent_path());
  return d;
}

using ostrel::bench::run_program;

void BM_copy_tree_across_file_systems(benchmark::State& state) {
  const fs::path& src = source_tree();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = destination("copy_tree");
    // As for cp below: the copy's one flush must not also pay for what
    // other programs left unwritten on the disk.
    run_program({"sync", "-f", fs::path(OSTREL_BENCH_OUT).string()});
    state.ResumeTiming();
    TransferProgress progress;
    auto copied = ostrel::library::copy_tree_with_progress(src, dst, "library", progress);
    if (!copied.ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError(copied.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree_bytes));
}

// With state.range(0) set, the disk is synced before (untimed) and after
// (timed) each copy, for the durability the library's copy gives.
void BM_reference_cp_r(benchmark::State& state) {
  const fs::path& src = source_tree();
  const bool sync = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = destination("cp_r");
    if (sync) run_program({"sync", "-f", fs::path(OSTREL_BENCH_OUT).string()});
    state.ResumeTiming();
    if (run_program({"cp", "-r", src.string(), dst.string()}) != 0) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError("cp -r failed");
      break;
    }
    if (sync) run_program({"sync", "-f", dst.string()});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree_bytes));
}

// From setting the flag, with the copy of a large file under way on another
// thread, to the copy's return.
void BM_cancel_latency(benchmark::State& state) {
  const fs::path src = source_tree() / "scans";
  for (auto _ : state) {
    const fs::path dst = destination("cancel");
    TransferProgress progress;
    std::chrono::steady_clock::time_point returned;
    std::thread copier([&] {
      (void)ostrel::library::copy_tree_with_progress(src, dst, "scans", progress);
      returned = std::chrono::steady_clock::now();
    });
    while (progress.done < (24u << 20)) std::this_thread::yield();
    const auto flagged = std::chrono::steady_clock::now();
    progress.cancel = true;
    copier.join();
    state.SetIterationTime(std::chrono::duration<double>(returned - flagged).count());
  }
}

// One 1 MiB chunk read from memory and written to the disk: the longest a
// cancel should wait.
void BM_reference_one_chunk(benchmark::State& state) {
  const fs::path src = source_tree() / "scans" / "roll-0" / "scan.raw";
  const fs::path dst = destination("chunk");
  std::vector<char> buffer(1u << 20);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  off_t offset = 0;
  for (auto _ : state) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
    if (n <= 0 || ::pwrite(out, buffer.data(), static_cast<size_t>(n), offset) != n) state.SkipWithError("chunk");
    offset = (offset + n) % static_cast<off_t>(scan_bytes);
  }
  ::close(in);
  ::close(out);
}

BENCHMARK(BM_copy_tree_across_file_systems)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_reference_cp_r)->ArgName("sync")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_cancel_latency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_reference_one_chunk)->Unit(benchmark::kMillisecond);

}  // namespace
