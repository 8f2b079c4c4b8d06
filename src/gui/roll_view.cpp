/*
 * Shows a roll's scan as a strip of tiles that can be panned and zoomed. open_tile_viewer makes
 * the viewer, draw_roll_tiles paints the tiles in sight from its texture cache and queues those
 * missing, and drop_tile_viewer keeps the pan and zoom on the roll for the next viewer. Pan is in
 * level-0 pixels and zoom in screen pixels per level-0 pixel; tiles of coarser levels are scaled
 * to match.
 */
#include "gui/roll_view.h"

#include "gui/preview_params.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr float tile_side = static_cast<float>(pipeline::TILE_SIZE);
const ImU32 placeholder_colour = IM_COL32(40, 40, 40, 255);

// One stretch of a tile painted with a single look. params points into the span list handed to
// view_segments, so that list must outlive the segments.
struct ViewSegment {
  float x0 = 0, x1 = 0;                         // level-0 columns
  const legacy::PreviewParams* params = nullptr;  // none: the roll's
};

// [t0, t1) cut where the Legacy frames begin and end, in order.
std::vector<ViewSegment> view_segments(const std::vector<LegacyViewSpan>& spans, float t0, float t1) {
  std::vector<ViewSegment> out;
  // Everything before at is already covered, so a span overlapping an earlier one loses its start.
  // For a tile from 512 to 1024 and a span from 600 to 700, the cuts are 512-600 (roll), 600-700
  // (span) and 700-1024 (roll).
  float at = t0;
  for (const LegacyViewSpan& s : spans) {
    const float a = std::max(s.first, at);
    const float b = std::min(s.end, t1);
    if (!(a < b)) continue;
    if (at < a) out.push_back({at, a, nullptr});
    out.push_back({a, b, &s.params});
    at = b;
  }
  if (at < t1 || out.empty()) out.push_back({at, t1, nullptr});
  return out;
}

}  // namespace

uint32_t written_length(const pipeline::ScanLayout& layout) {
  const pipeline::LevelLayout& level0 = layout.levels[0];
  uint64_t columns = 0;
  for (uint64_t x = 0; x < level0.column_capacity; ++x) {
    for (uint64_t y = 0; y < level0.tile_rows; ++y) {
      if (layout.tile_offset(0, x, y) != 0) columns = x + 1;
    }
  }
  return static_cast<uint32_t>(columns * pipeline::TILE_SIZE);
}

Result<void> open_tile_viewer(RollSession& roll, RepaintHandle repaint) {
  if (roll.viewer) return {};
  if (!roll.scan) return fail("the roll has no scan file to show");
  // A length of 0 is taken as not yet known and measured from the written tiles; any other length
  // stands.
  if (roll.roll_length->load() == 0) roll.roll_length->store(written_length(*roll.scan->layout));
  const bool slide = roll.session.film && (roll.session.film->process == FilmProcess::e6 ||
                                           roll.session.film->process == FilmProcess::bw_reversal);
  roll.viewer = OSTREL_TRY(
      create_tile_viewer(TileViewerInputs{*roll.scan, roll.roll_length, slide, roll.saved_view, std::move(repaint)}));
  return {};
}

void drop_tile_viewer(RollSession& roll) {
  if (!roll.viewer) return;
  // While the fit is pending, no draw has worked out this viewer's pan and zoom, so the view saved
  // earlier is kept.
  if (!roll.viewer->fit_pending) roll.saved_view = SavedView{roll.viewer->pan, roll.viewer->zoom};
  // A roll switch must not leave the preview's GL objects behind.
  release_gl_preview(roll.viewer->gl_preview_slot);
  roll.viewer.reset();
}

uint32_t tile_level_for_zoom(float zoom) {
  // Written as a negation so that NaN, like zero and negative zooms, gives the coarsest level and
  // never reaches the logarithm.
  if (!(zoom > 0.0f)) return pipeline::SCAN_LEVELS - 1;
  // Rounding down picks the finer of two levels, so tiles are shrunk rather than enlarged: zoom
  // 0.3 gives log2(3.33) = 1.74, hence level 1. Zooms above 1 come out negative and are clamped to
  // level 0.
  const float level = std::floor(std::log2(1.0f / zoom));
  return static_cast<uint32_t>(std::clamp(level, 0.0f, static_cast<float>(pipeline::SCAN_LEVELS - 1)));
}

void draw_roll_tiles(AppState& state, RollSession& roll, ImVec2 pos, ImVec2 size) {
  if (!roll.viewer || !state.textures) return;
  TileViewer& v = *roll.viewer;
  // Tiles that came in are uploaded now, so this frame shows them: the
  // tile threads' repaint request has been spent on this frame already.
  if (pump_tile_textures(v, *state.textures) > 0) state.textures->apply_pending(state.has_gl);
  // The flag is cleared before the histograms are read, so a change arriving meanwhile sets it
  // again for the next frame.
  if (v.histograms_changed.exchange(false)) v.roll_histogram = roll_histogram_of(v.tile_histograms);

  const pipeline::ScanLayout& layout = *v.scan.layout;
  const auto length = static_cast<float>(v.roll_length->load());
  const auto height = static_cast<float>(layout.height());
  // The fit waits for a length and an area above zero, as it divides by the one and would give
  // zoom 0 for the other. A roll of 10000 by 2000 in an area of 1000 by 500 gets min(0.1, 0.25) =
  // 0.1.
  if (v.fit_pending && length > 0 && size.x > 0 && size.y > 0) {
    v.zoom = std::min(size.x / length, size.y / height);
    v.pan = {0.0f, 0.0f};
    v.fit_pending = false;
  }
  v.draw_rect = {pos.x, pos.y, pos.x + length * v.zoom, pos.y + height * v.zoom};
  v.visible_rect = {pos.x, pos.y, pos.x + size.x, pos.y + size.y};

  const uint32_t level = tile_level_for_zoom(v.zoom);
  const float span = tile_side * static_cast<float>(1u << level);  // level-0 pixels per tile
  const float level_length = length / static_cast<float>(1u << level);
  const pipeline::LevelLayout& ll = layout.levels[level];
  // For pan 3000, zoom 0.25 and a width of 1000, the level is 2 and a tile spans 2048. The view
  // runs from 3000 to 7000, so on a roll at least that long columns 1 to 3 are drawn.
  const auto first_column = static_cast<int64_t>(std::max(0.0f, std::floor(v.pan[0] / span)));
  const auto end_column = static_cast<int64_t>(std::ceil(std::min(length, v.pan[0] + size.x / v.zoom) / span));
  const legacy::PreviewParams params = roll_view_params(roll);
  const std::vector<LegacyViewSpan> legacy_spans = legacy_view_spans(roll);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const bool plain = gl_preview_failed(v.gl_preview_slot);

  for (int64_t c = first_column; c < end_column; ++c) {
    for (uint32_t r = 0; r < ll.tile_rows; ++r) {
      if (layout.tile_offset(level, static_cast<uint64_t>(c), r) == 0) continue;  // never written
      const TileKey key{level, static_cast<uint32_t>(c), r};
      // The tile's share that holds the roll: the last column and row of
      // tiles reach past its end.
      const float u1 = std::clamp((level_length - static_cast<float>(c) * tile_side) / tile_side, 0.0f, 1.0f);
      const float v1 =
          std::clamp((static_cast<float>(ll.height) - static_cast<float>(r) * tile_side) / tile_side, 0.0f, 1.0f);
      const float x0 = pos.x + (static_cast<float>(c) * span - v.pan[0]) * v.zoom;
      const float y0 = pos.y + (static_cast<float>(r) * span - v.pan[1]) * v.zoom;
      const ImVec2 a(x0, y0);
      const ImVec2 b(x0 + span * u1 * v.zoom, y0 + span * v1 * v.zoom);
      const TextureHandle* handle = v.texture_cache.find(key);
      const std::optional<uint32_t> gl = handle ? state.textures->gl_name(*handle) : std::nullopt;
      if (handle == nullptr) request_tile_load(*v.queue, key);
      // Also true for a tile that is in the cache but has no GL texture yet: it gets the
      // placeholder without being requested again.
      if (!gl) {
        list->AddRectFilled(a, b, placeholder_colour);
        continue;
      }
      // Once the GL preview has failed, tiles are drawn as their textures hold them, without the
      // roll's or a frame's look.
      if (plain) {
        list->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(*gl)), a, b, ImVec2(0, 0), ImVec2(u1, v1));
        continue;
      }
      // Frames converted by the Legacy method show their own look; the
      // rest of the tile takes the roll's levels.
      const float t0 = static_cast<float>(c) * span;
      for (const ViewSegment& seg : view_segments(legacy_spans, t0, t0 + span * u1)) {
        // a.x is the screen position of column t0. The texture coordinates below divide by the
        // full span, not by the part in use: with t0 512 and span 512, a segment from 600 to 700
        // takes 0.17 to 0.37 of the texture.
        const float sx0 = a.x + (seg.x0 - t0) * v.zoom;
        const float sx1 = a.x + (seg.x1 - t0) * v.zoom;
        add_preview_paint(list, state.paint_arena,
                          PreviewPaint{{sx0, a.y, sx1, b.y},
                                       *handle,
                                       seg.params != nullptr ? *seg.params : params,
                                       v.gl_preview_slot,
                                       rect_corners((seg.x0 - t0) / span, 0, (seg.x1 - t0) / span, v1),
                                       v.tiles_gamma_encoded,
                                       nullptr});
      }
    }
  }
}

}  // namespace ostrel::gui
