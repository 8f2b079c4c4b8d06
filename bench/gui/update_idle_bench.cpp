// The CPU the real main window (shown, as the program shows it: a hidden
// one is drawn off screen without pause) uses over 10 s of
// idling once a newer release was found, its notice answered and its banner
// hidden with "×", beside the same window over the same 10 s when no newer
// release is known (the reference). A hidden banner should cost nothing:
// the two should be alike. Needs an X server: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include "bench_dir.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/quit_question.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/platform/window.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct IdleRun {
  double cpu_seconds = -1;
  bool release_found = false;  // the check found 2.2.0 and the banner was hidden
};

// Opens the window, lets it settle for 3 s, measures the process's CPU over
// the next 10 s and closes it. With `newer_release`, the release check is
// answered by a manifest naming 2.2.0, and as soon as the window knows of
// it the notice is closed and the banner hidden, as "Not now" and "×" do.
IdleRun run_idle_window(bool newer_release) {
  const std::string home = ostrel::fresh_bench_dir("idle-home").string();
  setenv("HOME", home.c_str(), 1);
  StartupInputs inputs;
  if (newer_release) {
    inputs.shell.fetch_manifest = [](const std::string&) -> Result<std::string> {
      return std::string(R"({"version":"2.2.0","highlights":["x"]})");
    };
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto found = std::make_shared<std::atomic<bool>>(false);
  IdleRun run;
  std::thread timer;
  AppFactory factory = [&](const CreationContext& context) {
    auto app = std::make_shared<AppState>(context, inputs);
    timer = std::thread([&run, stop, repaint = context.repaint] {
      std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up, the check, the banner's slide
      const double before = process_cpu_seconds();
      std::this_thread::sleep_for(std::chrono::seconds(10));
      run.cpu_seconds = process_cpu_seconds() - before;
      stop->store(true);
      repaint();
    });
    return WindowCallbacks{
        [app, stop, found](bool close_requested) {
          app->quit.close_requested = app->quit.close_requested || close_requested;
          update(*app);
          if (app->release_check.newer_release && !app->release_check.banner_hidden) {
            app->release_check.notice_open = false;
            app->release_check.banner_hidden = true;
            found->store(true);
            app->repaint();
          }
          if (stop->load()) app->quit.now = true;
        },
        [app] { return app->quit.now; },
        [app] {
          close_frame_processors(app->rolls, std::chrono::seconds(2));
          on_window_exit(*app);
        },
    };
  };
  const auto ran = run_window(main_window_description(), factory, WindowRunOptions{.visible = true});
  if (timer.joinable()) timer.join();
  std::filesystem::remove_all(home);
  if (!ran.ok()) return {};
  run.release_found = found->load();
  return run;
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X server (run under xvfb-run)");
  return false;
}

void idle_benchmark(benchmark::State& state, bool newer_release) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    const IdleRun run = run_idle_window(newer_release);
    if (run.cpu_seconds < 0) {
      state.SkipWithError("the window did not open");
      return;
    }
    if (run.release_found != newer_release) {
      state.SkipWithError("the release check did not end as it was set up to");
      return;
    }
    state.SetIterationTime(10.0);
    state.counters["window_cpu_s"] = run.cpu_seconds;
  }
}

void BM_IdleCpuOver10sBannerHidden(benchmark::State& state) { idle_benchmark(state, true); }
BENCHMARK(BM_IdleCpuOver10sBannerHidden)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleCpuOver10sNoReleaseKnownReference(benchmark::State& state) { idle_benchmark(state, false); }
BENCHMARK(BM_IdleCpuOver10sNoReleaseKnownReference)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
