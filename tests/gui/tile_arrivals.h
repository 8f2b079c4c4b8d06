// Waiting for a tile viewer's tile threads by their repaints: each finished
// tile asks for one, so a test waits for that event, not for a while.
#pragma once

#include "gui/frame_view/tile_viewer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ostrel::gui::testing {

class TileArrivals {
 public:
  // The repaint to give the viewer.
  [[nodiscard]] RepaintHandle repaint() const { return RepaintHandle(state_); }

  // Pumps the viewer until `key` is in its texture cache; false when no tile
  // thread asked for a repaint in a whole minute (a tile that never comes).
  bool pump_until_cached(TileViewer& viewer, TextureRegistry& textures, const TileKey& key) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const uint64_t seen = wakes_;
      lock.unlock();
      pump_tile_textures(viewer, textures);
      if (viewer.texture_cache.contains(key)) return true;
      lock.lock();
      if (!woken_.wait_for(lock, std::chrono::minutes(1), [&] { return wakes_ != seen; })) return false;
    }
  }

 private:
  std::mutex mutex_;  // guards wakes_
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
  std::shared_ptr<RepaintState> state_ = std::make_shared<RepaintState>([this] {
    std::lock_guard lock(mutex_);
    ++wakes_;
    woken_.notify_all();
  });
};

}  // namespace ostrel::gui::testing
