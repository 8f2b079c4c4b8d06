// The scan history on a library of synthetic rolls.
//
// Thumbnails: 100 rolls whose previews are not stored yet, the window's
// update driven at 60 frames a second while the loaders read every preview
// from the scan files; the figure is the 95th percentile of the update's
// time per frame while they load (target under 16 ms), with the most
// loaders that ran at once (at most 4). The reference is the same library's
// update once every preview is in, the idle frame.
//
// Folder sizes: `dir_size_bytes` over the folders of 500 rolls (target under
// 200 ms), beside a bare walk of the same tree with openat, readdir and
// fstatat.
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/frame_loop.h"
#include "library/location.h"
#include "library/roll_list.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/session.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
namespace fs = std::filesystem;

std::string roll_name(int i) {
  return fmt::format("2026{:02}{:02}-{:02}0000-{:08x}", 1 + i % 12, 1 + i % 28, i % 24, i);
}

// A home whose library holds 100 rolls of one 512-column strip each, or
// why it could not be written (a full disk, say).
struct ThumbnailHome {
  fs::path path;
  std::optional<std::string> failure;
};

Result<void> write_thumbnail_roll(const fs::path& folder, int i) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("Could not create {}: {}", folder.string(), ec.message());
  const auto layout = OSTREL_TRY(pipeline::create_scan_file(folder / "image.tiff", 256));
  auto state = OSTREL_TRY(pipeline::open_scan_writer_state(folder / "image.tiff", layout, {}));
  cv::Mat strip(256, 512, CV_32FC3, cv::Scalar(0.1f, 0.2f, 0.3f));
  strip(cv::Rect(64 + i % 128, 32, 256, 192)).setTo(cv::Scalar(0.7f, 0.5f, 0.3f));
  OSTREL_TRY(pipeline::write_strip_tiles(state, strip));
  OSTREL_TRY(pipeline::finish_scan_file(state));
  SessionJson record;
  record.scan.name = fmt::format("Roll {}", i);
  return write_session_json(folder, record);
}

const ThumbnailHome& thumbnail_home() {
  static const ThumbnailHome home = [] {
    ThumbnailHome h{bench_dir("history-thumbnails"), std::nullopt};
    const fs::path scans = h.path / ".ostrel" / "scans";
    for (int i = 0; i < 100 && !h.failure; ++i) {
      auto written = write_thumbnail_roll(scans / roll_name(i), i);
      if (!written.ok()) h.failure = "the bench library could not be written: " + written.error().message;
    }
    return h;
  }();
  return home;
}

void frame(AppState& app) {
  ImGui::NewFrame();
  update(app);
  ImGui::Render();
}

double p95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * double(v.size())))];
}

bool all_loaded(const AppState& app) {
  if (app.roll_previews.by_folder.size() < app.library_rolls.size()) return false;
  return std::all_of(app.roll_previews.by_folder.begin(), app.roll_previews.by_folder.end(),
                     [](const auto& p) { return p.second.state != RollPreview::State::not_loaded; });
}

// One timed update, paced at 60 frames a second.
double paced_frame(AppState& app, std::chrono::steady_clock::time_point& next) {
  std::this_thread::sleep_until(next);
  next += std::chrono::microseconds(16'667);
  const auto t0 = std::chrono::steady_clock::now();
  frame(app);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::unique_ptr<AppState> history_app() {
  setenv("HOME", thumbnail_home().path.c_str(), 1);
  library::reset_library_location_cache();
  auto app = bench_app_state();
  app->history.open = true;
  app->history.slide = 1.0f;
  return app;
}

void BM_HistoryThumbnailsLoading(benchmark::State& st) {
  if (const auto& failure = thumbnail_home().failure) {
    st.SkipWithError(failure->c_str());
    return;
  }
  BenchImGui imgui;
  auto app = history_app();
  std::vector<double> ms;
  bool complete = true;
  for (auto _ : st) {
    st.PauseTiming();
    for (auto& e : app->library_rolls) {
      fs::remove(e.folder / "preview.png");
      e.preview_requested = false;
    }
    app->roll_previews.by_folder.clear();
    st.ResumeTiming();
    auto next = std::chrono::steady_clock::now();
    int frames = 0;
    while (!all_loaded(*app) && frames < 60 * 120) {
      ms.push_back(paced_frame(*app, next));
      ++frames;
    }
    complete = complete && all_loaded(*app);
  }
  st.counters["p95_frame_ms"] = p95(ms);
  st.counters["frames"] = double(ms.size()) / double(st.iterations());
  st.counters["max_loaders"] = double(app->roll_previews.loaders.peak_running());
  st.counters["rolls"] = double(app->library_rolls.size());
  if (!complete) st.SkipWithError("not every preview came within two minutes");
}
BENCHMARK(BM_HistoryThumbnailsLoading)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HistoryThumbnailsIdle(benchmark::State& st) {
  if (const auto& failure = thumbnail_home().failure) {
    st.SkipWithError(failure->c_str());
    return;
  }
  BenchImGui imgui;
  auto app = history_app();
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 60 * 120 && !all_loaded(*app); ++i) paced_frame(*app, next);
  std::vector<double> ms;
  for (auto _ : st) ms.push_back(paced_frame(*app, next));
  st.counters["p95_frame_ms"] = p95(ms);
  if (!all_loaded(*app)) st.SkipWithError("the previews never came");
}
BENCHMARK(BM_HistoryThumbnailsIdle)->Unit(benchmark::kMillisecond)->Iterations(300);

// 500 roll folders of the files a roll holds, a few kilobytes each.
const fs::path& size_tree() {
  static const fs::path root = [] {
    const fs::path r = bench_dir("history-sizes");
    for (int i = 0; i < 500; ++i) {
      const fs::path folder = r / roll_name(i);
      fs::create_directories(folder / "frames");
      for (const char* name : {"image.tiff", "session.json", "preview.png", "heatmap_ir.raw", "ir.json",
                               "heatmap_dust.raw", "heatmap.json"})
        std::ofstream(folder / name) << std::string(size_t(100 + i % 50), 'x');
      for (int k = 0; k < 4; ++k) std::ofstream(folder / "frames" / fmt::format("{}.jpg", k)) << "jpeg";
    }
    return r;
  }();
  return root;
}

void BM_DirSizeBytes500Rolls(benchmark::State& st) {
  std::vector<fs::path> rolls;
  for (const auto& e : fs::directory_iterator(size_tree())) rolls.push_back(e.path());
  for (auto _ : st) {
    uint64_t total = 0;
    for (const fs::path& r : rolls) total += library::dir_size_bytes(r);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_DirSizeBytes500Rolls)->Unit(benchmark::kMillisecond);

uint64_t bare_walk(int dir_fd) {
  uint64_t total = 0;
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    struct stat s {};
    if (::fstatat(::dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(s.st_mode)) total += uint64_t(s.st_size);
    else if (S_ISDIR(s.st_mode)) {
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) total += bare_walk(sub);
    }
  }
  ::closedir(d);
  return total;
}

void BM_BareWalk500Rolls(benchmark::State& st) {
  std::vector<fs::path> rolls;
  for (const auto& e : fs::directory_iterator(size_tree())) rolls.push_back(e.path());
  for (auto _ : st) {
    uint64_t total = 0;
    for (const fs::path& r : rolls) total += bare_walk(::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareWalk500Rolls)->Unit(benchmark::kMillisecond);

}  // namespace
