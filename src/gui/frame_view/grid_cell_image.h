// A grid cell's picture with what lies over it (the heal patch, the defect
// masks), each stretched over the same rectangle so that they stay in
// register at every cell size.
#pragma once

#include "gui/platform/textures.h"

#include <imgui.h>

#include <cstdint>
#include <span>

namespace ostrel::gui {

// Draws the picture's texture, then each overlay that has reached the GPU,
// in order; overlays still on their way are left out.
void draw_cell_image(ImDrawList& list, const TextureRegistry& textures, uint32_t picture_gl,
                     std::span<const TextureHandle* const> overlays, ImVec2 min, ImVec2 max);

}  // namespace ostrel::gui
