// The library screens' costs with a library of 200 rolls, each beside a
// reference on the same tree in the same run:
// - the Import / Export dialog's list of this library, made off the
//   interface thread while the window keeps drawing, until it is shown
//   (target: under 1 s), beside a bare walk that reads every file's status;
// - the dialog's export of everything to a .zip, until its result is shown,
//   beside `zip -r -0` of the same tree followed by a sync of the archive
//   (the export puts its archive on the disk before it takes its name);
//   target: at least 80 % of zip's speed. Then, with a cancel given in the
//   middle, the bytes the export still counted after the cancel (target:
//   at most one chunk);
// - the Scan History with 200 rolls whose "preview.png" is current: the
//   time until every roll shows its picture (target: under 2 s) and the
//   longest and mean frame meanwhile (target: under 16 ms), beside empty
//   frames of the same context. Without a GL context the pictures are
//   decoded and queued but not uploaded.
#include "../library/run_program.h"
#include "../library/tree_walk.h"
#include "base/replace_file.h"
#include "bench_dir.h"
#include "bench_imgui.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/library_transfer_step.h"
#include "gui/app/state_parts.h"
#include "gui/library/transfer_dialog.h"
#include "gui/previews/roll_previews.h"
#include "library/location.h"
#include "library/transfer_copy.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::gui;
using Clock = std::chrono::steady_clock;

constexpr int roll_count = 200;

struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_bytes(const fs::path& path, size_t bytes, char fill) {
  fs::create_directories(path.parent_path());
  if (!replace_file_contents(path, std::string(bytes, fill)).ok()) std::abort();
}

std::string preview_png() {
  cv::Mat picture(256, 1024, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(picture, picture, cv::Size(9, 9), 3);
  std::vector<uchar> png;
  if (!cv::imencode(".png", picture, png)) std::abort();
  return std::string(reinterpret_cast<const char*>(png.data()), png.size());
}

// A home whose library holds 200 rolls: a 2 MiB scan, a record and a
// current preview each, and the settings files. Written once.
const fs::path& library_home() {
  static RemovedAtExit home{bench_dir("library-screens")};
  static const bool made = [] {
    const fs::path library = home.path / ".ostrel";
    const std::string png = preview_png();
    for (int r = 0; r < roll_count; ++r) {
      const fs::path roll = library / "scans" / fmt::format("20261201-10{:04}-{:04x}", r, r);
      write_bytes(roll / "image.tiff", size_t{2} << 20, static_cast<char>('a' + r % 26));
      if (!replace_file_contents(roll / "session.json", fmt::format(R"({{"scan": {{"name": "Roll {}"}}}})", r)).ok())
        std::abort();
      // Newer than the record, so it is current.
      if (!replace_file_contents(roll / preview_file_name, png).ok()) std::abort();
      fs::last_write_time(roll / "session.json", fs::last_write_time(roll / preview_file_name) - std::chrono::hours(1));
    }
    write_bytes(library / "film_db.json", 20'000, ' ');
    write_bytes(library / "processing_profiles.json", 2'000, ' ');
    return true;
  }();
  (void)made;
  setenv("HOME", home.path.c_str(), 1);
  unsetenv("OSTREL_EMULATE_SCANNER");
  library::reset_library_location_cache();
  return home.path;
}

fs::path library_folder() { return library_home() / ".ostrel"; }

// One window frame: the dialog's step between a new frame and its render.
void dialog_frame(AppState& app) {
  ImGui::NewFrame();
  run_library_transfer_step(app);
  ImGui::Render();
}

void BM_TransferListOf200RollsBehindTheWindow(benchmark::State& st) {
  library_home();
  BenchImGui imgui;
  auto app = bench_app_state();
  double longest_frame_ms = 0;
  for (auto _ : st) {
    app->library_windows.transfer.reset();
    open_library_transfer_dialog(library_transfer_parts(*app));
    if (!app->library_windows.transfer) {
      st.SkipWithError("the dialog did not open");
      return;
    }
    while (app->library_windows.transfer->export_list.inventory() == nullptr) {
      const auto started = Clock::now();
      dialog_frame(*app);
      longest_frame_ms =
          std::max(longest_frame_ms, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      if (std::holds_alternative<TransferListJob::Failed>(app->library_windows.transfer->export_list.state)) {
        st.SkipWithError("the list failed");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  st.counters["rolls"] = static_cast<double>(app->library_windows.transfer->export_list.inventory()->rolls.size());
  st.counters["longest_frame_ms"] = longest_frame_ms;
}
BENCHMARK(BM_TransferListOf200RollsBehindTheWindow)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WalkOf200RollsReference(benchmark::State& st) {
  const fs::path folder = library_folder();
  for (auto _ : st) {
    const uint64_t bytes = bench::walk_with_stat(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WalkOf200RollsReference)->Unit(benchmark::kMillisecond);

// Draws the window's frames until the running export has shown its result.
void frames_until_transfer_ends(AppState& app) {
  while (app.library_windows.transfer->transfer) {
    dialog_frame(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The dialog with its list loaded and everything ticked.
std::unique_ptr<AppState> dialog_with_everything_chosen() {
  auto app = bench_app_state();
  open_library_transfer_dialog(library_transfer_parts(*app));
  if (!app->library_windows.transfer) return nullptr;
  TransferListJob& list = app->library_windows.transfer->export_list;
  while (list.inventory() == nullptr) {
    dialog_frame(*app);
    if (std::holds_alternative<TransferListJob::Failed>(list.state)) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& r : list.inventory()->rolls) list.choice.rolls.insert(r.name);
  for (bool* s : choice_switches(list.choice)) *s = true;
  return app;
}

// The window's context and its dialog with everything chosen, on the
// bench's library.
struct ChosenDialog {
  ChosenDialog() {
    library_home();
    app = dialog_with_everything_chosen();
  }
  BenchImGui imgui;
  std::unique_ptr<AppState> app;
};

fs::path export_folder() {
  static RemovedAtExit out{bench_dir("library-screens-export")};
  fs::create_directories(out.path);
  return out.path;
}

void BM_ExportOf200RollsThroughTheDialog(benchmark::State& st) {
  ChosenDialog dialog;
  if (!dialog.app) {
    st.SkipWithError("the dialog's list did not load");
    return;
  }
  AppState* app = dialog.app.get();
  const fs::path archive = export_folder() / "backup.zip";
  uint64_t bytes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove(archive);
    if (bench::run_program({"sync"}) != 0) std::abort();
    app->library_windows.transfer->result.reset();
    st.ResumeTiming();
    start_library_export(*app->library_windows.transfer, archive, RepaintHandle());
    frames_until_transfer_ends(*app);
    if (!app->library_windows.transfer->result || app->library_windows.transfer->result->title != "Export complete") {
      st.SkipWithError("the export did not complete");
      return;
    }
    bytes = fs::file_size(archive);
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes) * st.iterations());
}
BENCHMARK(BM_ExportOf200RollsThroughTheDialog)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZipStoredOf200RollsReference(benchmark::State& st) {
  const fs::path folder = library_folder();
  const fs::path archive = export_folder() / "reference.zip";
  uint64_t bytes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove(archive);
    if (bench::run_program({"sync"}) != 0) std::abort();
    st.ResumeTiming();
    const std::string script = "cd \"$0\" && zip -q -r -0 \"$1\" . && sync \"$1\"";
    if (bench::run_program({"sh", "-c", script, folder.string(), archive.string()}) != 0) {
      st.SkipWithError("zip did not run");
      return;
    }
    bytes = fs::file_size(archive);
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes) * st.iterations());
}
BENCHMARK(BM_ZipStoredOf200RollsReference)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Cancel pressed once a quarter of the library is written: the bytes
// counted after it, against one chunk.
void BM_ExportCancelledThroughTheDialog(benchmark::State& st) {
  ChosenDialog dialog;
  if (!dialog.app) {
    st.SkipWithError("the dialog's list did not load");
    return;
  }
  AppState* app = dialog.app.get();
  const fs::path archive = export_folder() / "cancelled.zip";
  uint64_t most_after_cancel = 0;
  for (auto _ : st) {
    app->library_windows.transfer->result.reset();
    start_library_export(*app->library_windows.transfer, archive, RepaintHandle());
    auto progress = app->library_windows.transfer->transfer->progress;
    while (progress->done < progress->total / 4 || progress->total == 0) std::this_thread::yield();
    const uint64_t at_cancel = progress->done;
    progress->cancel = true;
    frames_until_transfer_ends(*app);
    most_after_cancel = std::max(most_after_cancel, progress->done - at_cancel);
    if (!app->library_windows.transfer->result || app->library_windows.transfer->result->title != "Export cancelled" ||
        fs::exists(archive)) {
      st.SkipWithError("the export was not cancelled cleanly");
      return;
    }
  }
  st.counters["bytes_after_cancel"] = static_cast<double>(most_after_cancel);
  st.counters["chunk_bytes"] = static_cast<double>(library::transfer_chunk_bytes);
}
BENCHMARK(BM_ExportCancelledThroughTheDialog)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole window's update with the Scan History open, from its start
// until all 200 rolls show their pictures.
void BM_CachedPreviewsOf200RollsArrive(benchmark::State& st) {
  library_home();
  BenchImGui imgui;
  double longest_frame_ms = 0;
  double first_frame_ms = 0;
  double frame_ms_total = 0;
  int64_t frames = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto app = bench_app_state();
    bool first = true;
    app->history.open = true;
    app->history.slide = 1.0f;
    if (app->library_rolls.size() != roll_count) {
      st.SkipWithError("the library list is not the bench's");
      return;
    }
    st.ResumeTiming();
    const auto all_loaded = [&] {
      return app->roll_previews.by_folder.size() == roll_count &&
             std::all_of(app->roll_previews.by_folder.begin(), app->roll_previews.by_folder.end(),
                         [](const auto& p) { return p.second.state == RollPreview::State::loaded; });
    };
    while (!all_loaded()) {
      const auto started = Clock::now();
      ImGui::NewFrame();
      update(*app);
      ImGui::Render();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      // The first frame starts the loaders and the window's own first
      // work; it is counted apart.
      if (first) first_frame_ms = std::max(first_frame_ms, ms);
      else {
        longest_frame_ms = std::max(longest_frame_ms, ms);
        frame_ms_total += ms;
        ++frames;
      }
      first = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    st.PauseTiming();
    app.reset();
    st.ResumeTiming();
  }
  st.counters["first_frame_ms"] = first_frame_ms;
  st.counters["longest_frame_ms"] = longest_frame_ms;
  st.counters["mean_frame_ms"] = frames > 0 ? frame_ms_total / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_CachedPreviewsOf200RollsArrive)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same window once every picture has come: one update with the 200
// strips drawn.
void BM_HistoryOf200RollsShownFrame(benchmark::State& st) {
  library_home();
  BenchImGui imgui;
  auto app = bench_app_state();
  app->history.open = true;
  app->history.slide = 1.0f;
  const auto all_loaded = [&] {
    return app->roll_previews.by_folder.size() == roll_count &&
           std::all_of(app->roll_previews.by_folder.begin(), app->roll_previews.by_folder.end(),
                       [](const auto& p) { return p.second.state == RollPreview::State::loaded; });
  };
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); !all_loaded();) {
    if (Clock::now() > deadline) {
      st.SkipWithError("the pictures did not come");
      return;
    }
    ImGui::NewFrame();
    update(*app);
    ImGui::Render();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : st) {
    ImGui::NewFrame();
    update(*app);
    ImGui::Render();
  }
}
BENCHMARK(BM_HistoryOf200RollsShownFrame)->Unit(benchmark::kMillisecond);

void BM_EmptyHistoryFrameReference(benchmark::State& st) {
  BenchImGui imgui;
  for (auto _ : st) {
    ImGui::NewFrame();
    ImGui::Begin("##empty");
    ImGui::End();
    ImGui::Render();
  }
}
BENCHMARK(BM_EmptyHistoryFrameReference)->Unit(benchmark::kMicrosecond);

}  // namespace
