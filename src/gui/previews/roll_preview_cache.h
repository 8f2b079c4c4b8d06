// The library views' previews of rolls, by roll folder (a RollListEntry
// cannot hold a texture), and the loaders that make them.
#pragma once

#include "gui/platform/textures.h"
#include "gui/previews/roll_previews.h"
#include "gui/services/clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {

// The preview of a roll in the library views.
struct RollPreview {
  enum class State : uint8_t { not_loaded, loading, loaded, failed } state = State::not_loaded;
  TextureHandle texture;
  int width = 0;
  int height = 0;
  // The shown picture as "preview.png", while the roll's folder refuses
  // it, and when it is next written again.
  std::shared_ptr<const std::string> unstored_png;
  std::optional<std::chrono::steady_clock::time_point> store_again_at;
};

struct RollPreviewCache {
  std::map<std::filesystem::path, RollPreview> by_folder;
  Clock clock = system_clock();  // paces the writes of refused pictures
  RollPreviewChannel channel;    // the loaders' pictures
  RollPreviewLoaders loaders;    // at most four threads, fed by a queue
};

}  // namespace ostrel::gui
