// The main window's costs, each beside a reference measured in the same run:
// - one update of an empty state, beside a bare ImGui frame with one window;
// - the time from a start of the program until its first frame is drawn,
//   beside a bare GLFW program's start until its first swap;
// - the CPU an idle window uses over 10 s, beside a sleeping process
//   measured over the same 10 s.
// The last two need an X server: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/platform/window.h"
#include "first_frame_child.h"
#include "program_process.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace ostrel::gui;
using Clock = std::chrono::steady_clock;

// A home folder of its own, so the benchmarks never read the user's library.
void use_empty_home() {
  static const std::string home = [] { return ostrel::fresh_bench_dir("home").string(); }();
  setenv("HOME", home.c_str(), 1);
}

using HeadlessContext = BenchImGui;

void BM_UpdateOfAnEmptyState(benchmark::State& state) {
  use_empty_home();
  HeadlessContext headless;
  AppState app(CreationContext{std::nullopt, true, 1.0f, RepaintHandle()}, StartupInputs{});
  for (auto _ : state) {
    ImGui::NewFrame();
    update(app);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_UpdateOfAnEmptyState)->Unit(benchmark::kMicrosecond);

void BM_ReferenceBareImGuiFrame(benchmark::State& state) {
  HeadlessContext headless;
  ImGui::GetIO().Fonts->Build();
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Begin("reference");
    ImGui::TextUnformatted("Scan");
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_ReferenceBareImGuiFrame)->Unit(benchmark::kMicrosecond);

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X server (run under xvfb-run)");
  return false;
}

// The first frame is what a photographer waits for from the moment the
// program is started, so both sides of the comparison are measured the same
// way: each iteration starts a fresh process and times it from just before
// it is started until it reports its first frame finished by OpenGL. Each
// then pays the loader, the window system's connection and the GL driver's
// loading, as a start from the desktop does. (Measured inside this process
// instead, whichever ran first paid the driver's loading and the other ran
// warm.) Ours is the real program (`ostrel __first-frame`: its whole start,
// the hidden main window drawn off screen, as in the window tests); the
// reference is a program of its own that links only GLFW and the GL
// loader, and clears and swaps a hidden window once. One start of each
// before the timed ones fills the disk cache for both alike. The windows'
// closing is not counted. Starts vary much more than frames on a shared
// machine: the median of three runs of five is the figure to read.
void time_first_frames(benchmark::State& state, std::vector<std::string> args) {
  if (!have_display(state)) return;
  use_empty_home();
  const std::string home = std::getenv("HOME");
  const std::vector<std::string> env = {"OSTREL_LOG_UPLOAD_URL="};
  if (!ostrel::bench::first_frame_seconds(args, home, env)) {
    state.SkipWithError("the program did not draw its first frame");
    return;
  }
  for (auto _ : state) {
    const auto seconds = ostrel::bench::first_frame_seconds(args, home, env);
    if (!seconds) {
      state.SkipWithError("the program did not draw its first frame");
      return;
    }
    state.SetIterationTime(*seconds);
  }
}

void BM_TimeToFirstFrame(benchmark::State& state) { time_first_frames(state, {OSTREL_BINARY, "__first-frame"}); }
BENCHMARK(BM_TimeToFirstFrame)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ReferenceBareGlfwFirstSwap(benchmark::State& state) { time_first_frames(state, {OSTREL_BARE_GLFW_BINARY}); }
BENCHMARK(BM_ReferenceBareGlfwFirstSwap)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The program's window left alone for 10 s after it has settled, and a
// sleeping process over the same 10 s.
void BM_IdleWindowCpuOver10s(benchmark::State& state) {
  if (!have_display(state)) return;
  use_empty_home();
  const std::string home = std::getenv("HOME");
  for (auto _ : state) {
    const std::vector<std::string> env = {"OSTREL_EMULATE_SCANNER=1", "OSTREL_LOG_UPLOAD_URL="};
    const pid_t window = ostrel::bench::spawn_with_home({OSTREL_BINARY}, home, env);
    const pid_t sleeper = ostrel::bench::spawn_with_home({"sleep", "30"}, home, env);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up and the first frames
    const double w0 = ostrel::bench::cpu_seconds(window), s0 = ostrel::bench::cpu_seconds(sleeper);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double w1 = ostrel::bench::cpu_seconds(window), s1 = ostrel::bench::cpu_seconds(sleeper);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (pid_t p : {window, sleeper}) {
      // A start that failed left -1, and kill(-1) would signal every
      // process of the user.
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    if (w0 < 0 || w1 < 0) {
      state.SkipWithError("the program did not keep running");
      return;
    }
    state.counters["window_cpu_s"] = w1 - w0;
    state.counters["sleeping_process_cpu_s"] = s1 - s0;
  }
}
BENCHMARK(BM_IdleWindowCpuOver10s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
