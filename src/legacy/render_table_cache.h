// The tables the cached renderer (pixel_render_fast.h) reads: each
// channel's value for all 65,536 inputs, and for the Legacy look the colour
// cube and output curves laid out for its row loop. They depend on a
// frame's parameters only through a few fields, and the frames of a roll
// mostly share those; so tables are made on the pool, and a small cache
// keeps the most recently used sets for renderers that ask for the same
// parameters again.
#pragma once

#include "base/pixel_buffer_allocator.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/render_params.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::legacy {

inline constexpr size_t values_per_channel = 65536;
inline constexpr size_t curve_entries = 256;  // the output curves are read at 0..255

// How a frame's pixels are rendered: the Legacy look, levels channel by
// channel, or a negative whose channels are coupled (only its first log
// densities are per channel).
enum class RenderPath : uint8_t { legacy, levels_by_channel, coupled_negative };

// The Legacy tables a frame renders with: none for a frame without Legacy
// decisions, whatever was given.
const LegacyTables* tables_for_frame(const PreviewParams& params, const LegacyTables* tables);
RenderPath render_path(const PreviewParams& params, const LegacyTables* tables);

struct RenderTables {
  // Channel c's value for input v at c * 65,536 + v: Legacy steps 1 to 8,
  // levels_channel, or negative_n0, by the path. Made without clearing:
  // every entry is written, or in tables for some values only, those.
  std::vector<float, PixelBufferAllocator<float>> per_channel;
  // The Legacy look's cube with one more node on each axis repeating the
  // last one (the last node is its own next), so a cell's eight corners sit
  // at fixed strides; and the output curves as pairs (entry k, entry k + 1
  // capped), channel c at 2 * (c * 256 + k). Empty on the levels paths and
  // for a cube that cannot be read so.
  std::vector<float> padded_cube;
  std::vector<float> curve_pairs;
};

// The tables for `params` with `tables` (null: no Legacy tables), made on
// the process's pool.
std::shared_ptr<const RenderTables> make_render_tables(const PreviewParams& params, const LegacyTables* tables);

// The 16-bit values that a set of pixels holds in each channel.
class ChannelValues {
 public:
  // `count` pixels of interleaved R, G, B.
  void add(const uint16_t* rgb, size_t count);
  void add(const ChannelValues& other);
  // Channel c's values, ascending.
  std::vector<uint16_t> list(int c) const;

 private:
  static constexpr size_t words = values_per_channel / 64;
  std::array<std::array<uint64_t, words>, 3> bits_{};
};

// The same tables with only the entries of `used` filled (the others are
// left unset, and their pages untouched): for a frame of fewer pixels than
// a channel has values, whose pixels alone are rendered with them.
std::shared_ptr<const RenderTables> make_render_tables_for(const PreviewParams& params, const LegacyTables* tables,
                                                           const ChannelValues& used);

// What a frame's tables depend on, as exact bits: the path, the Legacy
// tables' address, and the fields of the parameters that path reads. Two
// parameter sets with the same key give the same tables.
struct RenderTableKey {
  std::vector<uint32_t> words;
  friend bool operator==(const RenderTableKey&, const RenderTableKey&) = default;
};
RenderTableKey render_table_key(const PreviewParams& params, const LegacyTables* tables);

// The tables of the `capacity` most recently asked-for keys. Renderers that
// ask for a key at once share one making of its tables (those that wait
// help to make them). Any thread. The Legacy tables passed must outlive
// the cache: they are known by their address.
class RenderTableCache {
 public:
  explicit RenderTableCache(size_t capacity);
  std::shared_ptr<const RenderTables> get(const PreviewParams& params, const LegacyTables* tables);
  // The same for a set of parameters asked for before; null the first time,
  // which is kept in mind: a set that a single small frame uses is not
  // worth its whole tables, one that frames share is.
  std::shared_ptr<const RenderTables> get_if_asked_before(const PreviewParams& params, const LegacyTables* tables);
  // How many sets of tables it has made.
  size_t made() const;

 private:
  struct Slot;
  // The slot of the key, made the most recent; whether it was there.
  std::pair<std::shared_ptr<Slot>, bool> slot(RenderTableKey key);
  std::shared_ptr<const RenderTables> made_in(Slot& slot, const PreviewParams& params, const LegacyTables* tables);
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Slot>> recent_;  // most recent first
  std::atomic<size_t> made_{0};
};

// The process's cache, for the shared Legacy tables (which live as long as
// the process) or none.
RenderTableCache& shared_render_table_cache();

}  // namespace ostrel::legacy
