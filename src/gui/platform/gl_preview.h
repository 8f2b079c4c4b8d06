// The film preview on the GPU: a texture of scan values (8-bit, or the
// 16-bit samples of a negative's tiles) drawn as a positive with a frame's
// levels, correction, film process and invert switch. Views do not draw it directly: they add a paint record to ImGui's
// draw list, and the trampoline runs the draw during the render, on the
// interface thread with the window's GL context current, inside the
// record's rectangle.
//
// The GL objects (program, vertex array, buffer) are made on the first
// paint of a roll's viewer and kept in the viewer's shared slot. A program
// that does not compile or link is logged with the driver's info log; the
// slot then remembers the failure and the views show the plain texture.
#pragma once

#include "base/result.h"
#include "gui/platform/gl_legacy_look.h"
#include "gui/platform/textures.h"
#include "gui/services/repaint.h"
#include "legacy/render_params.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct ImDrawList;
struct ImDrawCmd;

namespace ostrel::gui {

// Uniform locations of the levels program, in this order.
inline constexpr std::array<const char*, 14> levels_uniform_names = {
    "u_sampler",     "u_invert", "u_process", "u_master_black", "u_master_white", "u_master_gamma", "u_black",
    "u_white",       "u_gamma",  "u_coupling", "u_crossover",   "u_corr_log",     "u_contrast",     "u_tex_gamma"};

struct GlPreview {
  uint32_t levels_program = 0;
  uint32_t vertex_array = 0;
  uint32_t vertex_buffer = 0;
  std::array<int32_t, levels_uniform_names.size()> levels_uniforms{};
  // The Legacy-look program and its tables; its program is 0 when the
  // tables are unavailable or it could not be built, and then every texture
  // uses the levels program.
  GlLegacyLook legacy_look;
};

// One roll viewer's GL objects, made by the first paint. The mutex is taken
// only on the interface thread, for one paint at a time.
std::string_view levels_fragment_source();

struct GlPreviewSlotState {
  std::mutex mutex;  // guards preview and failure
  std::optional<GlPreview> preview;
  std::optional<std::string> failure;  // the build failed: why (logged once)
  // The levels program's fragment shader the slot builds (a test gives a
  // broken one to see the failure handled).
  std::string_view fragment_source = levels_fragment_source();
  std::string_view legacy_fragment_source = legacy_look_fragment_source();
};
using GlPreviewSlot = std::shared_ptr<GlPreviewSlotState>;

inline GlPreviewSlot new_gl_preview_slot() { return std::make_shared<GlPreviewSlotState>(); }
// True once a paint found that the preview program cannot be built.
bool gl_preview_failed(const GlPreviewSlot& slot);

// Texture coordinates of the quad's corners: top left, bottom left, top
// right, bottom right.
using TexCorners = std::array<std::array<float, 2>, 4>;
TexCorners rect_corners(float left, float top, float right, float bottom);

// What a paint record needs of the window besides the record: the texture
// registry, and a repaint for when a build fails.
struct Painter {
  const TextureRegistry* textures = nullptr;
  RepaintHandle repaint;
};

// One drawn texture.
struct PreviewPaint {
  std::array<float, 4> rect{};  // x0, y0, x1, y1 in ImGui pixels
  TextureHandle texture;
  legacy::PreviewParams params;
  GlPreviewSlot slot;  // none: draws nothing
  TexCorners corners = rect_corners(0, 0, 1, 1);
  bool texture_gamma_encoded = false;
  const Painter* painter = nullptr;
};

// The records of one frame, kept until the frame has been rendered: the app
// clears it at the start of its next update.
struct PaintArena {
  Painter painter;
  std::deque<PreviewPaint> records;
};

// Adds the record to the draw list (and a reset of the back end's state
// after it).
void add_preview_paint(ImDrawList* list, PaintArena& arena, PreviewPaint record);

// The draw-list callback that add_preview_paint installs; the window hashes
// its records so that a changed preview is drawn again.
void preview_paint_trampoline(const ImDrawList* list, const ImDrawCmd* cmd);
uint64_t preview_paint_fingerprint(const void* record);

// The paint: finds the texture, builds the slot on first use, draws.
void gl_preview_paint_callback(const PreviewPaint& record, const Painter& painter);

// The vertex shader of the preview's programs.
std::string_view preview_vertex_source();

Result<uint32_t> compile_preview_shader(uint32_t stage, std::string_view source);
// Compiles both stages and links them; fails with the driver's info log and
// leaves no object behind.
Result<uint32_t> link_preview_program(std::string_view vertex, std::string_view fragment);
// Builds the levels program from the given sources, its vertex array and
// buffer; fails with the driver's info log. Then the Legacy-look program
// from `legacy_fragment` and the process's Legacy tables (loading them on
// first use): when the tables are unavailable it is left out, and when it
// cannot be built that is logged and it is left out.
Result<GlPreview> build_gl_preview_from(std::string_view vertex, std::string_view fragment,
                                        std::string_view legacy_fragment = legacy_look_fragment_source());
Result<GlPreview> build_gl_preview();

// Deletes the slot's GL objects once no other viewer holds it. Interface
// thread, with the context that built them current.
void release_gl_preview(GlPreviewSlot& slot);

// One draw into the current viewport.
void draw_gl_preview(const GlPreview& preview, uint32_t texture, bool texture_gamma_encoded, const TexCorners& corners,
                     const legacy::PreviewParams& params);

}  // namespace ostrel::gui
