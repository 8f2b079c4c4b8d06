// The idle cost of the boot-loader search: the program's window, shown,
// with the Scan tab in front and the emulated scanner listed, left alone for
// 10 s once it has settled, with the search every 2 s; the reference is the
// same window over the same 10 s with the search off, in the same run.
// Reports the CPU seconds of the whole process over each 10 s and their
// difference as a share of one core (it should stay under 0.5 %).
#include "bench_dir.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string empty_home() {
  static const std::string home = [] {
    return ostrel::fresh_bench_dir("bootloader").string();
  }();
  return home;
}

// CPU seconds of the process over 10 s of the idle window, after 3 s to
// settle; none when the window could not run.
std::optional<double> idle_window_cpu(bool search) {
  std::atomic<bool> done{false};
  std::atomic<double> cpu{-1};
  std::shared_ptr<RepaintState> repaint;
  std::thread timer;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        state->scanner_tasks.software_screens.bootloader_search_on = search;
        repaint = context.repaint.state();
        timer = std::thread([&, r = repaint] {
          std::this_thread::sleep_for(std::chrono::seconds(3));
          const double before = process_cpu_seconds();
          std::this_thread::sleep_for(std::chrono::seconds(10));
          cpu = process_cpu_seconds() - before;
          done = true;
          r->request();  // wakes the loop so that it sees the end
        });
        return WindowCallbacks{[state](bool) { update(*state); }, [&done] { return done.load(); }, {}};
      },
      // Shown, as the program runs: a hidden window draws frames without pause.
      WindowRunOptions{.visible = true});
  if (timer.joinable()) timer.join();
  if (!outcome.ok() || cpu < 0) return std::nullopt;
  return cpu.load();
}

void BM_IdleWindowCpuWithBootloaderSearch(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X server (run under xvfb-run)");
    return;
  }
  setenv("HOME", empty_home().c_str(), 1);
  setenv("OSTREL_EMULATE_SCANNER", "1", 1);
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto with_search = idle_window_cpu(true);
    const auto reference = idle_window_cpu(false);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!with_search || !reference) {
      state.SkipWithError("the window did not run");
      break;
    }
    state.counters["search_on_cpu_s"] = *with_search;
    state.counters["reference_search_off_cpu_s"] = *reference;
    state.counters["difference_percent_of_a_core"] = (*with_search - *reference) / 10.0 * 100.0;
  }
  unsetenv("OSTREL_EMULATE_SCANNER");
}
BENCHMARK(BM_IdleWindowCpuWithBootloaderSearch)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
