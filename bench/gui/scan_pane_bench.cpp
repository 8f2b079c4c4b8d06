// One update of the window with the Scan tab in front:
// - with the emulated scanner listed and a database of 40 films, reporting
//   how often the cached calibration was read per 1,000 frames;
// - the reference, measured in the same run: the same update with no
//   scanner listed;
// - the same update with the emulated scanner and three scanner tasks
//   running (a calibration, an eject, a film-base search) polled each
//   frame, against the first figure;
// - the blue field ratio of a 3840 × 5120 flat-field plane, against
//   cv::mean over the same plane.
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/scan/pane/gate_pulses.h"
#include "scanners/firmware_log.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

// A home folder of its own, so the benchmark never reads the user's library.
std::string empty_home() {
  static const std::string home = [] {
    return ostrel::fresh_bench_dir("scan-pane").string();
  }();
  return home;
}

struct PaneBench {
  explicit PaneBench(bool emulate) {
    setenv("HOME", empty_home().c_str(), 1);
    if (emulate) setenv("OSTREL_EMULATE_SCANNER", "1", 1);
    else unsetenv("OSTREL_EMULATE_SCANNER");
    scanners::set_library_folder_source(
        []() -> Result<std::filesystem::path> { return std::filesystem::path(empty_home()) / ".ostrel"; });
    app = bench_app_state();
    app->scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
    for (int i = 0; i < 40; ++i) {
      FilmEntry f;
      f.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
      f.manufacturer = "Maker";
      f.series = fmt::format("Film {}", i);
      f.pulse_us = {1000u + i, 1200u + i, 1500u + i, 2000u + i};
      app->film_db.entries.push_back(f);
    }
    app->scan_pane.film_choice = FilmChoice::film(7);
    // Until the connection thread's first list is in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (emulate && app->scan_pane.scanner_list.empty() && std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PaneBench() {
    app.reset();
    scanners::set_library_folder_source(nullptr);
    unsetenv("OSTREL_EMULATE_SCANNER");
  }
  void frame() {
    ImGui::NewFrame();
    update(*app);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  BenchImGui imgui;
  std::unique_ptr<AppState> app;
};

void BM_UpdateWithTheEmulatedScannerListed(benchmark::State& state) {
  PaneBench bench(true);
  if (bench.app->scan_pane.scanner_list.empty()) {
    state.SkipWithError("the emulated scanner was never listed");
    return;
  }
  for (auto _ : state) bench.frame();
  // Every read since the list came in, the first one included.
  const uint64_t reads = bench.app->scan_pane.scan_pane_cache.calibration_reads;
  state.counters["calibration_reads_per_1000_frames"] =
      static_cast<double>(reads) * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateWithTheEmulatedScannerListed)->Unit(benchmark::kMicrosecond);

void BM_ReferenceUpdateWithNoScanner(benchmark::State& state) {
  PaneBench bench(false);
  for (auto _ : state) bench.frame();
}
BENCHMARK(BM_ReferenceUpdateWithNoScanner)->Unit(benchmark::kMicrosecond);

// A task whose thread still runs: the sender is kept until the end.
template <class Task, class Event>
chan::Sender<Event> running(std::vector<Task>& list, scanners::ScannerUuid uuid) {
  auto [tx, rx] = chan::unbounded<Event>();
  Task& task = list.emplace_back();
  task.scanner = uuid;
  task.events = std::move(rx);
  task.started = std::chrono::steady_clock::now();
  return std::move(tx);
}

void BM_UpdateWithThreeRunningTasks(benchmark::State& state) {
  PaneBench bench(true);
  if (bench.app->scan_pane.scanner_list.empty()) {
    state.SkipWithError("the emulated scanner was never listed");
    return;
  }
  AppState& s = *bench.app;
  auto calibration = running<CalibrationTask, pipeline::ScannerTaskEvent>(s.scanner_tasks.calibration_jobs, {});
  auto eject = running<EjectTask, pipeline::GateEvent>(s.scanner_tasks.eject_jobs, {1, 2, 3});
  auto search = running<AutoBaseTask, pipeline::AutobaseEvent>(s.scanner_tasks.autobase_jobs, {4, 5, 6});
  for (auto _ : state) bench.frame();
  if (s.scanner_tasks.calibration_jobs.size() + s.scanner_tasks.eject_jobs.size() +
          s.scanner_tasks.autobase_jobs.size() !=
      3) {
    state.SkipWithError("a task left its list");
  }
}
BENCHMARK(BM_UpdateWithThreeRunningTasks)->Unit(benchmark::kMicrosecond);

// A flat field's blue plane: a smooth fall-off from the middle with noise.
const cv::Mat& large_blue_plane() {
  static const cv::Mat plane = [] {
    cv::Mat m(5120, 3840, CV_32FC1);
    cv::randu(m, cv::Scalar(0.7f), cv::Scalar(0.9f));
    return m;
  }();
  return plane;
}

void BM_BlueFieldRatio(benchmark::State& state) {
  const cv::Mat& plane = large_blue_plane();
  for (auto _ : state) {
    auto ratio = blue_plane_ratio(plane);
    benchmark::DoNotOptimize(ratio);
  }
}
BENCHMARK(BM_BlueFieldRatio)->Unit(benchmark::kMillisecond);

void BM_ReferenceCvMeanOfTheBluePlane(benchmark::State& state) {
  const cv::Mat& plane = large_blue_plane();
  for (auto _ : state) benchmark::DoNotOptimize(cv::mean(plane));
}
BENCHMARK(BM_ReferenceCvMeanOfTheBluePlane)->Unit(benchmark::kMillisecond);

}  // namespace
