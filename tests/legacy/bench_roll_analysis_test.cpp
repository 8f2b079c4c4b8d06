// The frame analysis of the prescan benchmark's 36-frame roll, held to the
// exact bits: every field of every frame (per-sample lists, tables, fit
// doubles, labels, pools) goes into one 64-bit fingerprint. The pinned
// value was taken from the plain single-threaded analysis before it was
// spread over threads and tabulated, so any change to what the analysis
// computes, down to the last bit of a double, shows here. The same roll is
// also analysed on one thread and on all, which must agree.
#include "bench_roll.h"
#include "legacy/frame_analysis.h"
#include "render_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

// FNV-1a over the fields, doubles by their bit patterns, lists with their sizes.
class Fingerprint {
 public:
  void add(uint64_t v) {
    for (int k = 0; k < 8; ++k) {
      hash_ ^= (v >> (8 * k)) & 0xffu;
      hash_ *= 0x100000001b3u;
    }
  }
  void add(int64_t v) { add(static_cast<uint64_t>(v)); }
  void add(bool v) { add(uint64_t{v}); }
  void add(uint8_t v) { add(uint64_t{v}); }
  void add(double v) { add(std::bit_cast<uint64_t>(v)); }
  void add(const std::string& s) {
    add(static_cast<uint64_t>(s.size()));
    for (const char ch : s) add(static_cast<uint64_t>(static_cast<unsigned char>(ch)));
  }
  template <class T, size_t N>
  void add(const std::array<T, N>& a) {
    for (const T& x : a) add(x);
  }
  template <class T, class A>
  void add(const std::vector<T, A>& v) {
    add(static_cast<uint64_t>(v.size()));
    for (const T& x : v) add(x);
  }
  template <class T>
  void add(const std::optional<T>& o) {
    add(o.has_value());
    if (o) add(*o);
  }
  void add(const std::pair<int64_t, double>& p) {
    add(p.first);
    add(p.second);
  }
  void add(const PercentileSet& s) {
    add(s.lo);
    add(s.hi);
    add(s.range);
  }
  void add(const PairFit& p) {
    add(p.label);
    add(p.lo_bin);
    add(p.hi_bin);
    add(p.bins_used);
    add(p.weight);
    add(p.slope);
    add(p.offset);
    add(p.trusted_slope);
    add(p.trusted_offset);
  }
  void add(const GreyFit& g) {
    add(g.trust_index);
    add(g.trust);
    add(g.mean_weight);
    add(g.cast);
    add(g.pairs);
    add(g.mixed_mean);
    add(g.grey_world);
    add(g.grey_weight);
    add(g.blended);
    add(g.grey_count);
    add(g.sl);
    add(g.al);
  }
  void add(const CastFeatures& f) {
    add(f.sector_weight);
    add(f.dominant);
    add(f.total_weight);
    add(f.hue_angle);
    add(f.dominant_mean);
    add(f.wedge_weight);
    add(f.wedge_mean);
    add(f.wedge_count);
    add(f.wedge_share_index);
    add(f.mean_weight_index);
    add(f.neutral_index);
    add(f.shadow_share);
    add(f.spread_index);
    add(f.cluster_index);
    add(f.confidence);
    add(f.spread_weight);
    add(f.shadow_weight);
    add(f.light_weight);
    add(f.adjacency);
    add(f.strength);
    add(f.opposite_weight);
    add(f.opposite_mean);
    add(f.opposite_count);
    add(f.opposite_spread_index);
    add(f.opposite_spread_weight);
    add(f.denominator);
    add(f.net);
    add(f.hue_index);
    add(f.hue_factor);
    add(f.own_cast);
    add(f.pooled_cast);
  }
  void add(const FrameAnalysis& f) {
    add(f.grey_fit);
    add(f.codes);
    add(f.scaled);
    add(f.sums);
    add(f.bins);
    add(f.norm);
    add(f.chroma2);
    add(f.flags);
    add(f.lut);
    add(f.pool);
    add(f.features);
    add(f.tone_lut);
    add(f.columns);
    add(f.rows);
    add(f.n);
    add(f.slot_a);
    add(f.slot_b);
    add(f.slot_c);
    add(f.slot_d);
    add(f.mean);
    add(f.base_coloured);
    add(f.seeds);
    add(f.coloured);
    add(f.grey_count);
    add(f.grey_sum);
    add(f.sl);
    add(f.al);
    add(f.bounded_slope);
    add(f.intercept);
    add(f.mean_shift);
    add(f.excluded);
    add(f.exclusion);
  }
  void add(const RollAnalysis& r) {
    add(r.frames);
    add(r.scale);
    add(r.caller_base);
    add(r.base_used);
    add(r.slope_floor);
    add(r.slope_ceiling);
    add(r.count_factor);
    add(r.hd_shift);
    add(r.occupied_bins);
    add(r.hd_enabled);
    add(r.hd_table);
  }
  [[nodiscard]] uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325u;
};

// The analysis as the benchmark runs it: the roll's base codes and the scanner gains.
uint64_t bench_roll_fingerprint() {
  const LegacyTables& tables = testing::builtin_tables();
  const Int3 gains{tables.velket_gains[0], tables.velket_gains[1], tables.velket_gains[2]};
  auto analysis = analyse_roll_frames(testing::bench_roll_grids(tables), {129, 349, 422}, gains, tables);
  if (!analysis.ok()) {
    ADD_FAILURE() << analysis.error().chain();
    return 0;
  }
  EXPECT_EQ(analysis->frames.size(), testing::bench_roll_frame_count);
  Fingerprint print;
  print.add(*analysis);
  return print.value();
}

TEST(BenchRollAnalysis, EveryBitIsAsPinned) {
  EXPECT_EQ(bench_roll_fingerprint(), 0x7bbd7ecfb9fae8bdu);
}

}  // namespace
}  // namespace ostrel::legacy
