// The scan start and a scan's frames:
// - the scan start's file steps (roll folder, free-space check, the empty
//   "image.tiff" header, "ir.raw" and "heatmap_ir.raw.part") for a roll of
//   3,840 rows; reference in the same run: one pwrite of the same header
//   bytes to a new file;
// - one update of the window while an emulated scan runs at fast pace
//   (card, live scan view, growing roll); reference in the same run: the
//   idle window's update with no scanner.
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/scan/run/scan_start.h"
#include "pipeline/scan_file/scan_file.h"
#include "scanners/firmware_log.h"
#include "scanners/usb/emu/emu_control.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

fs::path bench_root() {
  static const fs::path root = [] {
    return ostrel::fresh_bench_dir("scan-start");
  }();
  return root;
}

void BM_ScanStartFileSteps(benchmark::State& state) {
  const fs::path scans = bench_root() / "files" / "scans";
  fs::create_directories(scans);
  ScanStartEnv env;
  env.free_space = [](const fs::path&) -> Result<uint64_t> { return uint64_t{1} << 40; };
  for (auto _ : state) {
    auto files = create_roll_files(scans, 3840, true, env);
    if (!files.ok()) {
      state.SkipWithError(files.error().message.c_str());
      return;
    }
    state.PauseTiming();
    files->infrared.reset();
    fs::remove_all(files->folder);
    state.ResumeTiming();
  }
}
// Each start takes a new second's folder name only when the name is taken;
// removing the folder after each start keeps the name free.
BENCHMARK(BM_ScanStartFileSteps)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ReferenceHeaderPwrite(benchmark::State& state) {
  const fs::path dir = bench_root() / "pwrite";
  fs::create_directories(dir);
  const auto bytes = pipeline::scan_file_header_bytes(3840);
  if (!bytes.ok()) {
    state.SkipWithError("no header");
    return;
  }
  const fs::path path = dir / "image.tiff";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const ssize_t n = ::pwrite(fd, bytes->data(), bytes->size(), 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes->size())) {
      state.SkipWithError("short write");
      return;
    }
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReferenceHeaderPwrite)->Unit(benchmark::kMillisecond)->Iterations(40);

struct WindowBench {
  explicit WindowBench(bool scan) {
    const fs::path home = bench_root() / (scan ? "home-scan" : "home-idle");
    fs::remove_all(home);
    fs::create_directories(home / ".ostrel");
    setenv("HOME", home.c_str(), 1);
    if (scan) setenv("OSTREL_EMULATE_SCANNER", "1", 1);
    else unsetenv("OSTREL_EMULATE_SCANNER");
    scanners::set_library_folder_source([home]() -> Result<fs::path> { return home / ".ostrel"; });
    app = bench_app_state();
    app->scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
    if (!scan) return;
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    ScanRequest request;
    request.scanner_text = "00000000-00000000-00000000";
    request.scanner_name = "000000000000000000000000";
    request.pulses = {3460, 6340, 11900, 600};
    request.infrared = true;
    app->queued_actions.push_back({RollActionKind::start_scan, request});
    frame();
    // Until the roll shows its first strip.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!app->running.scans.empty() && app->running.scans[0].frontier->load() == 0 &&
           std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~WindowBench() {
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
  [[nodiscard]] bool scanning() const {
    return !app->running.scans.empty() && app->running.scans[0].active_scan.has_value();
  }
  BenchImGui imgui;
  std::unique_ptr<AppState> app;
};

void BM_UpdateDuringAnEmulatedScan(benchmark::State& state) {
  WindowBench bench(true);
  if (!bench.scanning() || bench.app->running.scans[0].frontier->load() == 0) {
    state.SkipWithError(bench.app->messages.status.value_or("the scan did not start").c_str());
    return;
  }
  for (auto _ : state) bench.frame();
  state.counters["columns_scanned"] = static_cast<double>(bench.app->running.scans[0].frontier->load());
  if (!bench.scanning()) state.SkipWithError("the scan ended while it was measured");
}
BENCHMARK(BM_UpdateDuringAnEmulatedScan)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ReferenceIdleUpdate(benchmark::State& state) {
  WindowBench bench(false);
  for (auto _ : state) bench.frame();
}
BENCHMARK(BM_ReferenceIdleUpdate)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
