#include "legacy/render_table_cache.h"

#include <tbb/blocked_range.h>
#include <tbb/collaborative_call_once.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace ostrel::legacy {
namespace {

// The cube with each axis one node longer, the extra node a copy of the
// last: a cell at node i0 then reaches i0 + 1 on every axis, which for the
// last node is the same values legacy_cube_output reads there.
std::vector<float> padded_cube(const CubeView& view) {
  const size_t n = view.n;
  const size_t m = n + 1;
  std::vector<float> out(4 * m * m * m);
  for (size_t z = 0; z < m; ++z)
    for (size_t y = 0; y < m; ++y)
      for (size_t x = 0; x < m; ++x) {
        const size_t from = (std::min(z, n - 1) * n + std::min(y, n - 1)) * n + std::min(x, n - 1);
        std::memcpy(&out[4 * ((z * m + y) * m + x)], view.nodes + 4 * from, 4 * sizeof(float));
      }
  return out;
}

// Entries k and k + 1 of each output curve side by side, each index capped
// at the curve's last entry as legacy_cube_output caps it.
std::vector<float> curve_pairs(const CubeView& view) {
  std::vector<float> out(2 * 3 * curve_entries);
  for (size_t c = 0; c < 3; ++c) {
    const std::vector<float>& curve = view.lut8[c];
    for (size_t k = 0; k < curve_entries; ++k) {
      out[2 * (c * curve_entries + k)] = curve[std::min(k, curve.size() - 1)];
      out[2 * (c * curve_entries + k) + 1] = curve[std::min(k + 1, curve.size() - 1)];
    }
  }
  return out;
}

bool cube_usable(const CubeView& view) {
  return view.n >= 1 && view.nodes != nullptr && view.lut8 != nullptr &&
         std::none_of(view.lut8, view.lut8 + 3, [](const std::vector<float>& c) { return c.empty(); });
}

// Entries of one channel filled per task: 48 tasks for a set of tables.
constexpr size_t block = 4096;
constexpr size_t blocks_per_channel = values_per_channel / block;

void fill_block(RenderPath path, const PreviewParams& params, const LegacyTables* tables, int c, uint32_t first,
                float* out) {
  switch (path) {
    case RenderPath::legacy:
      for (size_t k = 0; k < block; ++k)
        out[k] = legacy_channel_step(*tables, params.legacy, c, static_cast<float>(first + k) / 65535.0f);
      break;
    case RenderPath::levels_by_channel: levels_channel_values(params, c, first, block, out); break;
    case RenderPath::coupled_negative: negative_n0_values(params, c, first, block, out); break;
  }
}

void put(std::vector<uint32_t>& words, float v) { words.push_back(std::bit_cast<uint32_t>(v)); }
void put(std::vector<uint32_t>& words, const Rgb& v) {
  for (const float x : v) put(words, x);
}

// Adding a field to the parameters means deciding whether the tables read
// it, and putting it into render_table_key if they do.
static_assert(sizeof(LegacyRenderParams) == 104 && sizeof(PreviewParams) == 192,
              "a parameter field was added or removed: update render_table_key");

}  // namespace

const LegacyTables* tables_for_frame(const PreviewParams& params, const LegacyTables* tables) {
  return params.legacy.hd_on == hd_no_legacy ? nullptr : tables;
}

RenderPath render_path(const PreviewParams& params, const LegacyTables* tables) {
  if (tables_for_frame(params, tables) != nullptr) return RenderPath::legacy;
  return levels_per_channel(params) ? RenderPath::levels_by_channel : RenderPath::coupled_negative;
}

std::shared_ptr<const RenderTables> make_render_tables(const PreviewParams& params, const LegacyTables* tables) {
  tables = tables_for_frame(params, tables);
  const RenderPath path = render_path(params, tables);
  auto made = std::make_shared<RenderTables>();
  made->per_channel.resize(3 * values_per_channel);
  float* out = made->per_channel.data();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, 3 * blocks_per_channel, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b != r.end(); ++b) {
      const auto c = static_cast<int>(b / blocks_per_channel);
      const auto first = static_cast<uint32_t>((b % blocks_per_channel) * block);
      fill_block(path, params, tables, c, first, out + static_cast<size_t>(c) * values_per_channel + first);
    }
  });
  if (path == RenderPath::legacy) {
    const CubeView cube = cube_view(*tables);
    if (cube_usable(cube)) {
      made->padded_cube = padded_cube(cube);
      made->curve_pairs = curve_pairs(cube);
    }
  }
  return made;
}

RenderTableKey render_table_key(const PreviewParams& p, const LegacyTables* tables) {
  tables = tables_for_frame(p, tables);
  const RenderPath path = render_path(p, tables);
  RenderTableKey key;
  std::vector<uint32_t>& w = key.words;
  const auto address = reinterpret_cast<uintptr_t>(tables);
  w.insert(w.end(), {static_cast<uint32_t>(path), static_cast<uint32_t>(address),
                     static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32)});
  if (path == RenderPath::legacy) {
    // legacy_channel_step reads the Legacy half alone.
    const LegacyRenderParams& l = p.legacy;
    for (const Rgb& v : {l.ref, l.off, l.gains, l.slope, l.goff, l.v, l.keys}) put(w, v);
    for (const float v : {l.a0, l.gk, l.aim}) put(w, v);
    w.insert(w.end(), {static_cast<uint32_t>(l.hd_shift), l.grad, l.hd_on});
  } else {
    // The levels half, whole.
    for (const float v : {p.master_black, p.master_white, p.master_gamma, p.coupling, p.correction_offset, p.contrast})
      put(w, v);
    for (const Rgb& v : {p.black, p.white, p.gamma, p.crossover, p.correction}) put(w, v);
    w.insert(w.end(), {p.process, static_cast<uint32_t>(p.invert)});
  }
  return key;
}

struct RenderTableCache::Slot {
  RenderTableKey key;
  tbb::collaborative_once_flag once;
  std::shared_ptr<const RenderTables> tables;
};

RenderTableCache::RenderTableCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

std::shared_ptr<const RenderTables> RenderTableCache::get(const PreviewParams& params, const LegacyTables* tables) {
  RenderTableKey key = render_table_key(params, tables);
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(recent_.begin(), recent_.end(), [&](const auto& s) { return s->key == key; });
    if (found != recent_.end()) {
      recent_.splice(recent_.begin(), recent_, found);
    } else {
      recent_.push_front(std::make_shared<Slot>());
      recent_.front()->key = std::move(key);
      if (recent_.size() > capacity_) recent_.pop_back();  // a renderer making it still holds it
    }
    slot = recent_.front();
  }
  // Made once; a throw (out of memory) leaves it to the next caller.
  tbb::collaborative_call_once(slot->once, [&] {
    slot->tables = make_render_tables(params, tables);
    made_.fetch_add(1);
  });
  return slot->tables;
}

size_t RenderTableCache::made() const { return made_.load(); }

RenderTableCache& shared_render_table_cache() {
  // Six sets: 4.5 MiB of levels tables, or 8 MiB of Legacy ones.
  static RenderTableCache* const cache = new RenderTableCache(6);
  return *cache;
}

}  // namespace ostrel::legacy
