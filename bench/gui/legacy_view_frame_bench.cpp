// One frame of the roll view and of the focus view at full resolution, a
// Legacy frame shown through the preview's programs on the graphics card,
// beside an empty frame in the same window (the reference). Each view is
// measured twice in the same run: its tiles uploaded as 8-bit RGBA of the
// samples' high bytes (how tiles of negatives were shown before) and as
// the 16-bit samples themselves (how they are shown now). A frame is the
// views' interface work, the paint records run as the window's render runs
// them, and glFinish. Target: under a frame at 60 Hz (16.7 ms).
// Needs an X server: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "bench_imgui.h"
#include "full_frame_roll.h"
#include "gui/focus/focus_view.h"
#include "gui/frame_view/focus_canvas.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/offscreen.h"
#include "gui/roll/legacy_analysis_job.h"
#include "legacy/analysis_anchors.h"
#include "legacy/tables/loader.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr int view_width = 1500;
constexpr int view_height = 1000;

// A hidden window's GL 3.1 context drawing into a buffer of the view's size.
class GlTarget {
 public:
  GlTarget() {
    if (std::getenv("DISPLAY") == nullptr || !glfwInit()) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "legacy view bench", nullptr, nullptr);
    if (window_ == nullptr) return;
    glfwMakeContextCurrent(window_);
    target_.create(view_width, view_height);
  }
  ~GlTarget() {
    if (window_ == nullptr) return;
    target_.destroy();
    glfwDestroyWindow(window_);
  }
  GlTarget(const GlTarget&) = delete;
  GlTarget& operator=(const GlTarget&) = delete;
  [[nodiscard]] bool ok() const { return window_ != nullptr; }

 private:
  GLFWwindow* window_ = nullptr;
  OffscreenTarget target_;
};

// The full-size frame converted by the Legacy method with its analysed
// decisions, its tiles all in the viewer's cache in one of the two forms.
struct LegacyViewRoll {
  LegacyViewRoll() {
    FullFrameRoll made = make_full_frame_roll("legacy-view-bench");
    const auto& f = made.roll.frames[0];
    roll.id = 1;
    roll.scan = made.scan;
    roll.frame_length_px = 5760.0f;
    roll.roll_length->store(made.roll.width);
    roll.frames.push_back({static_cast<float>(f.x_start + f.x_end) / 2.0f, f.x_start, f.x_end, 1, true});
    roll.roll_method = ColourMethod::legacy;
    RollAnalysisJob job;
    job.scan = *roll.scan;
    job.frames = roll.frames;
    job.tables = legacy::shared_legacy_tables();
    if (job.tables == nullptr) return;
    job.gains = {job.tables->velket_gains[0], job.tables->velket_gains[1], job.tables->velket_gains[2]};
    job.scan_width = made.roll.width;
    job.anchors.zero_anchor = legacy::legacy_zero_anchor(roll.session.scan.pedestal);
    auto decisions = prescan_tone_job_thread(job);
    if (decisions.ok()) roll.session.legacy = decisions.value();
  }

  // Every level-0 tile of the roll uploaded now, in 16 bits or as high bytes.
  void fill(AppState& app, bool sixteen_bit) {
    auto viewer = std::make_unique<TileViewer>();
    viewer->scan = *roll.scan;
    viewer->roll_length = roll.roll_length;
    viewer->queue = std::make_shared<TileQueue>();
    viewer->fit_pending = false;
    viewer->zoom = 1.0f;  // full resolution: one screen pixel a scan pixel
    viewer->pan = {-static_cast<float>(roll.frames[0].center_x) + view_width / 2.0f, 0.0f};
    const pipeline::ScanLayout& layout = *roll.scan->layout;
    const int fd = roll.scan->fd->get();
    const uint32_t columns = (roll.roll_length->load() + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
    for (uint32_t c = 0; c < columns; ++c) {
      for (uint32_t r = 0; r < layout.levels[0].tile_rows; ++r) {
        const TileKey key{0, c, r};
        const std::string name = tile_texture_name(key);
        if (sixteen_bit) {
          viewer->texture_cache.put(key, app.textures->queue_upload(name, read_scan_tile16(fd, layout, 0, c, r).value()),
                                    2 * rgba_tile_bytes);
        } else {
          viewer->texture_cache.put(key, app.textures->queue_upload(name, read_scan_tile(fd, layout, 0, c, r, false).value()));
        }
      }
    }
    app.textures->apply_pending(true);
    frame_work(roll).viewer = std::move(viewer);
  }

  RollSession roll;
};

// Runs the frame's paint records as the window's render does: each in its
// own viewport (y from the bottom), clipped to it.
void paint_records(const PaintArena& arena) {
  glEnable(GL_SCISSOR_TEST);
  for (const PreviewPaint& r : arena.records) {
    const auto x0 = static_cast<GLint>(std::lround(r.rect[0]));
    const auto x1 = static_cast<GLint>(std::lround(r.rect[2]));
    const auto top = static_cast<GLint>(std::lround(view_height - r.rect[1]));
    const auto bottom = static_cast<GLint>(std::lround(view_height - r.rect[3]));
    glViewport(x0, bottom, x1 - x0, top - bottom);
    glScissor(x0, bottom, x1 - x0, top - bottom);
    gl_preview_paint_callback(r, arena.painter);
  }
  glDisable(GL_SCISSOR_TEST);
}

enum View : int64_t { empty = 0, roll_view = 1, focus_view = 2 };

// Arg 0: the view; arg 1: 16-bit tiles (1) or their high bytes (0).
void BM_LegacyViewFrame(benchmark::State& state) {
  GlTarget gl;
  if (!gl.ok()) {
    state.SkipWithError("needs an X server with OpenGL 3.1 (run under xvfb-run)");
    return;
  }
  BenchImGui imgui;
  std::unique_ptr<AppState> app = bench_app_state();
  LegacyViewRoll b;
  if (!b.roll.session.legacy) {
    state.SkipWithError("the roll has no Legacy decisions (tables missing, or the analysis failed)");
    return;
  }
  const auto view = static_cast<View>(state.range(0));
  b.fill(*app, state.range(1) == 1);
  if (view == focus_view) {
    // Zoomed in until a scan pixel is a screen pixel: the view then draws
    // the frame's own tiles.
    b.roll.opened_frame = 1;
    b.roll.focus_zoom = b.roll.frame_length_px / view_width;
  }
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(view_width, view_height));
    ImGui::Begin("##bench");
    if (view == roll_view)
      draw_roll_tiles(
          StripDrawing{app->textures.get(), app->has_gl, app->paint_arena, app->running.scans, app->repaint}, b.roll,
          ImVec2(0, 0), ImVec2(view_width, view_height));
    if (view == focus_view)
      show_focus_view(focus_canvas(*app->textures, app->paint_arena, app->repaint, b.roll, 0), b.roll, 0, ImVec2(0, 0),
                      ImVec2(view_width, view_height));
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, view_width, view_height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    paint_records(app->paint_arena);
    glFinish();
    state.counters["paints"] = static_cast<double>(app->paint_arena.records.size());
    app->paint_arena.records.clear();
  }
  frame_work(b.roll).viewer.reset();
  app->textures->apply_pending(true);  // the tiles' textures go
}
BENCHMARK(BM_LegacyViewFrame)
    ->ArgNames({"view", "16bit"})
    ->Args({empty, 0})
    ->Args({roll_view, 0})
    ->Args({roll_view, 1})
    ->Args({focus_view, 0})
    ->Args({focus_view, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
