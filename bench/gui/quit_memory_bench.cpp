// The close and memory steps of the window:
// - the exit hook with two eject procedures that never answer (bounded by
//   the shared 3 s wind-down), against the hook with no procedures;
// - the per-frame memory watch (level, logging, the paused-scan checks)
//   with one scan slot, against an empty ImGui frame, both in the same run.
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/quit_question.h"
#include "gui/app/state_parts.h"
#include "gui/scan/run/memory_watch.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

std::string empty_home() {
  static const std::string home = [] {
    return ostrel::fresh_bench_dir("quit").string();
  }();
  return home;
}

struct Window {
  Window() {
    setenv("HOME", empty_home().c_str(), 1);
    unsetenv("OSTREL_EMULATE_SCANNER");
    app = bench_app_state();
    monitor = std::make_shared<MemoryMonitor>();
    app->running.memory_sampler.emplace(monitor, Thread{});
    MemorySample sample;
    sample.host.total = 16ull << 30;
    sample.host.available = 8ull << 30;
    monitor->publish(sample);
  }
  BenchImGui imgui;
  std::unique_ptr<AppState> app;
  std::shared_ptr<MemoryMonitor> monitor;
};

void exit_hook(benchmark::State& st, int silent_ejects) {
  Window w;
  for (auto _ : st) {
    st.PauseTiming();
    std::vector<chan::Sender<pipeline::GateEvent>> senders;
    w.app->scanner_tasks.eject_jobs.clear();
    for (int i = 0; i < silent_ejects; ++i) {
      auto [tx, rx] = chan::unbounded<pipeline::GateEvent>();
      senders.push_back(std::move(tx));
      EjectTask task;
      task.events.emplace(std::move(rx));
      w.app->scanner_tasks.eject_jobs.push_back(std::move(task));
    }
    st.ResumeTiming();
    on_window_exit(*w.app);
  }
}

void BM_ExitHookTwoSilentEjects(benchmark::State& st) { exit_hook(st, 2); }
void BM_ExitHookNoEjects(benchmark::State& st) { exit_hook(st, 0); }
BENCHMARK(BM_ExitHookTwoSilentEjects)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExitHookNoEjects)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MemoryWatchFrame(benchmark::State& st) {
  Window w;
  RollSession roll;
  roll.id = 7;
  w.app->rolls.push_back(std::move(roll));
  ScanSlot slot;
  slot.roll_id = 7;
  slot.active_scan.emplace();
  w.app->running.scans.push_back(std::move(slot));
  for (auto _ : st) {
    ImGui::NewFrame();
    watch_memory(scan_run_parts(*w.app));
    ImGui::Render();
  }
}
void BM_EmptyFrame(benchmark::State& st) {
  Window w;
  for (auto _ : st) {
    ImGui::NewFrame();
    ImGui::Render();
  }
}
BENCHMARK(BM_MemoryWatchFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
