// The current roll's tiles as display textures. A view asks for the tiles
// it needs; four tile threads read them from the scan file with positioned
// reads, newest request first; once per frame the interface thread takes
// the finished tiles, queues them as textures, keeps the most recently used
// within a byte budget and records a colour histogram of each. Nothing here
// makes the interface thread wait for the disk.
//
// Tiles of linear values (negatives) stay 16-bit on their way to the
// graphics card: the preview takes their logarithm, and the high byte alone
// would band the dense tones of a negative, the light tones of its print.
// Display-encoded tiles (slides) are 8-bit RGBA, which their encoding
// already spends where the eye needs it.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/textures.h"
#include "gui/platform/window.h"
#include "gui/roll/saved_view.h"
#include "gui/roll/scan_tiles.h"
#include "gui/services/repaint.h"
#include "pipeline/scan_file/scan_file.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ostrel::gui {

// The texture name of a tile: "{level}/{column}/{row}".
std::string tile_texture_name(const TileKey& key);

// Shared by the interface thread and the tile threads.
struct TileQueue {
  std::mutex mutex;  // guards the three fields below
  std::condition_variable wake;
  std::vector<TileKey> requests;  // a stack: the newest at the back
  std::set<TileKey> pending;      // the keys in requests
  bool shutdown = false;
};

// Queues a tile once: a key already pending is not queued again. Wakes one
// tile thread.
void request_tile_load(TileQueue& queue, const TileKey& key);
// What a tile thread does first: waits for a request and takes the newest;
// none once the queue is shut down.
std::optional<TileKey> next_tile_request(TileQueue& queue);

using ChannelHistogram = std::array<uint32_t, 256>;
using TileHistogram = std::array<ChannelHistogram, 3>;  // R, G, B

struct DecodedTile {
  TileKey key;
  // 512 x 512: display-encoded RGBA (alpha 255), or the linear samples.
  std::variant<RgbaImage, Rgb16Image> image;
};

// The table that turns display values back into linear bytes for the
// histograms (identity when the tiles are not gamma-encoded).
std::array<uint8_t, 256> histogram_mapping(bool gamma_encoded);
// The tile rows a histogram counts at a level: [first, end).
std::pair<uint32_t, uint32_t> histogram_rows(uint64_t level);
TileHistogram tile_histogram(const RgbaImage& image, uint64_t level, const std::array<uint8_t, 256>& mapping);
// A tile of linear samples counts each by its high byte: the same
// histogram as the tile's 8-bit image with the identity mapping.
TileHistogram tile_histogram(const Rgb16Image& image, uint64_t level);

// What a tile's texture takes on the graphics card: 4 bytes a pixel for
// RGBA, 8 for 16-bit samples (drivers keep three 16-bit channels as four).
size_t tile_texture_bytes(const DecodedTile& tile);
inline constexpr size_t rgba_tile_bytes = size_t{pipeline::TILE_SIZE} * pipeline::TILE_SIZE * 4;  // 1 MiB

// Least recently used tile textures within a budget of texture bytes (256
// RGBA tiles, or half as many of 16-bit samples); looking a key up makes it
// the most recent. Inserting drops the least recent entries until the new
// one fits; dropping a handle releases its texture.
class TileTextureCache {
 public:
  explicit TileTextureCache(size_t byte_budget = 256 * rgba_tile_bytes) : budget_(byte_budget) {}
  const TextureHandle* find(const TileKey& key);
  [[nodiscard]] bool contains(const TileKey& key) const { return index_.count(key) != 0; }
  void put(const TileKey& key, TextureHandle handle, size_t bytes = rgba_tile_bytes);
  [[nodiscard]] size_t size() const { return order_.size(); }
  [[nodiscard]] size_t bytes() const { return bytes_; }
  [[nodiscard]] size_t byte_budget() const { return budget_; }

 private:
  struct Entry {
    TileKey key;
    TextureHandle handle;
    size_t bytes = 0;
  };
  size_t budget_;
  size_t bytes_ = 0;        // the sum over the entries
  std::list<Entry> order_;  // most recent first
  std::unordered_map<TileKey, std::list<Entry>::iterator, TileKeyHash> index_;
};

struct ScreenRect {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
};

// How the strip's view follows a roll being scanned.
enum class StripFollow : uint8_t {
  none,         // the photographer's own pan and zoom
  growing_end,  // the newest columns at the right, the roll's height filling the view
  whole_roll,   // the whole roll fitted, again as it grows
};

struct TileViewer {
  TileViewer() = default;
  TileViewer(const TileViewer&) = delete;
  TileViewer& operator=(const TileViewer&) = delete;
  // Shuts the queue and wakes every tile thread; a read under way finishes
  // and its send then fails.
  ~TileViewer();

  std::optional<size_t> hovered_boundary;
  chan::Receiver<DecodedTile> tiles;
  pipeline::ScanFile scan;
  std::shared_ptr<std::atomic<uint32_t>> roll_length;  // level-0 columns
  TileTextureCache texture_cache;
  std::shared_ptr<TileQueue> queue;
  GlPreviewSlot gl_preview_slot = new_gl_preview_slot();
  std::map<TileKey, TileHistogram> tile_histograms;
  // Tiles asked for and not yet arrived: each is asked for once.
  std::set<TileKey> requested;
  // The scan's top-left corner from the view's top-left corner, in points.
  std::array<float, 2> pan{};
  TileHistogram roll_histogram{};
  ScreenRect draw_rect;
  ScreenRect visible_rect;
  std::optional<float> marker;
  float zoom = 1.0f;             // screen points per level-0 pixel
  float frame_length = 5760.0f;  // level-0 pixels
  bool tiles_gamma_encoded = false;
  bool fit_pending = true;
  // While the roll is scanned; a pan or a zoom ends it, the fit button
  // follows the whole roll. Once the scan has ended the roll is fitted.
  StripFollow follow = StripFollow::growing_end;
  bool followed_scan = false;  // the last frame drew a roll being scanned
  std::atomic<bool> histograms_changed{false};
};

struct TileViewerInputs {
  pipeline::ScanFile scan;
  std::shared_ptr<std::atomic<uint32_t>> roll_length;
  bool gamma_encoded = false;  // slide films: tiles are display-encoded
  std::optional<SavedView> saved_view;
  RepaintHandle repaint;
};

// Makes the viewer and starts its four tile threads; fails when a thread
// cannot start ("could not start a thread: ...").
Result<std::unique_ptr<TileViewer>> create_tile_viewer(TileViewerInputs inputs);

// Shuts the queue and wakes every tile thread, which then end (a read under
// way finishes first); the viewer itself stays. Also done by its destructor.
void stop_tile_threads(TileViewer& viewer);

// Takes every finished tile without waiting: histogram, texture, cache.
// Returns how many it took.
size_t pump_tile_textures(TileViewer& viewer, TextureRegistry& textures);

// The roll's histogram: the sum of the tile histograms of the largest level
// present (all zero without tiles).
TileHistogram roll_histogram_of(const std::map<TileKey, TileHistogram>& tiles);

}  // namespace ostrel::gui
