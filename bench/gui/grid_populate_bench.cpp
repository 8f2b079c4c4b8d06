// The roll grid over a 36-frame synthetic roll (3,840 rows, only the
// reduced levels the previews read), each beside a reference in the same
// run:
// - the grid populated from opening: the roll opened with its frame
//   processor, then updates until every frame's picture is in, each update
//   when a repaint wakes the loop, as the window's loop sleeps until one
//   does (a result's repaint, or the time an update asked for), against one
//   frame's render at the grid's level, whose time × 36 ÷ cores is the
//   "reference_ms" counter: what the processor could at best reach with the
//   frames spread over every core (target: within 10 × it); and the
//   processor time of the fill ("cpu_ms") beside that of 36 such renders
//   ("reference_cpu_ms"), which on a busy machine says what the fill does
//   beyond the renders when its wall time says mostly how busy it is;
// - an update of the populated, idle roll, which sends no request (the
//   "requests" counter), against the same update of a roll without frames.
// - opening a roll and the grid's first update, on the 36-frame roll and on
//   a record of 10,000 frames (the record's limit) over the same scan: the
//   36-frame row is the reference, so the figure reads as the cost of a roll
//   at the limit against an ordinary one. The first update asks for at most
//   grid_renders_in_flight pictures at any length (the "requests" counter);
//   closing, which writes the record, is outside the timing.
#include "frame_processor/frame_render.h"
#include "gui/app/app_state.h"
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/roll_scanning.h"
#include "records/session.h"
#include "support/pool_warm_up.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <imgui.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const ostrel::testing::TestRoll& bench_roll() {
  static const ostrel::testing::TestRoll roll = [] {
    ostrel::testing::TestRollOptions o;
    o.name = "bench-36-frames";
    o.frame_count = 36;
    o.reduced_only = true;
    o.dense_cycle = 6;
    return ostrel::testing::make_test_roll(o).value();
  }();
  return roll;
}

// The processor time of every thread of the process so far: on a machine
// whose cores other programs share, the wall time of a fill says how much
// of the cores it got, this how much work it did.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// What wakes the window's loop: a repaint asked for from any thread.
struct Wakes {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
  void wake() {
    std::lock_guard lock(mutex);
    woken = true;
    changed.notify_all();
  }
  // Sleeps as the window does until a repaint is asked for or the earliest
  // timed one is due, at most `limit`.
  void sleep(RepaintState& state, std::chrono::milliseconds limit) {
    // A timed repaint is forgotten once its frame has run.
    state.clear_deadline_if_passed(Clock::now());
    auto until = Clock::now() + limit;
    if (const auto deadline = state.deadline()) until = std::min(until, *deadline);
    std::unique_lock lock(mutex);
    changed.wait_until(lock, until, [&] { return woken; });
    woken = false;
  }
};

std::unique_ptr<AppState> new_app(const std::shared_ptr<RepaintState>& repaint = nullptr) {
  // Opening a roll reads the toolkit's style.
  if (ImGui::GetCurrentContext() == nullptr) ImGui::CreateContext();
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  return std::make_unique<AppState>(CreationContext{std::nullopt, true, 1.0f, RepaintHandle(repaint)},
                                    std::move(inputs));
}

size_t pictures(const RollSession& roll) {
  size_t n = 0;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures) n += key.second ? 0 : 1;
  return n;
}

void update_grid(AppState& app, RollSession& roll) {
  keep_roll_grid(roll, *app.textures, app.processing_profiles, app.repaint, false);
}

// Opens the roll and updates its grid until all its frames have pictures,
// as the window's loop does: an update, then sleep until a repaint is
// asked for (the processor asks with each result). With `wakes` absent
// it updates every millisecond. The updates it took.
size_t populate(AppState& app, benchmark::State& state, Wakes* wakes = nullptr) {
  open_library_roll(app, bench_roll().folder);
  if (app.rolls.empty()) {
    state.SkipWithError("the bench roll did not open");
    return 0;
  }
  RollSession& roll = app.rolls.back();
  const auto give_up = Clock::now() + std::chrono::seconds(120);
  size_t updates = 0;
  while (pictures(roll) < roll.frames.size() && Clock::now() < give_up) {
    update_grid(app, roll);
    ++updates;
    if (pictures(roll) == roll.frames.size()) break;
    // A lost wake costs at most a second, which the figure would show.
    if (wakes != nullptr && app.repaint.state()) wakes->sleep(*app.repaint.state(), std::chrono::seconds(1));
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (pictures(roll) < roll.frames.size()) state.SkipWithError("the grid was not populated within two minutes");
  return updates;
}

void BM_GridPopulate36Frames(benchmark::State& state) {
  bench_roll();
  // The pool's threads come up from the main thread, at its nice value, as
  // the program's do; first used from the frame processor's thread, they
  // would all run at its nice 10, which the program's never do.
  ostrel::testing::warm_shared_pool_on_this_thread();
  size_t updates = 0;
  double cpu = 0;
  for (auto _ : state) {
    // The window is up before a roll is opened: its making is not timed.
    state.PauseTiming();
    auto wakes = std::make_shared<Wakes>();
    auto repaint = std::make_shared<RepaintState>([wakes] { wakes->wake(); });
    auto app = new_app(repaint);
    state.ResumeTiming();
    const double cpu_before = process_cpu_ms();
    updates = populate(*app, state, wakes.get());
    cpu += process_cpu_ms() - cpu_before;
    // A skipped round stops here: the timing calls would abort the program.
    if (state.error_occurred()) break;
    state.PauseTiming();
    close_frame_processors(app->rolls, std::chrono::seconds(10));
    app.reset();
    state.ResumeTiming();
  }
  state.counters["updates"] = static_cast<double>(updates);
  state.counters["cpu_ms"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_GridPopulate36Frames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reference: one frame rendered as the grid asks for it, on this
// thread; "reference_ms" is that time × 36 ÷ cores. A filling grid renders
// every frame with levels of its own, which the renderer's table cache has
// not seen, so each round renders the frames in turn, each with its levels
// moved by a step of its own: new to the cache as a filling grid's frame is.
// "warm_reference_ms" is the same request rendered again, its whole tables
// in the cache, which no frame of a filling grid finds. A lone render
// spreads its own bands over the pool, so its time is less than one core's
// share of the fill: "one_core_reference_ms" is the new-levels render on
// one thread alone, × 36 ÷ cores, each frame on a core of its own.
void BM_OneGridFrameRender(benchmark::State& state) {
  ostrel::testing::warm_shared_pool_on_this_thread();  // as for the fill
  auto app = new_app();
  open_library_roll(*app, bench_roll().folder);
  if (app->rolls.empty()) return state.SkipWithError("the bench roll did not open");
  const RollSession& roll = app->rolls.back();
  const auto request_for = [&](size_t index, uint32_t step) {
    const pipeline::FrameSpan& span = roll.frames[index % roll.frames.size()];
    frame_processor::FrameRenderRequest request;
    request.level = grid_preview_level;
    request.frame = span.number;
    request.width = roll.frame_length_px;
    request.centre = span.center_x;
    request.params = frame_preview_params(roll, span.number);
    for (uint32_t i = 0; i < step; ++i) request.params.black[0] = std::nextafter(request.params.black[0], 1.0f);
    request.detect = true;
    return request;
  };
  frame_processor::DetectorSlot detector;
  const uint32_t width = roll.roll_length->load();
  double cpu = 0;  // the process's, over the new-levels renders
  const auto render_ms = [&](const frame_processor::FrameRenderRequest& request) {
    const auto start = Clock::now();
    auto result = frame_processor::render_frame_request(request, *roll.scan, width, detector);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result.ok()) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
    return ms;
  };
  double cold = 0, warm = 0, one_core = 0;
  tbb::task_arena one_thread(1);
  size_t round = 0;
  static uint32_t steps = 0;  // new levels in every round of every repetition
  for (auto _ : state) {
    ++round;
    const double cpu_before = process_cpu_ms();
    cold += render_ms(request_for(round, ++steps));
    cpu += process_cpu_ms() - cpu_before;
    state.PauseTiming();
    const frame_processor::FrameRenderRequest again = request_for(round, 0);
    render_ms(again);
    render_ms(again);  // asked twice: its whole tables are made and kept
    warm += render_ms(again);
    const frame_processor::FrameRenderRequest alone = request_for(round, ++steps);
    one_thread.execute([&] { one_core += render_ms(alone); });
    state.ResumeTiming();
  }
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  const auto per_round = static_cast<double>(std::max<size_t>(round, 1));
  state.counters["reference_ms"] = cold / per_round * 36.0 / cores;
  state.counters["warm_reference_ms"] = warm / per_round * 36.0 / cores;
  state.counters["one_core_reference_ms"] = one_core / per_round * 36.0 / cores;
  // What 36 such renders cost the processors: beside the fill's "cpu_ms".
  state.counters["reference_cpu_ms"] = cpu / per_round * 36.0;
  close_frame_processors(app->rolls, std::chrono::seconds(10));
}
BENCHMARK(BM_OneGridFrameRender)->Unit(benchmark::kMillisecond)->Iterations(9);

// An idle roll: every picture in, nothing changed since.
void BM_IdleRollUpdate(benchmark::State& state) {
  auto app = new_app();
  populate(*app, state);
  if (app->rolls.empty()) return;
  RollSession& roll = app->rolls.back();
  for (int i = 0; i < 3; ++i) update_grid(*app, roll);  // the last results in
  size_t requests = 0;
  for (auto _ : state) {
    update_grid(*app, roll);
    requests += send_grid_previews(roll);
  }
  state.counters["requests"] = static_cast<double>(requests);
  close_frame_processors(app->rolls, std::chrono::seconds(10));
}
BENCHMARK(BM_IdleRollUpdate)->Unit(benchmark::kMicrosecond);

// The reference: the same update of the roll with its frames taken away.
void BM_EmptyRollUpdate(benchmark::State& state) {
  auto app = new_app();
  open_library_roll(*app, bench_roll().folder);
  if (app->rolls.empty()) return state.SkipWithError("the bench roll did not open");
  RollSession& roll = app->rolls.back();
  roll.frames.clear();
  for (auto _ : state) update_grid(*app, roll);
  close_frame_processors(app->rolls, std::chrono::seconds(10));
}
BENCHMARK(BM_EmptyRollUpdate)->Unit(benchmark::kMicrosecond);

// A folder over the bench roll's scan whose record lists `count` frames:
// the roll's own for 36, else frames 8 columns apart along the scan.
fs::path roll_folder(uint32_t count) {
  const ostrel::testing::TestRoll& scan = bench_roll();
  if (count == scan.session.frames.size()) return scan.folder;
  const fs::path folder = scan.folder.parent_path() / ("bench-long-roll-" + std::to_string(count));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::error_code ec;
  fs::create_hard_link(scan.folder / "image.tiff", folder / "image.tiff", ec);
  if (ec) fs::copy_file(scan.folder / "image.tiff", folder / "image.tiff");
  SessionJson record = scan.session;
  const FrameSnap model = record.frames.front();
  const uint32_t width = model.x_end - model.x_start;
  record.frames.clear();
  for (uint32_t i = 0; i < count; ++i) {
    FrameSnap f = model;
    f.x_start = model.x_start + 8 * i;
    f.x_end = f.x_start + width;
    f.center_x = static_cast<float>(f.x_start) + static_cast<float>(width) / 2.0f;
    f.calibrated = false;
    record.frames.push_back(f);
  }
  record.scan.frame_count = count;
  (void)write_session_json(folder, record);
  return folder;
}

// Closes the roll (which writes its record) and the application outside
// the timing.
void close_untimed(benchmark::State& state, std::unique_ptr<AppState>& app, uint64_t roll_id) {
  state.PauseTiming();
  close_unscanned_roll(app->rolls, app->current_roll, app->kept_roll_work, app->running.scans, roll_id);
  close_frame_processors(app->rolls, std::chrono::seconds(10));
  app.reset();
  state.ResumeTiming();
}

void BM_OpenRollAndFirstGridUpdate(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const fs::path folder = roll_folder(count);
  size_t requests = 0;
  for (auto _ : state) {
    auto app = new_app();
    open_library_roll(*app, folder);
    if (app->rolls.empty()) {
      state.SkipWithError("the roll did not open");
      break;
    }
    RollSession& roll = app->rolls.back();
    keep_roll_grid(roll, *app->textures, app->processing_profiles, app->repaint, false);
    requests = roll.grid_renders_waiting.size();
    close_untimed(state, app, roll.id);
  }
  state.counters["frames"] = count;
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_OpenRollAndFirstGridUpdate)->Arg(36)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();


// A roll's grid filled in from opening on records of 36, 1,000 and 10,000
// frames over the bench roll's scan, the 36-frame row the reference: every
// frame is rendered once (its first levels and orientation) while the grid
// shows its first memory_cells_in_sight cells. Counters:
// - "peak_mb": how far the process grew at its peak, from just before the
//   opening (the kernel's peak resident size, reset first);
// - "longest_update_ms": the longest grid update on the interface thread,
//   how long a click could wait for the window to answer;
// - "first_screen_ms": from the opening until the cells in sight have their
//   pictures;
// - "pictures": the grid pictures held once every frame was rendered;
// - "analysis_kb": what the frames' stored analyses hold per frame, their
//   packed histograms and their cell grids.
// Each row alone in its process gives a clean peak:
//   build/bench/bench_gui --benchmark_filter='GridFillMemory/10000'
constexpr size_t memory_cells_in_sight = 24;

uint64_t memory_status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1));
  return 0;
}

double analysis_kb_per_frame(const RollSession& roll) {
  size_t bytes = 0;
  for (const auto& [n, a] : roll.frame_analysis)
    bytes += sizeof(a) + a.histograms.packed_bytes() + (a.grid ? a.grid->cells.capacity() * sizeof(legacy::Triple) : 0);
  return roll.frame_analysis.empty() ? 0.0 : static_cast<double>(bytes) / 1024.0 / static_cast<double>(roll.frame_analysis.size());
}

size_t grid_pictures_held(const RollSession& roll) {
  size_t n = 0;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures) n += key.second ? 0 : 1;
  return n;
}

bool first_screen_shown(const RollSession& roll) {
  const size_t end = std::min(memory_cells_in_sight, roll.frames.size());
  for (size_t i = 0; i < end; ++i)
    if (!frame_work(roll).frame_pictures.contains({roll.frames[i].number, false})) return false;
  return true;
}

void BM_GridFillMemory(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const fs::path folder = roll_folder(count);
  double peak_mb = 0, longest_ms = 0, first_screen_ms = 0, analysis_kb = 0;
  size_t held = 0;
  for (auto _ : state) {
    auto app = new_app();
    // Writing 5 to clear_refs starts the peak anew from the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = memory_status_kib("VmRSS");
    const auto opened = Clock::now();
    open_library_roll(*app, folder);
    if (app->rolls.empty()) {
      state.SkipWithError("the roll did not open");
      break;
    }
    RollSession& roll = app->rolls.back();
    const auto give_up = Clock::now() + std::chrono::minutes(10);
    bool screen = false;
    for (;;) {
      roll.grid_in_sight = {0, std::min(memory_cells_in_sight, roll.frames.size())};
      const auto started = Clock::now();
      keep_roll_grid(roll, *app->textures, app->processing_profiles, app->repaint, false);
      app->textures->apply_pending(false);
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      if (!screen && first_screen_shown(roll)) {
        screen = true;
        first_screen_ms = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
      }
      if (!grid_pictures_to_come(roll) && roll.frame_levels.size() >= roll.frames.size()) break;
      if (Clock::now() > give_up) {
        state.SkipWithError("the grid did not fill in within ten minutes");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held = grid_pictures_held(roll);
    analysis_kb = analysis_kb_per_frame(roll);
    peak_mb = static_cast<double>(memory_status_kib("VmHWM") - before) / 1024.0;
    close_untimed(state, app, roll.id);
  }
  state.counters["frames"] = count;
  state.counters["peak_mb"] = peak_mb;
  state.counters["longest_update_ms"] = longest_ms;
  state.counters["first_screen_ms"] = first_screen_ms;
  state.counters["pictures"] = static_cast<double>(held);
  state.counters["analysis_kb"] = analysis_kb;
}
BENCHMARK(BM_GridFillMemory)->Arg(36)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
