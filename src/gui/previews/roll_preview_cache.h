// The library views' previews of rolls, by roll folder (a RollListEntry
// cannot hold a texture), and the loaders that make them.
#pragma once

#include "gui/platform/textures.h"
#include "gui/previews/roll_previews.h"

#include <cstdint>
#include <filesystem>
#include <map>

namespace ostrel::gui {

// The preview of a roll in the library views.
struct RollPreview {
  enum class State : uint8_t { not_loaded, loading, loaded, failed } state = State::not_loaded;
  TextureHandle texture;
  int width = 0;
  int height = 0;
};

struct RollPreviewCache {
  std::map<std::filesystem::path, RollPreview> by_folder;
  RollPreviewChannel channel;  // the loaders' pictures
  RollPreviewLoaders loaders;  // at most four threads, fed by a queue
};

}  // namespace ostrel::gui
