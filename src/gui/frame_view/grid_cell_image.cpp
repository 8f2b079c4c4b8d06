/*
 * Layers a cell's picture and its overlays into one ImGui draw list.
 */
#include "gui/frame_view/grid_cell_image.h"

namespace ostrel::gui {

void draw_cell_image(ImDrawList& list, const TextureRegistry& textures, uint32_t picture_gl,
                     std::span<const TextureHandle* const> overlays, ImVec2 min, ImVec2 max) {
  const auto id = [](uint32_t gl) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(gl)); };
  list.AddImage(id(picture_gl), min, max);
  // Later overlays cover earlier ones, so the caller's order decides what stays visible.
  for (const TextureHandle* overlay : overlays)
    if (const auto over = textures.gl_name(*overlay)) list.AddImage(id(*over), min, max);
}

}  // namespace ostrel::gui
