// A roll's preview strip in the library list, drawn across the given width
// at its own aspect; nothing until its picture has come.
#pragma once

#include "gui/platform/textures.h"
#include "gui/previews/roll_preview_cache.h"

#include <filesystem>

namespace ostrel::gui {

void draw_roll_preview_strip(const RollPreviewCache& previews, const TextureRegistry& textures,
                             const std::filesystem::path& folder, float width);

}  // namespace ostrel::gui
