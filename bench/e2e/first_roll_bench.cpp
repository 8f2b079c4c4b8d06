// The photographer's first roll as a whole, and the window at rest with a
// roll open, each beside a reference measured in the same run:
// - the journey's wall time (the window opened, calibrated, a film zeroed,
//   the emulated roll scanned at the scanner's real pace, graded, exported
//   as JPEG files, and the window opened again), beside the emulated scan's
//   own duration within it; its peak resident memory beside the process's
//   resident memory before it started;
// - the CPU the program's window uses at rest over 10 s with a roll of 36
//   frames open, beside the program's empty window over the same 10 s.
// Both need an X server: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "first_roll.h"
#include "library/location.h"
#include "program_process.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X server (run under xvfb-run)");
  return false;
}

std::filesystem::path fresh_home(const char* name) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("ostrel-bench-{}-{}", name, getpid());
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// A field of /proc/self/status in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return -1;
}

void BM_FirstRollJourney(benchmark::State& state) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    const std::filesystem::path home = fresh_home("first-roll");
    setenv("HOME", home.c_str(), 1);
    setenv("OSTREL_EMULATE_SCANNER", "1", 1);
    setenv("OSTREL_UPDATE_URL", "", 1);
    setenv("OSTREL_LOG_UPLOAD_URL", "", 1);
    unsetenv("OSTREL_LINTER");
    library::reset_library_location_cache();
    // The high-water mark starts again from what the process holds now.
    if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
    const double start_mib = status_mib("VmRSS:");
    const auto started = Clock::now();
    const e2e::FirstRollOutcome out =
        e2e::run_first_roll(home, std::filesystem::path(OSTREL_TEST_OUT) / "first-roll-bench");
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!out.completed) {
      state.SkipWithError(out.failures.empty() ? "the journey did not complete" : out.failures.front().c_str());
      return;
    }
    state.counters["journey_s"] = seconds;
    state.counters["scan_s"] = out.scan_seconds;
    state.counters["peak_MiB"] = status_mib("VmHWM:");
    state.counters["start_MiB"] = start_mib;
  }
}
BENCHMARK(BM_FirstRollJourney)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

pid_t spawn(std::vector<std::string> args, const std::filesystem::path& home) {
  return bench::spawn_with_home(std::move(args), home.string(), {"OSTREL_UPDATE_URL=", "OSTREL_LOG_UPLOAD_URL="});
}

using bench::cpu_seconds;

// The program with a 36-frame roll open (given on its command line, as a
// file manager opens it) and the program with none, side by side; once the
// roll's window has settled (its frames analysed and their pictures made:
// less than a tenth of a core over 2 s, or two minutes at most), both are
// left alone for 10 s.
void BM_IdleCpuWith36FrameRollOpen(benchmark::State& state) {
  if (!have_display(state)) return;
  testing::TestRollOptions o;
  o.name = "idle-36";
  o.frame_count = 36;
  o.frame_width = 1200;
  o.gap = 128;
  o.leader = 128;
  o.dense_cycle = 8;
  o.reduced_only = true;
  auto roll = testing::make_test_roll(o);
  if (!roll.ok()) {
    state.SkipWithError("the roll could not be written");
    return;
  }
  for (auto _ : state) {
    const auto roll_home = fresh_home("idle-roll");
    const auto empty_home = fresh_home("idle-empty");
    const pid_t with_roll = spawn({OSTREL_BINARY, roll.value().folder.string()}, roll_home);
    const pid_t empty = spawn({OSTREL_BINARY}, empty_home);
    double last = cpu_seconds(with_roll);
    for (const auto until = Clock::now() + std::chrono::minutes(2); Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double now = cpu_seconds(with_roll);
      if (now < 0 || now - last < 0.2) break;
      last = now;
    }
    const double r0 = cpu_seconds(with_roll), e0 = cpu_seconds(empty);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double r1 = cpu_seconds(with_roll), e1 = cpu_seconds(empty);
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(span);
    for (pid_t p : {with_roll, empty}) {
      if (p <= 0) continue;  // kill(-1) would signal every process of the user
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(roll_home, ec);
    std::filesystem::remove_all(empty_home, ec);
    if (r0 < 0 || r1 < 0 || e0 < 0 || e1 < 0) {
      state.SkipWithError("a program did not keep running");
      return;
    }
    state.counters["roll_cpu_pct"] = 100.0 * (r1 - r0) / span;
    state.counters["empty_cpu_pct"] = 100.0 * (e1 - e0) / span;
  }
}
BENCHMARK(BM_IdleCpuWith36FrameRollOpen)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
