// The current roll in the frame view: its tile viewer made when the roll
// becomes current and dropped when it stops being current, and the roll
// strip: the scan drawn from its tile pyramid at the level the zoom calls
// for, fitted to the view, panned by dragging and zoomed about the pointer
// with the wheel, with the frames boxed over it.
#pragma once

#include "base/result.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/textures.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/scan_tiles.h"
#include "gui/roll/written_length.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"
#include "gui/widgets/view_region.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

inline constexpr float strip_fit_margin = 32.0f;
inline constexpr const char* new_frame_label = "New Frame";
inline constexpr float strip_zoom_min = 0.0001f;
inline constexpr float strip_zoom_max = 1000.0f;
// Fill of a tile that is written but not loaded yet, and of one never written.
inline constexpr std::array<uint8_t, 3> tile_loading_grey{40, 40, 40};
inline constexpr std::array<uint8_t, 3> tile_unwritten_grey{20, 20, 20};

// Makes the roll's viewer unless it has one. Needs the roll's scan file.
Result<void> open_tile_viewer(RollSession& roll, RepaintHandle repaint);

// Keeps the view's pan and zoom (unless the roll was never fitted), then
// drops the viewer: its threads end, its textures are released.
void drop_tile_viewer(RollSession& roll);

// The pyramid level for a zoom in physical pixels per level-0 pixel: the
// coarsest level whose pixels are drawn no wider than one physical pixel.
uint32_t tile_level_for_zoom(float zoom);

// The level the strip draws: the zoom's level (with `ppp` physical pixels
// per point), at most the file's last, and while columns are written
// lowered until the level's first tile exists, so that coarse levels a
// scan has not built yet are not used.
uint32_t strip_level(const pipeline::ScanLayout& layout, float zoom, float ppp, uint32_t columns);

// The scan fitted into a view of `size` points, 32 points clear on every
// side and centred; none while no column is written.
struct StripFit {
  std::array<float, 2> pan{};
  float zoom = 1.0f;
};
std::optional<StripFit> fit_strip(ImVec2 size, uint32_t columns, uint32_t height);

// A wheel step of `delta` points about `pointer` (relative to the view's
// top-left corner): the scan point under it stays there; the zoom stays
// within 0.0001 to 1000.
void zoom_strip_about(std::array<float, 2>& pan, float& zoom, float delta, std::array<float, 2> pointer);

// One tile of the strip as drawn: its key, its rectangle relative to the
// view's top-left corner, and the share of the tile that holds the roll.
struct StripTile {
  TileKey key;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float u1 = 1, v1 = 1;
};
// The tiles of `level` whose rectangles meet a view of `size`, row by row,
// column by column. `out` is cleared first.
void visible_strip_tiles(const pipeline::ScanLayout& layout, uint32_t level, uint32_t columns, std::array<float, 2> pan,
                         float zoom, ImVec2 size, std::vector<StripTile>& out);

// What the strip is drawn with besides its roll: the textures (none: a
// placeholder is drawn) and whether a GL context takes their uploads now,
// this frame's film-preview paints, the scans (a roll still scanned is
// followed) and the repaint handle.
struct StripDrawing {
  TextureRegistry* textures = nullptr;
  bool has_gl = false;
  PaintArena& paints;
  const std::vector<ScanSlot>& scans;
  RepaintHandle repaint;
};

// Uploads the tiles the current roll's viewer has finished, so that this
// frame shows them, and sums the roll's histogram again when a tile's
// came: under the strip, and under the focus view, which asks for the
// scan's full-resolution tiles through the same viewer. Nothing without a
// viewer.
void take_arrived_tiles(RollSession& roll, TextureRegistry& textures, bool has_gl);

// Pumps the finished tiles and draws the strip into the rectangle: tiles
// loaded are drawn through the film preview, written ones not loaded yet
// are grey and asked for once, never-written ones darker. Without a viewer
// or a written column it draws a placeholder. The roll is fitted into the
// `visible` part of the rectangle, whose lower-right corner holds the fit
// button ("scan_fit").
void draw_roll_tiles(const StripDrawing& drawing, RollSession& roll, ImVec2 pos, ImVec2 size,
                     const ViewRegion& visible);
// The same with the whole rectangle visible.
inline void draw_roll_tiles(const StripDrawing& drawing, RollSession& roll, ImVec2 pos, ImVec2 size) {
  draw_roll_tiles(drawing, roll, pos, size, ViewRegion{pos, ImVec2(pos.x + size.x, pos.y + size.y)});
}

}  // namespace ostrel::gui
