// The library location controller's costs:
// - the idle window: 600 frames (10 s at 60 frames a second, on an injected
//   clock) of the library step with no dialog, counting the library checks
//   (at most one per 2 s), beside 600 empty ImGui frames;
// - measuring the current library for the confirmation: folder_size_bytes
//   over a 200-roll library, beside `du -sb` of the same tree (target: under
//   100 ms).
#include "../library/run_program.h"
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/library_location.h"
#include "library/library_folders.h"
#include "library/location.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::gui;

struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_file(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  // Sparse: the size counts, the disk is spared.
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::abort();
  ::close(fd);
}

// 200 rolls, each with its scan, record, previews and heat maps.
const fs::path& library_tree() {
  static RemovedAtExit tree{bench_dir("library-size")};
  static const bool made = [] {
    for (int r = 0; r < 200; ++r) {
      const fs::path roll =
          tree.path / "scans" / ("20261201-1015" + std::to_string(10 + r / 60) + "-" + std::to_string(r));
      write_file(roll / "image.tiff", 900u << 20);
      write_file(roll / "session.json", 40'000);
      write_file(roll / "preview.png", 60'000);
      write_file(roll / "heatmap_ir.raw", 20u << 20);
      write_file(roll / "ir.json", 300);
    }
    write_file(tree.path / "film_db.json", 20'000);
    write_file(tree.path / "logs" / "a-ostrel.log", 100'000);
    return true;
  }();
  (void)made;
  return tree.path;
}

void BM_FolderSizeOf200Rolls(benchmark::State& st) {
  const fs::path& tree = library_tree();
  uint64_t bytes = 0;
  for (auto _ : st) {
    bytes = 0;
    for (const std::string& name : library::list_folder_names(tree)) bytes += library::folder_size_bytes(tree / name);
    benchmark::DoNotOptimize(bytes);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FolderSizeOf200Rolls)->Unit(benchmark::kMillisecond);

void BM_DuOf200RollsReference(benchmark::State& st) {
  const fs::path& tree = library_tree();
  for (auto _ : st) {
    if (bench::run_program({"sh", "-c", "du -sb \"$0\" > /dev/null", tree.string()}) != 0) {
      st.SkipWithError("du did not run");
      return;
    }
  }
}
BENCHMARK(BM_DuOf200RollsReference)->Unit(benchmark::kMillisecond);

struct IdleWindow {
  IdleWindow() : home(bench_dir("library-idle")) {
    fs::create_directories(home.path / ".ostrel");
    setenv("HOME", home.path.c_str(), 1);
    unsetenv("OSTREL_EMULATE_SCANNER");
    library::reset_library_location_cache();
    app = bench_app_state();
    app->clock = Clock{[this] { return now; }, {}};
    app->library_windows.last_marker_check = now;
  }
  RemovedAtExit home;
  BenchImGui imgui;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::unique_ptr<AppState> app;
};

constexpr int idle_frames = 600;

void BM_IdleLibraryStep600Frames(benchmark::State& st) {
  IdleWindow w;
  int64_t checks = 0;
  for (auto _ : st) {
    for (int i = 0; i < idle_frames; ++i) {
      w.now += std::chrono::microseconds(16'667);
      ImGui::NewFrame();
      const auto before = w.app->library_windows.last_marker_check;
      update_library_location(*w.app);
      checks += w.app->library_windows.last_marker_check != before ? 1 : 0;
      ImGui::Render();
    }
  }
  // 600 frames span 10 s: five checks at most.
  st.counters["checks_per_10s"] = static_cast<double>(checks) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_IdleLibraryStep600Frames)->Unit(benchmark::kMillisecond);

void BM_Empty600FramesReference(benchmark::State& st) {
  IdleWindow w;
  for (auto _ : st) {
    for (int i = 0; i < idle_frames; ++i) {
      ImGui::NewFrame();
      ImGui::Render();
    }
  }
}
BENCHMARK(BM_Empty600FramesReference)->Unit(benchmark::kMillisecond);

}  // namespace
