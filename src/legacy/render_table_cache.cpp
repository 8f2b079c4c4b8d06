/*
 * Fills, for a frame's parameters, each channel's value at the 16-bit inputs, and keeps recently
 * requested sets for reuse. Both makers narrow the Legacy tables pointer, choose a path from it,
 * allocate the set and fill it through fill_values, one for every input on the pool, the other for
 * listed inputs alone. The cache turns the same parameters into an exact key, finds or adds that
 * key's slot under a mutex, and makes the whole tables outside the mutex, once per slot. The key
 * must therefore cover whatever the chosen path's fill reads, or two different frames would share
 * a set.
 */
#include "legacy/render_table_cache.h"

#include <tbb/blocked_range.h>
#include <tbb/collaborative_call_once.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace ostrel::legacy {
namespace {

// The cube with each axis one node longer, the extra node a copy of the
// last: a cell at node i0 then reaches i0 + 1 on every axis, which for the
// last node is the same values legacy_cube_output reads there.
std::vector<float> padded_cube(const CubeView& view) {
  const size_t n = view.n;
  const size_t m = n + 1;
  // Four floats per node, x running fastest and z slowest, so the next node lies 4, 4 * m or 4 * m
  // * m floats further on.
  std::vector<float> out(4 * m * m * m);
  for (size_t z = 0; z < m; ++z)
    for (size_t y = 0; y < m; ++y)
      for (size_t x = 0; x < m; ++x) {
        // Clamping makes the extra node: with n = 33, x = 33 reads node 32 again, and likewise on
        // y and z.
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
      // With a 256-entry curve, k = 254 gives entries 254 and 255, and k = 255 gives entry 255
      // twice. A shorter curve repeats its last entry for the rest.
      out[2 * (c * curve_entries + k)] = curve[std::min(k, curve.size() - 1)];
      out[2 * (c * curve_entries + k) + 1] = curve[std::min(k + 1, curve.size() - 1)];
    }
  }
  return out;
}

// Must hold before padded_cube and curve_pairs run: both subtract 1 from an unsigned size, which
// would wrap for a cube of no nodes or an empty curve.
bool cube_usable(const CubeView& view) {
  return view.n >= 1 && view.nodes != nullptr && view.lut8 != nullptr &&
         std::none_of(view.lut8, view.lut8 + 3, [](const std::vector<float>& c) { return c.empty(); });
}

// Entries of one channel filled per task: 48 tasks for a set of tables.
constexpr size_t block = 4096;
// 65,536 / 4096 = 16 with no remainder, so the blocks cover a channel exactly.
constexpr size_t blocks_per_channel = values_per_channel / block;

// Every 16-bit value, ascending.
const std::array<uint16_t, values_per_channel>& every_value() {
  // Built on the first call and kept in static storage, so spans over it stay valid after the
  // caller returns.
  static const std::array<uint16_t, values_per_channel> values = [] {
    std::array<uint16_t, values_per_channel> v{};
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint16_t>(k);
    return v;
  }();
  return values;
}

// Channel c's entries for `inputs` into out[k].
void fill_values(RenderPath path, const PreviewParams& params, const LegacyTables* tables, int c,
                 std::span<const uint16_t> inputs, float* out) {
  // Results are packed: out[k] belongs to inputs[k], not to index inputs[k], so the caller places
  // them. The legacy case dereferences tables, which render_path guarantees by choosing it only
  // for a non-null pointer.
  switch (path) {
    case RenderPath::legacy:
      for (size_t k = 0; k < inputs.size(); ++k)
        out[k] = legacy_channel_step(*tables, params.legacy, c, static_cast<float>(inputs[k]) / 65535.0f);
      break;
    case RenderPath::levels_by_channel: levels_channel_values(params, c, inputs, out); break;
    case RenderPath::coupled_negative: negative_n0_values(params, c, inputs, out); break;
  }
}

// The tables without their channel entries: the cube and curves of the
// Legacy look.
std::shared_ptr<RenderTables> tables_without_entries(RenderPath path, const LegacyTables* tables) {
  auto made = std::make_shared<RenderTables>();
  // The size is set but the entries hold nothing meaningful until a maker writes them.
  made->per_channel.resize(3 * values_per_channel);
  if (path == RenderPath::legacy) {
    const CubeView cube = cube_view(*tables);
    if (cube_usable(cube)) {
      made->padded_cube = padded_cube(cube);
      made->curve_pairs = curve_pairs(cube);
    }
  }
  return made;
}

// Bits rather than values are compared: 0.0 and -0.0 give different keys, at worst a second set,
// while a NaN still matches itself.
void put(std::vector<uint32_t>& words, float v) { words.push_back(std::bit_cast<uint32_t>(v)); }
void put(std::vector<uint32_t>& words, const Rgb& v) {
  for (const float x : v) put(words, x);
}

// Adding a field to the parameters means deciding whether the tables read
// it, and putting it into render_table_key if they do.
static_assert(sizeof(LegacyRenderParams) == 104 && sizeof(PreviewParams) == 192,
              "a parameter field was added or removed: update render_table_key");

}  // namespace

// Applying this twice gives the same pointer, so the makers and the key can each narrow it and
// then call render_path, which narrows again.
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
  std::shared_ptr<RenderTables> made = tables_without_entries(path, tables);
  float* out = made->per_channel.data();
  const std::span<const uint16_t> all(every_value());
  // Each block writes its own range of out, so the tasks need no lock between them.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, 3 * blocks_per_channel, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b != r.end(); ++b) {
      // Block 18, for example, is channel 1 (18 / 16) from value 2 * 4096 = 8192, written from out
      // + 65,536 + 8192.
      const auto c = static_cast<int>(b / blocks_per_channel);
      const size_t first = (b % blocks_per_channel) * block;
      fill_values(path, params, tables, c, all.subspan(first, block),
                  out + static_cast<size_t>(c) * values_per_channel + first);
    }
  });
  return made;
}

// One bit per value, so duplicates cost nothing: 130 sets bit 2 of word 2. The update is a plain
// read and write; threads need a set each, joined afterwards with the other add.
void ChannelValues::add(const uint16_t* rgb, size_t count) {
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < 3; ++c) bits_[c][rgb[3 * i + c] >> 6] |= uint64_t{1} << (rgb[3 * i + c] & 63);
}

void ChannelValues::add(const ChannelValues& other) {
  for (size_t c = 0; c < 3; ++c)
    for (size_t w = 0; w < words; ++w) bits_[c][w] |= other.bits_[c][w];
}

std::vector<uint16_t> ChannelValues::list(int c) const {
  std::vector<uint16_t> out;
  const auto& bits = bits_[static_cast<size_t>(c)];
  // countr_zero finds the lowest set bit and rest &= rest - 1 clears it, which gives ascending
  // order: bits 2 and 5 of word 2 come out as 130 and 133.
  for (size_t w = 0; w < words; ++w)
    for (uint64_t rest = bits[w]; rest != 0; rest &= rest - 1)
      out.push_back(static_cast<uint16_t>(w * 64 + static_cast<size_t>(std::countr_zero(rest))));
  return out;
}

std::shared_ptr<const RenderTables> make_render_tables_for(const PreviewParams& params, const LegacyTables* tables,
                                                           const ChannelValues& used) {
  tables = tables_for_frame(params, tables);
  const RenderPath path = render_path(params, tables);
  std::shared_ptr<RenderTables> made = tables_without_entries(path, tables);
  float* out = made->per_channel.data();
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint16_t> inputs = used.list(c);
    // fill_values writes packed results, so they go here first and are then scattered to the entry
    // of each input.
    std::vector<float> values(inputs.size());
    fill_values(path, params, tables, c, inputs, values.data());
    float* channel = out + static_cast<size_t>(c) * values_per_channel;
    for (size_t k = 0; k < inputs.size(); ++k) channel[inputs[k]] = values[k];
  }
  return made;
}

// A field too many only costs a needless making; one too few returns another frame's tables. The
// path comes first, so keys of different paths never match.
RenderTableKey render_table_key(const PreviewParams& p, const LegacyTables* tables) {
  tables = tables_for_frame(p, tables);
  const RenderPath path = render_path(p, tables);
  RenderTableKey key;
  std::vector<uint32_t>& w = key.words;
  // Null after narrowing for frames without Legacy decisions, so they share keys whatever tables
  // were passed.
  const auto address = reinterpret_cast<uintptr_t>(tables);
  // Widened to 64 bits before the shift, as shifting a 32-bit address by 32 would be undefined.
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

// Held by shared_ptr, so a slot dropped from the list lives on while a caller is still making or
// reading its tables.
struct RenderTableCache::Slot {
  RenderTableKey key;
  tbb::collaborative_once_flag once;
  std::shared_ptr<const RenderTables> tables;
};

// At least 1: with 0, slot() would drop the entry it had just added and then read the front of an
// empty list.
RenderTableCache::RenderTableCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

// The mutex covers only the list, not the making, so a slow making does not hold up other keys. A
// known slot may still have no tables.
std::pair<std::shared_ptr<RenderTableCache::Slot>, bool> RenderTableCache::slot(RenderTableKey key) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(recent_.begin(), recent_.end(), [&](const auto& s) { return s->key == key; });
  const bool known = found != recent_.end();
  if (known) {
    // Relinks the node at the front without copying it, which keeps the list in order of use.
    recent_.splice(recent_.begin(), recent_, found);
  } else {
    recent_.push_front(std::make_shared<Slot>());
    recent_.front()->key = std::move(key);
    // A call adds one slot at most, so dropping one is enough; the last is the least recently
    // asked for.
    if (recent_.size() > capacity_) recent_.pop_back();  // a renderer making it still holds it
  }
  return {recent_.front(), known};
}

std::shared_ptr<const RenderTables> RenderTableCache::made_in(Slot& slot, const PreviewParams& params,
                                                             const LegacyTables* tables) {
  // Made once; a throw (out of memory) leaves it to the next caller.
  tbb::collaborative_call_once(slot.once, [&] {
    slot.tables = make_render_tables(params, tables);
    // Reached only after a successful making, so a throw is not counted.
    made_.fetch_add(1);
  });
  // The call above returns once the tables are set, so this read needs no lock.
  return slot.tables;
}

std::shared_ptr<const RenderTables> RenderTableCache::get(const PreviewParams& params, const LegacyTables* tables) {
  const std::shared_ptr<Slot> s = slot(render_table_key(params, tables)).first;
  return made_in(*s, params, tables);
}

std::shared_ptr<const RenderTables> RenderTableCache::get_if_asked_before(const PreviewParams& params,
                                                                         const LegacyTables* tables) {
  // The first request already takes a slot and may push out another key. A request through get
  // counts as well, and a key that has been dropped starts again as unknown.
  const auto [s, known] = slot(render_table_key(params, tables));
  return known ? made_in(*s, params, tables) : nullptr;
}

// Counts makings, not sets held: a key dropped and made again counts twice, and sets from
// make_render_tables_for are not included.
size_t RenderTableCache::made() const { return made_.load(); }

// Created on first use and not deleted, so no destructor takes the cache away from threads still
// running at exit.
RenderTableCache& shared_render_table_cache() {
  // Six sets: 4.5 MiB of levels tables, or 8 MiB of Legacy ones.
  static RenderTableCache* const cache = new RenderTableCache(6);
  return *cache;
}

}  // namespace ostrel::legacy
