/*
 * Assembles what the focus view draws from: the frame's converted grid picture, if there is one,
 * and access to the viewer's tiles while the roll has a viewer. Tiles are lent through callbacks
 * that look in the texture cache and queue loads.
 */
#include "gui/frame_view/focus_canvas.h"

#include "gui/frame_view/roll_frame_work.h"

#include <utility>
#include <vector>

namespace ostrel::gui {

FocusCanvas focus_canvas(TextureRegistry& textures, PaintArena& paint_arena, RepaintHandle repaint, RollSession& roll,
                         size_t index) {
  FocusCanvas canvas{textures, paint_arena, std::move(repaint), std::nullopt, {}};
  FrameViewWork& work = frame_work(roll);
  if (index < roll.frames.size())
    if (const auto grid = work.frame_pictures.find({roll.frames[index].number, false});
        grid != work.frame_pictures.end())
      canvas.grid_picture = grid->second.texture;
  if (!work.viewer) return canvas;
  TileViewer* viewer = work.viewer.get();
  // The callbacks hold a bare pointer to the viewer, so the canvas must not be kept beyond the
  // viewer's life.
  canvas.tiles = FocusTiles{
      viewer->scan.layout.get(),
      viewer->roll_length,
      viewer->gl_preview_slot,
      viewer->tiles_gamma_encoded,
      [viewer](const TileKey& key) { return viewer->texture_cache.find(key); },
      // Each tile once: a key asked for before is not queued again, nor
      // one the scan file has not written.
      [viewer](const std::vector<TileKey>& tiles) {
        // The has_tile test comes first so that an unwritten tile is not marked as requested and
        // can be asked for again later.
        for (const TileKey& key : tiles)
          if (viewer->scan.layout->has_tile(key.level, key.column, key.row) && viewer->requested.insert(key).second)
            request_tile_load(*viewer->queue, key);
      },
  };
  return canvas;
}

}  // namespace ostrel::gui
