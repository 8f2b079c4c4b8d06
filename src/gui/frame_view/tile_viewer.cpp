/*
 * Carries a tile from a request to a texture across two kinds of thread. Keys go through a
 * mutex-guarded stack to the tile threads, decoded tiles come back through a channel, and
 * pump_tile_textures drains that channel into the histograms and the texture cache. The cache, the
 * histograms and the set of requested keys are touched without a lock, so they belong to the
 * thread that pumps. The tile threads work on their own copies of the inputs and not on the
 * viewer, and end on the shutdown flag or on a failed send.
 */
#include "gui/frame_view/tile_viewer.h"

#include "base/display_gamma.h"
#include "base/log.h"
#include "base/num.h"
#include "base/thread.h"
#include "gui/services/background_threads.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace ostrel::gui {
namespace {

constexpr uint32_t tile_side = pipeline::TILE_SIZE;
constexpr int tile_threads = 4;

// The tiles whose failure was logged already: a tile that keeps failing is
// asked for again every frame, and is logged once.
struct FailedTiles {
  std::mutex mutex;  // guards keys
  std::set<TileKey> keys;
  bool first_failure(const TileKey& key) {
    std::lock_guard lock(mutex);
    return keys.insert(key).second;
  }
};

// One copy per thread. The queue and the failure set are shared through their pointers, so both
// stay alive while a thread still uses them, even after the viewer is gone.
struct TileThreadInputs {
  std::shared_ptr<TileQueue> queue;
  pipeline::ScanFile scan;
  chan::Sender<DecodedTile> tiles;
  RepaintHandle repaint;
  bool gamma = false;
  std::shared_ptr<FailedTiles> failed;
};

// Display-encoded tiles as 8-bit RGBA, linear ones as their samples.
Result<DecodedTile> decode_tile(const TileThreadInputs& in, const TileKey& key) {
  const int fd = in.scan.fd->get();
  if (in.gamma) {
    return DecodedTile{key, OSTREL_TRY(read_scan_tile(fd, *in.scan.layout, key.level, key.column, key.row, true))};
  }
  return DecodedTile{key, OSTREL_TRY(read_scan_tile16(fd, *in.scan.layout, key.level, key.column, key.row))};
}

void run_tile_thread(const TileThreadInputs& in) {
  while (auto key = next_tile_request(*in.queue)) {
    auto tile = decode_tile(in, *key);
    if (!tile.ok()) {
      if (in.failed->first_failure(*key)) OSTREL_WARN("ostrel", "[viewer] tile error: {:#}", tile.error());
      continue;
    }
    if (!in.tiles.send(std::move(tile).value())) return;  // the viewer is gone
    in.repaint();
  }
}

}  // namespace

std::string tile_texture_name(const TileKey& key) { return fmt::format("{}/{}/{}", key.level, key.column, key.row); }

void request_tile_load(TileQueue& queue, const TileKey& key) {
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.pending.insert(key).second) return;
    queue.requests.push_back(key);
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex.
  queue.wake.notify_one();
}

std::optional<TileKey> next_tile_request(TileQueue& queue) {
  std::unique_lock lock(queue.mutex);
  // The condition is tested under the lock before sleeping and after each wake, so a request
  // queued while all threads were busy is still found, and a spurious wake takes nothing.
  queue.wake.wait(lock, [&] { return queue.shutdown || !queue.requests.empty(); });
  // Shutdown is tested before the stack, so requests still waiting are dropped rather than read.
  if (queue.shutdown) return std::nullopt;
  const TileKey key = queue.requests.back();  // the newest request first
  queue.requests.pop_back();
  // Erased when taken, not when decoded: from here on the queue would accept the same key again,
  // and the viewer's requested set is what covers the time until the tile arrives.
  queue.pending.erase(key);
  return key;
}

std::array<uint8_t, 256> histogram_mapping(bool gamma_encoded) {
  std::array<uint8_t, 256> table{};
  for (uint32_t v = 0; v < 256; ++v) {
    if (!gamma_encoded) {
      table[v] = static_cast<uint8_t>(v);
      continue;
    }
    // Back to linear 16-bit in single precision, then its high byte.
    const float linear = 65535.0f * std::pow(static_cast<float>(v) / 255.0f, 2.2f);
    const uint32_t i = sat_cast<uint32_t>(linear);  // integer part; negative gives 0
    // For v = 128 the linear value is about 14386, and 14386 >> 8 gives 56; v = 255 gives 65535
    // and so 255.
    table[v] = static_cast<uint8_t>(std::min<uint32_t>(255, i >> 8));
  }
  return table;
}

// From level 9 on, the row count is fixed at 1, which also keeps the shift within the 32-bit type
// however large the level is.
std::pair<uint32_t, uint32_t> histogram_rows(uint64_t level) {
  // k: the rows a 512-row roll fills in a tile of this level; the outer
  // tenth at each edge (film rebate) is left out.
  const uint32_t k = level >= 9 ? 1 : (tile_side >> level);
  // Level 0 has k = 512, a tenth of 51 and the rows [51, 461). Level 3 has k = 64, a tenth of 6
  // and the rows [6, 58). At level 9 the tenth rounds to 0, which leaves the single row [0, 1).
  const auto tenth = static_cast<uint32_t>(std::lround(static_cast<double>(k) / 10.0));
  const uint32_t m = std::min(tenth, k / 2);
  if (k - m <= m) return {m, m};
  return {m, k - m};
}

TileHistogram tile_histogram(const RgbaImage& image, uint64_t level, const std::array<uint8_t, 256>& mapping) {
  TileHistogram h{};
  const auto [first, end] = histogram_rows(level);
  // Cut at the image's real height so that a short image is not read past its end; a negative size
  // counts as 0 and gives an empty histogram.
  const uint32_t rows = std::min<uint32_t>(end, static_cast<uint32_t>(std::max(image.height, 0)));
  const auto width = static_cast<size_t>(std::max(image.width, 0));
  for (uint32_t y = first; y < rows; ++y) {
    const uint8_t* p = image.pixels.data() + static_cast<size_t>(y) * width * 4;
    for (size_t x = 0; x < width; ++x, p += 4) {
      ++h[0][mapping[p[0]]];
      ++h[1][mapping[p[1]]];
      ++h[2][mapping[p[2]]];
    }
  }
  return h;
}

TileHistogram tile_histogram(const Rgb16Image& image, uint64_t level) {
  TileHistogram h{};
  const auto [first, end] = histogram_rows(level);
  const uint32_t rows = std::min<uint32_t>(end, static_cast<uint32_t>(std::max(image.height, 0)));
  const auto width = static_cast<size_t>(std::max(image.width, 0));
  for (uint32_t y = first; y < rows; ++y) {
    const uint16_t* p = image.samples.data() + static_cast<size_t>(y) * width * 3;
    for (size_t x = 0; x < width; ++x, p += 3) {
      ++h[0][p[0] >> 8];
      ++h[1][p[1] >> 8];
      ++h[2][p[2] >> 8];
    }
  }
  return h;
}

size_t tile_texture_bytes(const DecodedTile& tile) {
  return std::visit(
      [](const auto& image) {
        const size_t per_pixel = std::is_same_v<std::decay_t<decltype(image)>, Rgb16Image> ? 8 : 4;
        return static_cast<size_t>(std::max(image.width, 0)) * static_cast<size_t>(std::max(image.height, 0)) *
               per_pixel;
      },
      tile.image);
}

// The pointer returned points into the cache entry, so it holds until a put drops or replaces that
// entry.
const TextureHandle* TileTextureCache::find(const TileKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice relinks the list node without copying it, so the iterators held in index_ stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->handle;
}

void TileTextureCache::put(const TileKey& key, TextureHandle handle, size_t bytes) {
  // An entry under the same key goes first, so that its bytes are not counted against the budget
  // when deciding what else to drop.
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->bytes;
    order_.erase(it->second);  // the older texture is released
    index_.erase(it);
  }
  // The least recent go until the new texture fits; one alone larger than
  // the budget is still kept, as the only entry.
  while (!order_.empty() && bytes_ + bytes > budget_) {
    bytes_ -= order_.back().bytes;
    // The index entry is erased while the list node still exists, because the key is read from
    // that node.
    index_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Entry{key, std::move(handle), bytes});
  bytes_ += bytes;
  index_[key] = order_.begin();
}

TileViewer::~TileViewer() { stop_tile_threads(*this); }

void stop_tile_threads(TileViewer& viewer) {
  // A default-constructed viewer has no queue and so no threads to stop.
  if (!viewer.queue) return;
  {
    // The flag is set under the mutex: otherwise a thread that had just found it false, but was
    // not yet asleep, could miss the notification and wait on.
    std::lock_guard lock(viewer.queue->mutex);
    viewer.queue->shutdown = true;
  }
  viewer.queue->wake.notify_all();
}

Result<std::unique_ptr<TileViewer>> create_tile_viewer(TileViewerInputs inputs) {
  auto viewer = std::make_unique<TileViewer>();
  viewer->queue = std::make_shared<TileQueue>();
  auto [tx, rx] = chan::unbounded<DecodedTile>();
  viewer->tiles = std::move(rx);
  viewer->scan = inputs.scan;
  viewer->roll_length = inputs.roll_length;
  viewer->tiles_gamma_encoded = inputs.gamma_encoded;
  viewer->fit_pending = !inputs.saved_view.has_value();
  if (inputs.saved_view) {
    viewer->pan = inputs.saved_view->pan;
    viewer->zoom = inputs.saved_view->zoom;
  }
  auto failed = std::make_shared<FailedTiles>();
  for (int i = 0; i < tile_threads; ++i) {
    TileThreadInputs in{viewer->queue, inputs.scan, tx, inputs.repaint, inputs.gamma_encoded, failed};
    auto thread = spawn_background(ThreadSpec{}, [in = std::move(in)] { run_tile_thread(in); });
    // Returning here destroys the viewer, and its destructor shuts the queue, so the threads
    // already started end too.
    if (!thread.ok()) return fail_fmt("could not start a thread: {}", thread.error());
  }
  return viewer;
}

size_t pump_tile_textures(TileViewer& viewer, TextureRegistry& textures) {
  const auto mapping = histogram_mapping(viewer.tiles_gamma_encoded);
  for (size_t taken = 0;; ++taken) {
    auto outcome = viewer.tiles.try_recv();
    auto* tile = std::get_if<DecodedTile>(&outcome);
    if (tile == nullptr) return taken;  // empty or closed
    // The size, the name and the histogram are all taken from the tile before its image is moved
    // into the upload.
    const size_t bytes = tile_texture_bytes(*tile);
    const std::string name = tile_texture_name(tile->key);
    TextureHandle handle;
    if (auto* samples = std::get_if<Rgb16Image>(&tile->image)) {
      viewer.tile_histograms[tile->key] = tile_histogram(*samples, tile->key.level);
      handle = textures.queue_upload(name, std::move(*samples));
    } else {
      auto& rgba = std::get<RgbaImage>(tile->image);
      viewer.tile_histograms[tile->key] = tile_histogram(rgba, tile->key.level, mapping);
      handle = textures.queue_upload(name, std::move(rgba));
    }
    viewer.histograms_changed = true;
    // Cleared on arrival, so that the tile can be asked for again once the cache has dropped its
    // texture.
    viewer.requested.erase(tile->key);
    viewer.texture_cache.put(tile->key, std::move(handle), bytes);
  }
}

TileHistogram roll_histogram_of(const std::map<TileKey, TileHistogram>& tiles) {
  TileHistogram sum{};
  if (tiles.empty()) return sum;
  uint64_t top = 0;
  for (const auto& [key, h] : tiles) top = std::max(top, key.level);
  for (const auto& [key, h] : tiles) {
    // Levels show the same roll at different scales, so adding them together would count the same
    // picture areas more than once.
    if (key.level != top) continue;
    for (size_t c = 0; c < 3; ++c)
      for (size_t v = 0; v < 256; ++v) sum[c][v] += h[c][v];
  }
  return sum;
}

}  // namespace ostrel::gui
