// The focus view: one frame of the open roll enlarged in the central area,
// turned, mirrored and graded as the frame is. The wheel zooms about the
// pointer, a drag pans, the fit button (or F) fits; in heal mode a click
// places a heal spot or removes the one under the pointer and [ ] size new
// spots; with the neutral pick on a click greys the pixel under it. The
// drawing returns what the person did; carrying it out also keeps the
// view's render, heal preview and full-resolution heal tiles going
// (focus_model.h, focus_work.h). Interface thread.
#pragma once

#include "gui/focus/focus_model.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/textures.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <imgui.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* focus_fit_id = "focus_fit";
// The view's whole rectangle, as recorded for tests.
inline constexpr const char* focus_area_label = "focus view";
inline constexpr const char* fit_tooltip = "Fit to view (F)";
inline constexpr float fit_button_side = 22.0f;

// "Frame {}: scroll to zoom · ← → frames · Esc to collapse", or the heal
// mode's line; `position` counts the frame list from 1.
std::string focus_label(size_t position, bool heal_mode);

// A small square button drawn as corner marks, its bottom-right corner 10
// points left of and 8 above the view's. The item is made first (so that
// it takes the pointer from the view under it) and drawn last.
struct FitButton {
  ImVec2 min, max;
  bool clicked = false;
  bool hovered = false;
};
FitButton fit_button_item(const char* id, ImVec2 view_pos, ImVec2 view_size);
void draw_fit_icon(ImDrawList* list, const FitButton& button);

// The scan's full-resolution tiles that the frame view's viewer keeps for
// the strip, lent to the focus view while the roll has a viewer.
struct FocusTiles {
  const pipeline::ScanLayout* layout = nullptr;
  std::shared_ptr<std::atomic<uint32_t>> roll_length;  // level-0 columns
  GlPreviewSlot preview_slot;
  bool gamma_encoded = false;
  // The tile's texture while cached, else null; looking a tile up makes it
  // the cache's most recent.
  std::function<const TextureHandle*(const TileKey&)> texture;
  // Asks for the tiles, each once, that the scan file has written.
  std::function<void(const std::vector<TileKey>&)> request;
};

// Where the view draws: the window's textures, this frame's preview
// paints, and the repaint its waiting work asks for; and what the frame
// view lends it to draw from: its tiles, and the frame's grid picture that
// shows until the view's own render comes.
struct FocusCanvas {
  TextureRegistry& textures;
  PaintArena& paint_arena;
  RepaintHandle repaint;
  std::optional<FocusTiles> tiles;
  TextureHandle grid_picture;
};

// Draws the frame at `index` of the roll's list into the rectangle as the
// roll stands, and returns what the pointer and the keys did over it this
// update (focus_model.h). It changes nothing on the roll but which of the
// lent tiles count as the most recent.
FocusAction draw_focus_view(const FocusCanvas& canvas, const RollSession& roll, size_t index, ImVec2 pos,
                            ImVec2 size);

// One update of the view: drawn, then its action carried out.
void show_focus_view(const FocusCanvas& canvas, RollSession& roll, size_t index, ImVec2 pos, ImVec2 size);

}  // namespace ostrel::gui
