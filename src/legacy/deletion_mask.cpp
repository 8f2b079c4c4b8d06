/*
 * Puts a frame's samples on a common scale, marks near-grey regions as deleted, and gives some of
 * them back in two later passes. build_deletion_mask fills Scaled from the luma histogram's edges,
 * delete_flat_regions writes the mask from it, weigh_faces restores samples on subject records and
 * derives their statistics, and a last loop restores bright skin colours. The passes share one
 * mask and depend on this order. Without usable edges the first and last are skipped, while the
 * face pass can still run.
 */
#include "legacy/deletion_mask.h"

#include "legacy/fixed_point.h"
#include "legacy/histogram_edges.h"
#include "legacy/tables/validation.h"

#include <algorithm>
#include <array>

namespace ostrel::legacy {
namespace {

// Keeps the low 32 bits as a signed number, so 2^32 + 5 becomes 5 and 2^31 becomes -2^31.
int32_t w32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
int64_t u16(int64_t x) { return static_cast<int64_t>(static_cast<uint16_t>(static_cast<uint64_t>(x))); }

// R² + G² + B² − RG − GB − BR of the low 32 bits, in wrapping 32-bit
// arithmetic as the engine has always computed it; 0 when negative.
int64_t seed_chroma(int64_t r64, int64_t g64, int64_t b64) {
  const auto r = static_cast<uint32_t>(static_cast<uint64_t>(r64));
  const auto g = static_cast<uint32_t>(static_cast<uint64_t>(g64));
  const auto b = static_cast<uint32_t>(static_cast<uint64_t>(b64));
  // The squared sum holds each product twice, so taking three times the products leaves one of
  // each subtracted. For 10, 12, 11 that is 33² - 3 · 362 = 3; three equal channels give 0.
  const uint32_t sum = r + g + b;
  const auto chroma = static_cast<int32_t>(sum * sum - 3u * (g * (r + b) + r * b));
  return chroma < 0 ? 0 : chroma;
}

int64_t distance2(const int64_t* a, const int64_t* b) {
  int64_t d = 0;
  for (int c = 0; c < 3; ++c) d += (a[c] - b[c]) * (a[c] - b[c]);
  return d;
}

// Both are measured from the histogram's bottom edge, but only level is clamped: a colour below
// the edge has negative q.
struct Scaled {
  std::vector<int64_t> level;  // 0..level_scale - 1 per sample
  std::vector<int64_t> q;      // scaled colours, R, G, B per sample
};

// Seeds of near-grey samples at either end of the level range, then regions
// grown from them by local similarity; abandoned (all kept) once the
// deleted samples would reach the cap.
Result<int64_t> delete_flat_regions(const DeletionInputs& in, const Scaled& s, int64_t n, const LegacyTables& t,
                                    std::vector<uint8_t>& mask) {
  const Params& p = t.params;
  const KBright& k = t.constants.brightness;
  const int64_t cap = OSTREL_TRY(cdiv(p.del_cap * n, 100));
  std::vector<int64_t> seeds;
  for (int64_t i = 0; i < n && static_cast<int64_t>(seeds.size()) < cap; ++i) {
    const int64_t* q = &s.q[static_cast<size_t>(i) * 3];
    const int64_t chroma = seed_chroma(q[0], q[1], q[2]);
    const int64_t lvl = s.level[static_cast<size_t>(i)];
    // seed_chroma is a squared measure, so the limits are squared too. The dark test comes first
    // and wins where a sample meets both.
    if (chroma < p.del_chroma_dark * p.del_chroma_dark && lvl < p.del_level_dark) {
      mask[static_cast<size_t>(i)] = mask_dark;
      seeds.push_back(i);
    } else if (chroma < p.del_chroma_bright * p.del_chroma_bright && lvl > k.level_scale - p.del_level_bright) {
      mask[static_cast<size_t>(i)] = mask_bright;
      seeds.push_back(i);
    }
  }

  // Seeds count towards the cap: with a cap of 400 and 150 seeds, the 250th grown sample clears
  // the mask.
  int64_t count = static_cast<int64_t>(seeds.size());
  std::vector<int64_t> queue;
  // All seeds are marked before any region grows, so a region never takes over another's seed, and
  // a sample belongs to the first region that reaches it.
  for (int64_t seed : seeds) {
    const uint8_t label = mask[static_cast<size_t>(seed)];
    const bool bright = label == mask_bright;
    const int64_t limit = bright ? p.grow_bright * p.grow_bright : p.grow_dark * p.grow_dark;
    queue.assign(1, seed);
    // The queue grows during the walk, so it is read by index; an iterator could be invalidated by
    // push_back.
    for (size_t head = 0; head < queue.size(); ++head) {
      const int64_t u = queue[head];
      // Samples run column by column: with 100 rows, sample 250 is column 2, row 50.
      const int64_t c = u / in.rows, r = u % in.rows;
      for (int64_t dc = -1; dc <= 1; ++dc)
        for (int64_t dr = -1; dr <= 1; ++dr) {
          const int64_t nc = c + dc, nr = r + dr;
          if (nc < 0 || nc >= in.columns || nr < 0 || nr >= in.rows) continue;
          const int64_t v = nc * in.rows + nr;
          const auto vi = static_cast<size_t>(v);
          if (mask[vi] != mask_kept) continue;
          const int64_t lvl = s.level[vi];
          // Growth has its own level limits, apart from those for seeds: bright regions stop below
          // grow_level[0], dark ones above grow_level[1].
          if (bright ? lvl < k.grow_level[0] : lvl > k.grow_level[1]) continue;
          // Compared with the sample grown from, not with the seed.
          if (distance2(&s.q[vi * 3], &s.q[static_cast<size_t>(u) * 3]) > limit) continue;
          // Marked on entering the queue, not on leaving it, so that no sample is queued or
          // counted twice.
          mask[vi] = label;
          queue.push_back(v);
          if (++count >= cap) {
            // The seeds are cleared as well, so the returned 0 agrees with the mask.
            std::fill(mask.begin(), mask.end(), mask_kept);
            return int64_t{0};
          }
        }
    }
  }
  return static_cast<int64_t>(std::count_if(mask.begin(), mask.end(), [](uint8_t b) { return b != mask_kept; }));
}

// The face map, the face index of every sample, the give-backs, and the
// per-record counts, weights and fractions.
Result<void> weigh_faces(const DeletionInputs& in, int64_t n, const LegacyTables& t, DeletionMask& out) {
  const KFace& kf = t.constants.face;
  const SubjectStepResult& sm = *in.subject;
  const auto records = static_cast<int64_t>(sm.records.size());

  // Each map cell belongs to the record of the highest U16 score whose box
  // covers it and whose label the subject mask carries there.
  std::vector<int32_t> map(static_cast<size_t>(std::max<int64_t>(sm.mask_w, 0) * std::max<int64_t>(sm.mask_h, 0)), 0);
  // Records are numbered from 1, which leaves 0 in the map to mean no record.
  for (int64_t k = 1; k <= records; ++k) {
    const SubjectRecord& rec = sm.records[static_cast<size_t>(k - 1)];
    const auto label = static_cast<uint8_t>(static_cast<uint32_t>(rec.label) & 0xFFu);
    const int64_t priority = u16(rec.score);
    // The box includes its end row and column. It is clipped to the map, and its end is widened
    // before the + 1 so that the sum cannot overflow.
    for (int64_t y = std::max<int64_t>(rec.y0, 0); y < std::min<int64_t>(int64_t{rec.y1} + 1, sm.mask_h); ++y)
      for (int64_t x = std::max<int64_t>(rec.x0, 0); x < std::min<int64_t>(int64_t{rec.x1} + 1, sm.mask_w); ++x) {
        const auto cell = static_cast<size_t>(y * sm.mask_w + x);
        if (cell >= sm.mask.size() || sm.mask[cell] != label) continue;
        const int32_t holder = map[cell];
        // The comparison is strict, so of two equal scores the earlier record keeps the cell.
        if (holder == 0 || u16(sm.records[static_cast<size_t>(holder - 1)].score) < priority)
          map[cell] = static_cast<int32_t>(k);
      }
  }

  // The grid lattice on the map: x across the film (grid rows), y along it.
  const SampleGeometry& g = in.geometry;
  // Half the size difference centres the frame on the map: a mask 110 wide over a frame 100 wide
  // gives an offset of 5.
  const int64_t hoff = OSTREL_TRY(cdiv(sm.mask_w - sm.frame_w, 2));
  const int64_t voff = OSTREL_TRY(cdiv(sm.mask_h - sm.frame_h, 2));
  const int64_t half_step = OSTREL_TRY(cdiv(g.row_step, 2));
  std::vector<int64_t> index;
  index.reserve(static_cast<size_t>(n));
  for (int64_t c = 0; c < in.columns; ++c)
    for (int64_t r = 0; r < in.rows; ++r) {
      // Odd columns are shifted by half a row step. With offset 5, margin 3 and step 8, row 2 of
      // column 1 lies at 5 + 3 + 16 + 4 = 28.
      const int64_t x = hoff + g.row_margin + r * g.row_step + (c % 2 == 1 ? half_step : 0);
      const int64_t y = voff + g.column_margin + c * g.column_step;
      const bool inside = x >= 0 && x < sm.mask_w && y >= 0 && y < sm.mask_h;
      index.push_back(inside ? map[static_cast<size_t>(y * sm.mask_w + x)] : 0);
    }

  FaceDiag diag;
  // Either label is lifted here. out.deleted stays as it was, and the number lifted is kept in
  // diag.restored.
  for (int64_t i = 0; i < std::min<int64_t>(n, static_cast<int64_t>(index.size())); ++i) {
    auto& m = out.mask[static_cast<size_t>(i)];
    if (index[static_cast<size_t>(i)] != 0 && m != mask_kept) {
      m = mask_kept;
      ++diag.restored;
    }
  }

  // Slot 0 gathers the samples on no record; the sums over records below start at 1. After the
  // loop above, every sample on a record is a kept one.
  std::vector<int64_t> cnt(static_cast<size_t>(records + 1), 0), lsum(cnt.size(), 0), mean(cnt.size(), 0);
  for (int64_t i = 0; i < std::min<int64_t>(n, static_cast<int64_t>(index.size())); ++i) {
    const int64_t j = index[static_cast<size_t>(i)];
    if (j > records) continue;
    ++cnt[static_cast<size_t>(j)];
    lsum[static_cast<size_t>(j)] += in.luma_h[static_cast<size_t>(i)];
  }
  for (size_t j = 0; j < cnt.size(); ++j) mean[j] = cnt[j] > 0 ? OSTREL_TRY(cdiv(lsum[j], cnt[j])) : 0;
  // With 1000 samples, 300 deleted and 40 restored, 740 are kept. Skin samples given back later
  // are not in this number.
  diag.kept_for_weights = n - out.deleted + static_cast<int64_t>(diag.restored);
  diag.grid_pixels = static_cast<uint64_t>(std::count_if(index.begin(), index.end(), [](int64_t j) { return j != 0; }));

  int64_t maxcnt = 0;
  for (int64_t j = 1; j <= records; ++j) maxcnt = std::max(maxcnt, cnt[static_cast<size_t>(j)]);
  const int64_t lim = std::min(maxcnt, OSTREL_TRY(cdiv(kf.kept_pct * diag.kept_for_weights, 100)));

  out.face_weights.assign(static_cast<size_t>(records + 1), 0);
  int64_t numerator = 0, denominator = 0;
  for (int64_t k = 1; k <= records; ++k) {
    const SubjectRecord& rec = sm.records[static_cast<size_t>(k - 1)];
    const int64_t c = cnt[static_cast<size_t>(k)];
    // Scores above score_max weigh the same as score_max; those below score_min leave the weight
    // at 0.
    const int64_t s = std::min(u16(rec.score), kf.score_max);
    int64_t weight = 0;
    if (s >= kf.score_min)
      weight = u16(trunc_to_i64(kf.weight[2] - static_cast<double>(s) * kf.weight[0] * kf.weight[1]));
    // A record without samples would divide by zero here. It keeps its unscaled weight and adds
    // nothing to the mean, as c is 0.
    if (c != 0) {
      // A small record is weighed up towards the largest one (or 3 % of the kept samples).
      const int64_t f = std::max(OSTREL_TRY(cdiv(lim * 100, c)), kf.scale_floor);
      // With lim 60 and 20 samples, f is 300 unless scale_floor is higher, and a weight of 50
      // becomes 150 before the limit.
      weight = std::min(u16(OSTREL_TRY(cdiv(weight * f, 100))), kf.weight_max);
    }
    const int32_t fraction =
        diag.kept_for_weights == 0 ? 0 : w32(OSTREL_TRY(cdiv(c * kf.frac_scale, diag.kept_for_weights)));
    out.face_weights[static_cast<size_t>(k)] = weight;
    diag.records.push_back({static_cast<int32_t>(k), w32(c), rec.score, w32(weight), fraction});
    // Each record counts by samples times weight: 20 samples of weight 150 at mean 2000 and 60 of
    // weight 50 at mean 1000 give 1500.
    numerator += c * weight * mean[static_cast<size_t>(k)];
    denominator += c * weight;
  }
  diag.mean_luma = denominator == 0 ? 0 : w32(OSTREL_TRY(cdiv(numerator, denominator)));
  out.face_index = std::move(index);
  out.face = std::move(diag);
  return {};
}

}  // namespace

Result<DeletionMask> build_deletion_mask(const DeletionInputs& in, const LegacyTables& tables) {
  const Params& p = tables.params;
  const KBright& k = tables.constants.brightness;
  const int64_t n = in.rows * in.columns;
  DeletionMask out;
  out.mask.assign(static_cast<size_t>(std::max<int64_t>(n, 0)), mask_kept);
  // Empty or too short inputs return an all-kept mask without face statistics, not an error.
  if (n <= 0 || in.p.size() < static_cast<size_t>(n) * 3 || in.luma_p.size() < static_cast<size_t>(n) ||
      in.luma_h.size() < static_cast<size_t>(n))
    return out;

  const std::array<CodeHistogram, 1> luma{code_histogram(in.luma_p.first(static_cast<size_t>(n)))};
  auto edges = histogram_edges(luma, n, p);
  std::optional<Scaled> scaled;
  if (edges.ok()) {
    const HistogramEdges& e2 = (*edges)[0];
    const int64_t span2 = e2.top_mean - e2.bottom_mean;
    const int64_t divisor = static_cast<int64_t>(uint64_t{1} << q_shift_bits(k));
    Scaled s;
    s.level.resize(static_cast<size_t>(n));
    s.q.resize(static_cast<size_t>(n) * 3);
    // With edges 100 and 1100 and a level_scale of 256, a luma of 600 gets level 128. Luma beyond
    // the edges is held at 0 or 255.
    for (size_t i = 0; i < static_cast<size_t>(n); ++i)
      s.level[i] = std::clamp<int64_t>(OSTREL_TRY(cdiv((in.luma_p[i] - e2.bottom_mean) * k.level_scale, span2)), 0,
                                       k.level_scale - 1);
    // Unlike level, q is divided by a fixed power of two and not by the frame's span, so the
    // colour limits mean the same in low and high contrast frames.
    for (size_t i = 0; i < s.q.size(); ++i) s.q[i] = OSTREL_TRY(cdiv((in.p[i] - e2.bottom_mean) * k.q_milli, divisor));
    out.deleted = OSTREL_TRY(delete_flat_regions(in, s, n, tables, out.mask));
    // Kept beyond this block because the skin test at the end needs q.
    scaled = std::move(s);
  }

  if (in.subject && !in.subject->records.empty()) OSTREL_TRY(weigh_faces(in, n, tables, out));

  // Bright deleted samples of skin colour are given back; after the faces,
  // so that the face statistics count only the faces' give-backs.
  if (scaled) {
    const KBrightSkin& skin = k.skin;
    for (size_t i = 0; i < out.mask.size(); ++i) {
      // Only bright deletions can be skin; dark ones stay deleted. The bottom edge was taken from
      // all channels alike, so it drops out of the differences but for rounding.
      if (out.mask[i] != mask_bright) continue;
      const int64_t* q = &scaled->q[i * 3];
      const int64_t rg = q[0] - q[1], gb = q[1] - q[2];
      if (skin.rg_lo < rg && rg < skin.rg_hi && -skin.gb_abs < gb && gb < skin.gb_abs) out.mask[i] = mask_kept;
    }
  }
  return out;
}

}  // namespace ostrel::legacy
