// The phases of analyse_roll_frames (legacy/frame_analysis.h), each run over
// all frames before the next begins. Internal to the frame analysis.
#pragma once

#include "base/result.h"
#include "legacy/fixed_point.h"
#include "legacy/frame_analysis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::legacy {

// What every phase reads besides the frames.
struct RollContext {
  const LegacyTables& tables;
  std::array<double, 3> gain{};  // scale / 1024
  Int3 base_used{};
  bool have_base = false;  // the caller's base G was not 0
};

// The three roll-wide channel-pair histograms (R to G, G to B, B to R) of
// the neutral samples of usable frames, 4,096 bins each.
struct PairHistograms {
  std::array<std::vector<double>, 3> partner_sum;  // weighted sum of the partner channel's bin
  std::array<std::vector<int64_t>, 3> weight;
  std::array<std::vector<int64_t>, 3> count;
  PairHistograms();
};

// Phase 0: the gains of the Q10 scale and the base codes scaled by them;
// without a base (G of 0) the tables' default base.
RollContext roll_context(const Int3& base, const Int3& scale, const LegacyTables& tables);

// A code scaled by a channel gain: clamp(trunc(code × gain), 0, 4095).
int64_t scale_code(int64_t code, double gain);

// Phase 1: statistics and classification of one frame. Its steps share a
// few passes over the samples, for speed.
Result<FrameAnalysis> frame_statistics(SampleGrid grid, const RollContext& roll);
// The same, each step its own pass as the steps are written: slower, the
// reference that frame_statistics must match field for field.
Result<FrameAnalysis> frame_statistics_reference(SampleGrid grid, const RollContext& roll);

// The first step of both forms: the record of a grid that holds
// columns × rows code triples, its codes moved in; an error otherwise.
Result<FrameAnalysis> frame_of_grid(SampleGrid grid);
// The level offset of the frame's darkest green against the base (0 without a base).
Result<int64_t> level_offset(const PercentileSet& slot_a, const RollContext& roll);
// Grows the coloured region from every listed sample (base-coloured ones
// first, then seeds) to its neighbours of similar normalised colour, until
// no more are found or every sample is coloured.
Result<void> grow_coloured(FrameAnalysis& f, const std::vector<int64_t>& listed, const LegacyTables& tables);

// Phase 2: exclusion, grey worlds and the pair histograms.
Result<void> exclude_and_pool(std::vector<FrameAnalysis>& frames, const RollContext& roll, PairHistograms& pairs);
// Phase 2 a frame at a time: started on every frame's statistics (their
// percentiles, no samples needed), given each frame with its samples in
// roll order, and finished on the frames' records again.
class ExclusionPass {
 public:
  static Result<ExclusionPass> start(const std::vector<FrameAnalysis>& frames, const RollContext& roll);
  // Frame i of frame_count, with its flags and scaled codes.
  Result<void> add(FrameAnalysis& f, size_t i, size_t frame_count, PairHistograms& pairs);
  // Every frame's grey world, from what the usable frames brought.
  void finish(std::vector<FrameAnalysis>& frames) const;

  ExclusionPass(ExclusionPass&&) noexcept;
  ~ExclusionPass();

 private:
  struct State;
  explicit ExclusionPass(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
// Phase 3: the grey-balance fit and tables, then the roll-average cast.
Result<void> fit_grey_balance(std::vector<FrameAnalysis>& frames, const RollContext& roll, const PairHistograms& pairs);
// The same without the tables: every frame's lines (sl, al), from which
// build_channel_luts makes its tables when they are needed.
Result<void> fit_grey_balance_lines(std::vector<FrameAnalysis>& frames, const RollContext& roll,
                                    const PairHistograms& pairs);
// Entry i of the table build_channel_luts makes of one channel's line, or
// the error of reading a 4,096-entry table at i.
Result<int64_t> channel_lut_entry(int64_t sl, int64_t al, int64_t i);

// Phase 4: the cast features of every frame, then the pooling over similar frames.
Result<void> measure_cast_features(std::vector<FrameAnalysis>& frames, const RollContext& roll);

// Per-sample working lists of frame_cast, kept from frame to frame so
// that each frame reuses the memory of the one before.
struct CastScratch {
  std::vector<int64_t> v;      // corrected triples
  std::vector<int64_t> level;  // levels over the base
  std::vector<int64_t> w;      // chroma weights; read only at chromatic samples
  std::vector<int64_t> chromatic;
  std::vector<std::array<int64_t, 2>> points;
  std::vector<uint8_t> marked;
  std::vector<int64_t> in_wedge;
  std::vector<int64_t> in_opposite;
};
// The cast features of one frame (its features, own and pooled cast; its
// pool emptied), with steps sharing passes over the samples, for speed.
Result<void> frame_cast(FrameAnalysis& f, const RollContext& roll, CastScratch& scratch);
// The same, each step its own pass as the steps are written: slower, the
// reference that frame_cast must match field for field.
Result<void> frame_cast_reference(FrameAnalysis& f, const RollContext& roll);
// The pooling alone: each frame that counts averages its cast with the
// similar frames next to it, walking back and then forward until a frame
// is excluded or not similar.
Result<void> pool_similar_casts(std::vector<FrameAnalysis>& frames, const RollContext& roll);
// The same, the frames' pool lists kept only when asked for: on a roll of
// alike frames each lists most of the roll.
Result<void> pool_similar_casts(std::vector<FrameAnalysis>& frames, const RollContext& roll, bool keep_pools);

// Phase 5: slope limits and tone tables.
Result<void> bound_tone_slopes(RollAnalysis& roll_analysis, const RollContext& roll);
// The same without the tables: every frame's bounded slopes, intercepts
// and mean shifts, from its grey-balance lines.
Result<void> bound_tone_lines(RollAnalysis& roll_analysis, const RollContext& roll);
// A frame's tone tables from its bounded slopes and intercepts.
void build_tone_luts(FrameAnalysis& f, const LegacyTables& tables);
// Phase 6: the HD table and the roll values. base_g: the caller's base G, unscaled.
Result<void> build_hd_table(RollAnalysis& roll_analysis, const RollContext& roll, int64_t base_g,
                            const PairHistograms& pairs);

// The low 32 and 16 bits read as signed.
inline int64_t w32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
inline int64_t s16(int64_t x) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(x))); }
// Wrapping 64-bit arithmetic where a product may leave the range.
inline int64_t wmul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Fills a table of 4,096 entries with clamp(trunc(i × slope / 1024) +
// offset, 0, 4095) when every step of that stays in 32 bits (|i × slope|
// < 2^12 × 2^18, |offset| < 2^20), where the saturating 64-bit steps
// give the same values; false, and nothing written, otherwise. Without
// saturation checks the loop runs several entries at a time (eight with
// AVX2, where the processor has it: whole numbers, the same values).
bool fill_modest_line(int64_t* table, int64_t slope, int64_t offset);

// a / b truncated toward zero, for b != 0 and |a| < 2^53, by one double
// division: at these sizes the rounded quotient never reaches the next
// whole number, so truncating it gives the integer quotient (cdiv's).
inline int64_t exact_quotient(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<double>(a) / static_cast<double>(b));
}
inline constexpr int64_t exact_quotient_limit = int64_t{1} << 53;

// a / b truncated toward zero for a fixed b != 0 and 16-bit a (|a| <=
// 2^15), as one multiplication and shift when 1 <= b < 2^15: with m =
// ceil(2^32 / b), |a| × m / 2^32 exceeds |a| / b by less than 2^15 / 2^32
// < 1 / b, too little to reach the next whole number.
class SmallQuotient {
 public:
  explicit SmallQuotient(int64_t b) : b_(b) {
    if (b >= 1 && b < (int64_t{1} << 15))
      m_ = ((uint64_t{1} << 32) + static_cast<uint64_t>(b) - 1) / static_cast<uint64_t>(b);
  }
  [[nodiscard]] int64_t operator()(int64_t a) const {
    if (m_ == 0) return exact_quotient(a, b_);
    const auto q = static_cast<int64_t>((static_cast<uint64_t>(a < 0 ? -a : a) * m_) >> 32);
    return a < 0 ? -q : q;
  }

 private:
  int64_t b_;
  uint64_t m_ = 0;
};

// A function of one channel's code, tabulated over the codes a frame
// holds: per-sample quotients by per-frame divisors become lookups. Codes
// spread wider than any density code range are computed one by one.
template <class Fn>
class CodeTable {
 public:
  // fn(code) for the codes of channel c of the triples.
  CodeTable(std::span<const int64_t> triples, size_t c, Fn fn) : fn_(std::move(fn)) {
    if (triples.size() < 3) return;
    int64_t lo = triples[c], hi = triples[c];
    for (size_t i = c; i < triples.size(); i += 3) {
      lo = std::min(lo, triples[i]);
      hi = std::max(hi, triples[i]);
    }
    if (static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= max_span) return;
    first_ = lo;
    values_.resize(static_cast<size_t>(hi - lo) + 1);
    for (int64_t v = lo; v <= hi; ++v) values_[static_cast<size_t>(v - lo)] = fn_(v);
  }
  // For a code of the triples it was made over.
  [[nodiscard]] int64_t operator()(int64_t code) const {
    return values_.empty() ? fn_(code) : values_[static_cast<size_t>(code - first_)];
  }
  // Whether every code of the triples is in the table; then view_of() reads it without a check.
  [[nodiscard]] bool tabulated() const { return !values_.empty(); }
  [[nodiscard]] const int64_t* values() const { return values_.data(); }
  [[nodiscard]] int64_t first() const { return first_; }
  // The least and the greatest value of a tabulated function.
  [[nodiscard]] std::pair<int64_t, int64_t> value_range() const {
    const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
    return {*lo, *hi};
  }

 private:
  static constexpr uint64_t max_span = 1 << 16;
  Fn fn_;
  int64_t first_ = 0;
  std::vector<int64_t> values_;
};

// One table per channel from fn(channel, code).
template <class Fn>
auto channel_code_tables(std::span<const int64_t> triples, Fn fn) {
  auto make = [&](size_t c) { return CodeTable(triples, c, [fn, c](int64_t v) { return fn(c, v); }); };
  return std::array{make(0), make(1), make(2)};
}

// Three per-channel tables read by code, copied into a hot loop so that
// its pointers stay in registers whatever the loop writes.
struct TableView {
  std::array<const int64_t*, 3> values{};
  Int3 first{};
  [[nodiscard]] int64_t operator()(size_t c, int64_t code) const { return values[c][code - first[c]]; }
};

// The view of three tabulated CodeTables.
template <class T>
TableView view_of(const std::array<T, 3>& tables) {
  return {{tables[0].values(), tables[1].values(), tables[2].values()},
          {tables[0].first(), tables[1].first(), tables[2].first()}};
}

// The least and the greatest code of each channel of a frame's scaled
// triples (codes 0..4095); 0 and 4095 without triples.
struct CodeSpan {
  Int3 first{};
  Int3 last{};
};
CodeSpan code_span(std::span<const int64_t> triples);

// fn(channel, code) tabulated for the codes of each channel's span: a
// lookup of a code inside the span needs no check.
class SpanTables {
 public:
  template <class Fn>
  SpanTables(const CodeSpan& span, Fn fn) {
    for (size_t c = 0; c < 3; ++c) {
      first_[c] = span.first[c];
      values_[c].resize(static_cast<size_t>(std::max<int64_t>(span.last[c] - span.first[c] + 1, 0)));
      for (size_t i = 0; i < values_[c].size(); ++i) values_[c][i] = fn(c, first_[c] + static_cast<int64_t>(i));
    }
  }
  [[nodiscard]] int64_t operator()(size_t c, int64_t code) const {
    return values_[c][static_cast<size_t>(code - first_[c])];
  }
  [[nodiscard]] TableView view() const { return {{values_[0].data(), values_[1].data(), values_[2].data()}, first_}; }

 private:
  Int3 first_{};
  std::array<std::vector<int64_t>, 3> values_;
};

// Index of a table entry clamped into the table: an empty table is the
// clamp error.
template <class T>
Result<size_t> clamped_index(const std::vector<T>& table, int64_t i) {
  return static_cast<size_t>(OSTREL_TRY(checked_clamp(i, 0, static_cast<int64_t>(table.size()) - 1)));
}

}  // namespace ostrel::legacy
