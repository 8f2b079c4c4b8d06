// The peak memory of "ostrel __legacy <roll> <out>" (the roll analysis,
// then every frame rendered and written) on generated rolls of 1, 50, 500
// and 3,000 frames, each run in a child process whose peak resident size
// wait4 reports. The 1-frame roll, run in the same benchmark run, is the
// reference: the memory of the program analysing and rendering one frame.
// The counters give each roll's peak and its growth over the reference per
// frame; flat memory shows as a per-frame growth near zero.
//
// The rolls are written once under build/test-out/rolls ("memory-<n>", only
// the reduced levels the conversion reads: about 3 GB for 3,000 frames) and
// kept for later runs; the frames' PNG files are removed after each run.
// Frames are 1,200 columns with 128 between them, so that 3,000 fit a scan
// file, and repeat eight scenes of rising density.
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace ostrel;

testing::TestRollOptions memory_roll(uint32_t frames) {
  testing::TestRollOptions o;
  o.name = fmt::format("memory-{}", frames);
  o.frame_count = frames;
  o.frame_width = 1200;
  o.gap = 128;
  o.leader = 128;
  o.dense_cycle = 8;
  o.reduced_only = true;
  return o;
}

// The child's peak resident size in bytes, or -1 when it did not run or failed.
double peak_of_run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // KiB on Linux
}

double reference_peak = -1;

void BM_LegacyCommandPeak(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto roll = testing::make_test_roll(memory_roll(frames));
  if (!roll.ok()) {
    state.SkipWithError(roll.error().message.c_str());
    return;
  }
  const std::filesystem::path out = roll->folder.string() + "-out";
  double peak = -1;
  for (auto _ : state) {
    std::filesystem::remove_all(out);
    peak = peak_of_run({OSTREL_BINARY, "__legacy", roll->folder.string(), out.string()});
    std::filesystem::remove_all(out);
  }
  if (peak < 0) {
    state.SkipWithError("ostrel __legacy failed");
    return;
  }
  if (frames == 1) reference_peak = peak;
  state.counters["frames"] = frames;
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["reference_MiB"] = reference_peak / (1024.0 * 1024.0);
  if (frames > 1 && reference_peak > 0)
    state.counters["growth_KiB_per_frame"] = (peak - reference_peak) / 1024.0 / static_cast<double>(frames - 1);
}
// The 1-frame reference first, so that the others are read against it.
BENCHMARK(BM_LegacyCommandPeak)->Arg(1)->Arg(50)->Arg(500)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
