#include "scanners/usb/emu/film_render.h"

#include "scanners/usb/emu/film_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace ostrel::usb::emu {
namespace {

using namespace film;

constexpr int64_t tile_columns = 512;
constexpr size_t tile_count = 4;  // the gate spans two tiles; two more ride along

// The loops that draw a column and expose a sensor row are built twice: for
// the baseline processor and for one with AVX2, whose eight lanes and 32-bit
// vector multiplies (the grain's hash) roughly double their speed; the
// loader picks one once. The same operations in the same order, so the same
// picture on either (the reference test runs the one this machine picks).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define OSTREL_EMU_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_EMU_WIDE
#endif

// The hashed values of one lattice's two columns of points around roll
// column c, kept while the columns rendered stay between them (a period of
// 16 to 1,024 roll columns).
struct LatticeColumns {
  uint32_t lattice = 0, period_log2 = 0;
  int64_t ix = 0;
  bool valid = false;
  std::array<float, sensor_columns / 16 + 2> left{}, right{};
};

class Lattices {
 public:
  const LatticeColumns& at(uint32_t lattice, uint32_t period_log2, int64_t ix) {
    LatticeColumns* slot = nullptr;
    for (LatticeColumns& l : kept_) {
      if (l.valid && l.lattice == lattice && l.period_log2 == period_log2) slot = &l;
    }
    if (slot == nullptr) {
      slot = &kept_[next_];
      next_ = (next_ + 1) % kept_.size();
      slot->valid = false;
    }
    if (!slot->valid || slot->ix != ix) {
      const uint32_t period = 1u << period_log2;
      const uint32_t cells = sensor_columns / period + 2;
      for (uint32_t iy = 0; iy < cells; ++iy) {
        slot->left[iy] = unit(hash4(lattice, static_cast<uint32_t>(ix), iy, period));
        slot->right[iy] = unit(hash4(lattice, static_cast<uint32_t>(ix + 1), iy, period));
      }
      slot->lattice = lattice;
      slot->period_log2 = period_log2;
      slot->ix = ix;
      slot->valid = true;
    }
    return *slot;
  }

 private:
  std::array<LatticeColumns, 16> kept_{};  // every lattice a column uses, with room
  size_t next_ = 0;
};

// Value noise of one lattice at column c: bilinear between hashed lattice
// values spaced `period` apart. Along the column, each cell's value at its
// first row and its rise to the next cell's (worked out here, before the
// lattice cache may reuse the slot for another lattice).
struct Octave {
  uint32_t period_log2 = 0;
  float weight = 0.0f, step = 0.0f;
  std::array<float, sensor_columns / 16 + 2> start{}, rise{};
};

OSTREL_EMU_WIDE void octave_at(Lattices& lattices, int64_t c, uint32_t period_log2, float weight, uint32_t lattice,
                               Octave& o) {
  const uint32_t period = 1u << period_log2;
  const int64_t ix = c >> period_log2;
  const float fx = static_cast<float>(c - (ix << period_log2)) / static_cast<float>(period);
  const uint32_t cells = sensor_columns / period + 2;
  const LatticeColumns& points = lattices.at(lattice, period_log2, ix);
  for (uint32_t iy = 0; iy < cells; ++iy) {
    const float a = points.left[iy], b = points.right[iy];
    o.start[iy] = a + (b - a) * fx;
  }
  for (uint32_t iy = 0; iy + 1 < cells; ++iy) o.rise[iy] = o.start[iy + 1] - o.start[iy];
  o.period_log2 = period_log2;
  o.weight = weight;
  o.step = 1.0f / static_cast<float>(period);
}

// The scene map's two columns of corners around frame column u, blended
// to column u, as an octave of weight 1.
OSTREL_EMU_WIDE void map_octave(const SceneMap& map, size_t plane, int64_t u, Octave& o) {
  const int64_t ix = u >> scene_cell_log2;
  const float fx = static_cast<float>(u - (ix << scene_cell_log2)) / static_cast<float>(scene_cell);
  const float* left = map.plane[plane].data() + static_cast<size_t>(ix) * scene_map_rows;
  const float* right = left + scene_map_rows;
  for (uint32_t iy = 0; iy < scene_map_rows; ++iy) o.start[iy] = left[iy] + (right[iy] - left[iy]) * fx;
  for (uint32_t iy = 0; iy + 1 < scene_map_rows; ++iy) o.rise[iy] = o.start[iy + 1] - o.start[iy];
  o.period_log2 = scene_cell_log2;
  o.weight = 1.0f;
  o.step = 1.0f / static_cast<float>(scene_cell);
}

// log10 of the exposure of one plane of a frame's scene along roll column c
// (frame column u): the scene map blended between its corners, then the
// detail shared by the planes, each weight · (start + rise · (k / period))
// with k the row's place in its cell. One pass over the rows where the
// reference adds one term at a time: the same operations in the same order
// per row, so the same values. The rows go sixteen at a time, the smallest
// period, so that within a step every term stays in one cell and the
// sixteen rows are one straight run the compiler vectorises.
OSTREL_EMU_WIDE void scene_exposure(Lattices& lattices, const SceneMap& map, size_t plane, int64_t c, int64_t u,
                                    uint32_t seed, float* out) {
  std::array<Octave, 3> o;
  map_octave(map, plane, u, o[0]);
  octave_at(lattices, c, 6, detail_weight_64, seed * 7 + 3, o[1]);
  octave_at(lattices, c, 4, detail_weight_16, seed * 7 + 6, o[2]);
  constexpr uint32_t rows = 16;
  for (uint32_t r0 = 0; r0 < sensor_columns; r0 += rows) {
    float start[3], rise[3], first[3], weight[3], step[3];
    for (size_t i = 0; i < 3; ++i) {
      const uint32_t iy = r0 >> o[i].period_log2;
      start[i] = o[i].start[iy];
      rise[i] = o[i].rise[iy];
      first[i] = static_cast<float>(r0 - (iy << o[i].period_log2));
      weight[i] = o[i].weight;
      step[i] = o[i].step;
    }
    for (uint32_t j = 0; j < rows; ++j) {
      const auto fj = static_cast<float>(j);
      float v = 0.0f;
      v += weight[0] * (start[0] + rise[0] * ((first[0] + fj) * step[0]));
      v += weight[1] * (start[1] + rise[1] * ((first[1] + fj) * step[1]));
      v += weight[2] * (start[2] + rise[2] * ((first[2] + fj) * step[2]));
      out[r0 + j] = v;
    }
  }
}

// The grain's hash of (seed, column, row) is hash4(seed, c, r, salt); its two
// inner rounds depend on the row alone, so they are worked out once.
constexpr uint32_t grain_salt = 0x97a1;
const std::array<uint32_t, sensor_columns>& grain_row_hashes() {
  static const std::array<uint32_t, sensor_columns> rows = [] {
    std::array<uint32_t, sensor_columns> h{};
    const uint32_t inner = mix(grain_salt + 0x9e3779b9u);
    for (uint32_t r = 0; r < sensor_columns; ++r) h[r] = mix(r ^ inner);
    return h;
  }();
  return rows;
}

// round(clamp(t, 0, 1) · 65535), clamped after the scaling and converted
// through a 32-bit integer: the same values, in a form the compiler turns
// into vector code.
uint16_t to_u16(float t) {
  float v = t * 65535.0f + 0.5f;
  v = std::max(v, 0.0f);
  v = std::min(v, 65535.0f);
  return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// The exposure's place on the characteristic curve, round((x − low) ·
// steps) within the curve; clamped after the scaling, which gives the same
// values in a form the compiler vectorises.
OSTREL_EMU_WIDE void exposure_to_index(const std::array<float, sensor_columns>& exposure,
                                       std::array<int32_t, sensor_columns>& index) {
  for (uint32_t r = 0; r < sensor_columns; ++r) {
    float v = (exposure[r] - log_exposure_low) * curve_steps_per_decade + 0.5f;
    v = std::max(v, 0.5f);
    v = std::min(v, curve_size - 0.5f);
    index[r] = static_cast<int32_t>(v);
  }
}

// out[k] = in[3839 − k], sixteen samples at a time (a plain reversed loop
// stays scalar): one 32-byte load, its samples reversed by one shuffle.
OSTREL_EMU_WIDE void store_reversed(const uint16_t* in, uint16_t* out) {
  using Samples = uint16_t __attribute__((vector_size(32)));
  static_assert(sensor_columns % 16 == 0);
  for (uint32_t k = 0; k < sensor_columns; k += 16) {
    Samples v;
    std::memcpy(&v, in + (sensor_columns - 16 - k), sizeof v);
    v = __builtin_shufflevector(v, v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    std::memcpy(out + k, &v, sizeof v);
  }
}

// Channel ch (0 R, 1 G, 2 B, 3 IR) of roll column c into out, from its last
// row to its first. Only what that channel needs is worked out: a stream of
// one LED reads one channel.
OSTREL_EMU_WIDE void render_column(const Layout& l, Lattices& lattices, int64_t c, int ch, uint16_t* out) {
  const FilmSpec& f = l.film;
  if (c < 0 || c >= l.length) {
    std::fill(out, out + sensor_columns, clear);
    return;
  }
  std::array<float, sensor_columns> t;
  // Which part of the roll: a frame (its index), or base.
  std::optional<uint32_t> frame;
  for (uint32_t i = 0; i < f.frames; ++i) {
    const int64_t f0 = frame_start_column(f, i);
    if (c >= f0 && c < f0 + film_frame_columns) frame = i;
  }
  const bool leader_or_trailer = c < f.leader || c >= frame_start_column(f, f.frames) - f.gap;
  if (ch < 3) {
    const auto c3 = static_cast<size_t>(ch);
    t.fill(leader_or_trailer && l.clear_leader[c3] > 0.0f ? l.clear_leader[c3] : l.base[c3]);
  } else {
    t.fill(l.base_ir);
  }

  // Infrared passes the dyes (a constant over the image) or follows red (silver).
  const bool scene_shown = ch < 3 || l.frame_ir < 0.0f;
  if (frame && !scene_shown) {
    std::fill(t.begin() + image_first_row, t.begin() + image_last_row + 1, l.frame_ir);
  } else if (frame) {
    const auto shown = static_cast<size_t>(ch < 3 ? ch : 0);
    // Grey film records the luminance; colour film each layer its own colour.
    const size_t plane = f.process == FilmProcess::bw ? 3 : shown;
    std::array<float, sensor_columns> exposure;
    scene_exposure(lattices, *l.scene[*frame], plane, c, c - frame_start_column(f, *frame), f.seed, exposure.data());
    std::array<int32_t, sensor_columns> index;
    exposure_to_index(exposure, index);
    const std::array<float, curve_size>& lut = l.lut[shown];
    for (uint32_t r = image_first_row; r <= image_last_row; ++r) t[r] = lut[static_cast<size_t>(index[r])];
    if (f.grid && ch < 3) {
      const int64_t u = c - frame_start_column(f, *frame);
      for (uint32_t r = image_first_row; r <= image_last_row; ++r) {
        if (on_grid(u, r)) t[r] *= grid_line_transmission;
      }
    }
  }
  // Grain at pixel scale, the same pattern in every channel: ±1 % in the
  // base, ±4 % where a frame's dyes formed (infrared passes the dyes).
  const std::array<uint32_t, sensor_columns>& row_hash = grain_row_hashes();
  const bool dyes = frame.has_value() && ch < 3;
  for (uint32_t r = 0; r < sensor_columns; ++r) {
    const bool image = dyes && r >= image_first_row && r <= image_last_row;
    const float low = image ? 1.0f - dye_grain : 1.0f - base_grain, span = image ? 2.0f * dye_grain : 2.0f * base_grain;
    t[r] *= low + span * unit(mix(f.seed ^ mix(static_cast<uint32_t>(c) ^ row_hash[r])));
  }
  for (const Shape& s : l.dust) {
    if (c < s.c0 || c >= s.c1) continue;
    for (int32_t r = std::max(s.r0, 0); r < std::min<int32_t>(s.r1, sensor_columns); ++r) {
      if (inside(s, c, r)) t[r] *= 0.05f;
    }
  }
  if (l.scratch && c >= l.scratch_c0 && c < l.scratch_c1) {
    // Two pixels wide, slanting 40 rows over its length.
    const auto r0 = static_cast<int32_t>(1800 + (c - l.scratch_c0) / 100);
    for (int32_t r = r0; r < r0 + 2; ++r) t[r] *= 0.3f;
  }
  // Stored from the last roll row to the first, the order in which a sensor
  // row's columns see them.
  std::array<uint16_t, sensor_columns> by_row;
  for (uint32_t r = 0; r < sensor_columns; ++r) by_row[r] = to_u16(t[r]);
  store_reversed(by_row.data(), out);
}

// Sensor columns [x, end) whose roll column is offset by dc.
struct Run {
  uint32_t x = 0, end = 0;
  int32_t dc = 0;
};

// out[i] from the places a[i] and b[i] of two neighbouring columns and the
// places one row further across (a[i − 1], b[i − 1]): between the rows by
// `part`, then between the columns by each pixel's own part.
OSTREL_EMU_WIDE void blend_four(const uint16_t* a, const uint16_t* b, uint32_t part,
                                const uint16_t* __restrict column_part, uint16_t* __restrict out, uint32_t n) {
  // between() written out on 32-bit lanes, each place read through a
  // pointer of its own, so that the loop is vector code.
  const uint16_t* __restrict a0 = a;
  const uint16_t* __restrict a1 = a - 1;
  const uint16_t* __restrict b0 = b;
  const uint16_t* __restrict b1 = b - 1;
  const uint32_t keep = 256u - part;
  auto one = [&](uint32_t i) {
    const uint32_t near = (a0[i] * keep + a1[i] * part + 128u) >> 8;
    const uint32_t far = (b0[i] * keep + b1[i] * part + 128u) >> 8;
    const uint32_t w = column_part[i];
    out[i] = static_cast<uint16_t>((near * (256u - w) + far * w + 128u) >> 8);
  };
  // Sixteen at a time: a loop of a fixed count, which the compiler's
  // cheapest vectorising takes.
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (uint32_t k = i; k < i + 16; ++k) one(k);
  for (; i < n; ++i) one(i);
}

// raw = 168 + k·E·L·T rounded, plus noise, within the 12 bits, along one
// sensor row from the transmission each of its columns sees.
OSTREL_EMU_WIDE void expose_row(const uint16_t* __restrict seen, const float* __restrict fall_x, float gy,
                                const int16_t* __restrict noise, uint16_t* __restrict row) {
  for (uint32_t i = 0; i < sensor_columns; ++i) {
    float v = black_level + 0.5f + gy * fall_x[i] * static_cast<float>(seen[i]);
    v = std::min(v, 8191.0f);
    const int32_t raw = static_cast<int32_t>(v) + noise[i];
    row[i] = static_cast<uint16_t>(std::clamp(raw, 0, 4095));
  }
}

// One sensor row as RAW12, two pixels p1, p2 in three bytes: p1 >> 4,
// p2 >> 4, then the low nibbles (p1's below p2's). Four pixels at a time,
// their six bytes gathered in one little-endian word; every group but the
// row's last is stored as a whole word, whose two spare bytes the next
// group overwrites.
OSTREL_EMU_WIDE void pack_raw12(const uint16_t* row, uint8_t* out) {
  auto group = [&](uint32_t x) {
    uint64_t word = 0;
    for (uint32_t pair = 0; pair < 2; ++pair) {
      const uint64_t p1 = row[x + 2 * pair], p2 = row[x + 2 * pair + 1];
      const uint64_t bytes = (p1 >> 4) | (p2 >> 4) << 8 | ((p1 & 0xF) | (p2 & 0xF) << 4) << 16;
      word |= bytes << (24 * pair);
    }
    return word;
  };
  constexpr uint32_t last = sensor_columns - 4;
  if constexpr (std::endian::native == std::endian::little) {
    // Sixteen pixels at a time: each pair's three bytes built in a 32-bit
    // lane, then each half's four lanes' low three bytes gathered into its
    // first twelve by one byte shuffle that stays within the halves (one
    // instruction with AVX2); each half is stored as sixteen bytes whose
    // four spare ones the next store overwrites, but for the row's last.
    using Lanes = uint32_t __attribute__((vector_size(32)));
    using Bytes = uint8_t __attribute__((vector_size(32)));
    for (uint32_t x = 0; x < sensor_columns; x += 16, out += 24) {
      Lanes q;  // p1 | p2 << 16 in each lane
      std::memcpy(&q, row + x, sizeof q);
      const Lanes w = ((q >> 4) & 0xFF) | ((q >> 20) & 0xFF) << 8 | ((q & 0xF) | ((q >> 12) & 0xF0)) << 16;
      Bytes b;
      std::memcpy(&b, &w, sizeof b);
      const Bytes packed = __builtin_shufflevector(b, b, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15,  //
                                                   16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30, 19, 23, 27, 31);
      using Half = uint8_t __attribute__((vector_size(16)));
      const Half low = __builtin_shufflevector(packed, packed, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const Half high =
          __builtin_shufflevector(packed, packed, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
      std::memcpy(out, &low, sizeof low);
      if (x + 16 < sensor_columns) {
        std::memcpy(out + 12, &high, sizeof high);
      } else {
        std::memcpy(out + 12, &high, 12);
      }
    }
    return;
  } else {
    for (uint32_t x = 0; x < last; x += 4, out += 6) {
      const uint64_t word = group(x);
      for (int b = 0; b < 6; ++b) out[b] = static_cast<uint8_t>(word >> (8 * b));
    }
  }
  const uint64_t word = group(last);
  for (int b = 0; b < 6; ++b) out[b] = static_cast<uint8_t>(word >> (8 * b));
}

}  // namespace

int64_t frame_start_column(const FilmSpec& film, uint32_t i) {
  return int64_t{film.leader} + int64_t{i} * (film_frame_columns + film.gap);
}

int64_t roll_columns(const FilmSpec& film) {
  if (film.frames == 0) return int64_t{film.leader} + film.trailer;
  return frame_start_column(film, film.frames) - film.gap + film.trailer;
}

struct FilmRenderer::State {
  struct Tile {
    int64_t index = 0;
    uint64_t serial = ~uint64_t{0};
    uint64_t last_use = 0;
    std::vector<uint16_t> t;  // [column][channel][row], the rows from the last
    std::vector<bool> done;   // channels of columns rendered so far, [column][channel]
  };
  Layout layout;
  Lattices lattices;
  std::array<Tile, tile_count> tiles;
  uint64_t uses = 0;
  std::vector<int16_t> noise;
  std::vector<uint16_t> clear_column = std::vector<uint16_t>(sensor_columns, clear);
  std::array<float, sensor_columns> fall_x{};
  std::array<float, sensor_rows> fall_y{};
  std::vector<uint16_t> row;
  std::array<uint16_t, sensor_columns> seen{};         // the transmission each sensor column sees
  std::array<uint16_t, sensor_columns> column_part{};  // each sensor column's part of the way to the next column
  bool between_columns = false;                        // some column's part is not 0
  std::vector<Run> runs;
  std::optional<double> runs_rotation;  // the rotation `runs` was worked out for
};

FilmRenderer::FilmRenderer() : s_(std::make_unique<State>()) {
  s_->noise = read_noise_table();
  s_->fall_x = fall_off_x();
  s_->fall_y = fall_off_y();
  s_->row.resize(sensor_columns);
}

FilmRenderer::~FilmRenderer() = default;

const uint16_t* FilmRenderer::column(const FilmSpec* film, uint64_t serial, int64_t c, int ch) {
  if (film == nullptr) return s_->clear_column.data();
  if (s_->layout.serial != serial) build_layout(s_->layout, *film, serial);
  if (c < 0 || c >= s_->layout.length) return s_->clear_column.data();
  const int64_t index = c >= 0 ? c / tile_columns : (c - tile_columns + 1) / tile_columns;
  State::Tile* tile = nullptr;
  for (auto& t : s_->tiles) {
    if (t.serial == serial && t.index == index) tile = &t;
  }
  if (tile == nullptr) {
    tile = &*std::min_element(s_->tiles.begin(), s_->tiles.end(),
                              [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
    tile->index = index;
    tile->serial = serial;
    tile->t.resize(size_t{tile_columns} * 4 * sensor_columns);
    tile->done.assign(size_t{tile_columns} * 4, false);
  }
  tile->last_use = ++s_->uses;
  const auto k = static_cast<size_t>(c - index * tile_columns) * 4 + static_cast<size_t>(ch);
  uint16_t* col = tile->t.data() + k * sensor_columns;
  if (!tile->done[k]) {
    render_column(s_->layout, s_->lattices, c, ch, col);
    tile->done[k] = true;
  }
  return col;
}

void FilmRenderer::render(const FrameRender& f, std::span<uint8_t> out) { render_rows(f, 0, sensor_rows, out); }

void FilmRenderer::render_rows(const FrameRender& f, uint32_t first, uint32_t end, std::span<uint8_t> out) {
  end = std::min(end, sensor_rows);
  const double sin_t = std::sin(f.rotation_deg * std::numbers::pi / 180.0);
  const auto pos0 = static_cast<int64_t>(std::floor(f.position));
  // The rotation's shift along the film for each sensor column: runs of
  // sensor columns that see the same whole roll column offset dc, and each
  // column's part of the way to the next; worked out again only when the
  // rotation changes, since a frame may come a few rows at a time.
  std::vector<Run>& runs = s_->runs;
  if (s_->runs_rotation != f.rotation_deg) {
    runs.clear();
    s_->between_columns = false;
    for (uint32_t x = 0; x < sensor_columns; ++x) {
      const Shift dc = column_shift(x, sin_t);
      if (runs.empty() || runs.back().dc != dc.whole) runs.push_back(Run{x, x, dc.whole});
      runs.back().end = x + 1;
      s_->column_part[x] = static_cast<uint16_t>(dc.part);
      s_->between_columns = s_->between_columns || dc.part != 0;
    }
    s_->runs_rotation = f.rotation_deg;
  }
  // Counts per unit of stored transmission at full light.
  const float per_t = counts_per_us * static_cast<float>(f.exposure_us) / 65535.0f;
  uint16_t* row = s_->row.data();
  constexpr auto last = static_cast<int32_t>(sensor_columns) - 1;
  const uint16_t* column_part = s_->column_part.data();
  for (uint32_t y = first; y < end; ++y) {
    // A tilted sensor's pixel falls between the film's pixels: it sees the
    // film between the four about it, rows first.
    const Shift shift = row_shift(y, sin_t);
    const int32_t dr = shift.whole;
    const float gy = per_t * s_->fall_y[y];
    const int16_t* noise =
        s_->noise.data() + (hash4(static_cast<uint32_t>(f.frame_counter), y, 7, 11) & (noise_table_size - 1));
    const int64_t c = pos0 + y;
    // A sensor row square to the film reads one column as it lies.
    const uint16_t* seen = s_->seen.data();
    if (runs.size() == 1 && !s_->between_columns && dr == 0 && shift.part == 0) {
      seen = column(f.film, f.film_serial, c + runs[0].dc, f.led);
    } else {
      uint16_t* into = s_->seen.data();
      for (const Run& run : runs) {
        // Sensor column i sees roll row 3839 + dr − i of its columns, which
        // is place i − dr of a column as stored, and the row further across
        // one place before it; past the roll's first or last row it sees
        // that row.
        const uint16_t* near = column(f.film, f.film_serial, c + run.dc, f.led);
        const uint16_t* far = s_->between_columns ? column(f.film, f.film_serial, c + run.dc + 1, f.led) : near;
        auto pixel = [&](uint32_t i) {
          auto at = [&](const uint16_t* col, int64_t k) { return col[std::clamp<int64_t>(k, 0, last)]; };
          const int64_t k = int64_t{i} - dr;
          return between(between(at(near, k), at(near, k - 1), shift.part),
                         between(at(far, k), at(far, k - 1), shift.part), column_part[i]);
        };
        // Both places within the column from `inner` to `outer`.
        const auto inner = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{dr} + 1, run.x, run.end));
        const auto outer = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{last} + 1 + dr, inner, run.end));
        for (uint32_t i = run.x; i < inner; ++i) into[i] = pixel(i);
        blend_four(near + (int64_t{inner} - dr), far + (int64_t{inner} - dr), shift.part, column_part + inner,
                   into + inner, outer - inner);
        for (uint32_t i = outer; i < run.end; ++i) into[i] = pixel(i);
      }
    }
    expose_row(seen, s_->fall_x.data(), gy, noise, row);
    pack_raw12(row, out.data() + size_t{y} * sensor_columns * 3 / 2);
  }
}

}  // namespace ostrel::usb::emu
