// The frame analysis of the Legacy engine: every frame of a roll, sampled
// into a grid of 12-bit density codes, measured at once so that frames can
// be compared with each other. In this order, each phase over all frames:
//   0. the roll's base codes, scaled;
//   1. per-frame statistics: channel percentiles, means, normalised levels
//      and the split of samples into neutral and coloured ones;
//   2. exclusion of flat frames, the grey worlds and three roll-wide
//      channel-pair histograms from the neutral samples;
//   3. the grey-balance fit per frame (R to G, G to B, B to R closed into
//      per-channel slopes and offsets) and its three tables, with the
//      roll-average correction for frames excluded as flat;
//   4. colour-cast features from the hue wedges of the corrected samples,
//      and the cast correction pooled over similar neighbouring frames;
//   5. slope limits by frame count and each frame's slope-bounded tables;
//   6. the HD table when the roll has a base.
// Integer arithmetic on signed 64-bit values, with a few doubles where the
// steps say so. Tables that break the engine's limits come back as error
// texts ("cdiv: zero divisor", "min > max. min = {}, max = {}", "index {}
// is outside a table of {} entries"); nothing stops the program.
//
//   auto analysis = analyse_roll_frames(std::move(grids), base_codes, gains, tables);
//
// A long roll is analysed in passes instead (analyse_roll_in_passes): the
// phases that read samples (1, 2 and 4) each make every frame's samples
// again from its grid, and between frames only the frames' summaries are
// kept; restore_frame_samples then gives one frame its samples and tables
// back. Both give the same values.
//
// Pure computation on the caller's thread; no state between calls.
#pragma once

#include "base/pixel_buffer_allocator.h"
#include "base/result.h"
#include "legacy/tables/validation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::legacy {

using Int3 = std::array<int64_t, 3>;

inline constexpr size_t code_levels = 4096;  // density codes 0..4095

// The codes of one frame's sample grid, R, G, B interleaved, column by
// column: the sample in column c and row r is at index p = c × rows + r.
struct SampleGrid {
  std::vector<int64_t> codes;
  int64_t columns = 0;
  int64_t rows = 0;
};

// Per channel (R, G, B) a lower and an upper percentile, hi > lo, range = hi − lo ≥ 1.
struct PercentileSet {
  Int3 lo{};
  Int3 hi{};
  Int3 range{};
  friend bool operator==(const PercentileSet&, const PercentileSet&) = default;
};

// Sample flags.
inline constexpr uint8_t flag_neutral = 0;
inline constexpr uint8_t flag_seed = 10;
inline constexpr uint8_t flag_base_coloured = 20;
inline constexpr uint8_t flag_grown = 30;

// Exclusion reasons.
inline constexpr uint8_t exclusion_none = 0;
inline constexpr uint8_t exclusion_roll_cast = 1;  // excluded, given the roll-average cast
inline constexpr uint8_t exclusion_flat_base = 2;  // excluded, flat near the base

// The labels of a pair fit.
inline constexpr const char* fit_label = "fit";
inline constexpr const char* fit_label_single_bin = "fallback (single bin)";
inline constexpr const char* fit_label_light = "fallback (summed weight <= 1)";
inline constexpr const char* fit_label_negative = "negative-slope fallback";
inline constexpr const char* fit_label_excluded = "excluded frame: grey world on itself";

// One channel pair's line (second channel against the first).
struct PairFit {
  std::string label;
  int64_t lo_bin = 0;
  int64_t hi_bin = 0;
  int64_t bins_used = 0;
  double weight = 0;  // summed weight of the bins used
  double slope = 0;
  double offset = 0;
  double trusted_slope = 0;
  double trusted_offset = 0;
};

struct GreyFit {
  std::optional<int64_t> trust_index;  // into Params trust
  std::optional<int64_t> trust;
  std::optional<double> mean_weight;  // mean of the three pairs' weights
  std::optional<Int3> cast;           // roll-average correction of a frame excluded with reason 1
  std::array<PairFit, 3> pairs;       // R to G, G to B, B to R
  Int3 mixed_mean{};                  // the frame means mixed with the base
  Int3 grey_world{};
  double grey_weight = 0;  // 0..1, the share of the grey world
  Int3 blended{};
  int64_t grey_count = 0;
  Int3 sl{};  // slopes, Q10
  Int3 al{};  // offsets in codes
};

struct CastFeatures {
  std::array<int64_t, 6> sector_weight{};
  int64_t dominant = 0;
  int64_t total_weight = 0;
  double hue_angle = 0;  // radians
  Int3 dominant_mean{};
  int64_t wedge_weight = 0;
  Int3 wedge_mean{};
  int64_t wedge_count = 0;
  int64_t wedge_share_index = 0;
  int64_t mean_weight_index = 0;
  int64_t neutral_index = 0;
  int64_t shadow_share = 0;
  int64_t spread_index = 0;
  int64_t cluster_index = 0;
  int64_t confidence = 0;
  int64_t spread_weight = 0;
  int64_t shadow_weight = 0;
  int64_t light_weight = 0;
  int64_t adjacency = 0;
  double strength = 0;  // 0..1
  int64_t opposite_weight = 0;
  Int3 opposite_mean{};
  int64_t opposite_count = 0;
  int64_t opposite_spread_index = 0;
  int64_t opposite_spread_weight = 0;
  int64_t denominator = 0;
  Int3 net{};
  int64_t hue_index = 0;
  double hue_factor = 0;
  Int3 own_cast{};     // R, 0, B
  Int3 pooled_cast{};  // averaged over similar frames
};

using ChannelLuts = std::array<std::vector<int64_t>, 3>;  // R, G, B; 4,096 entries each

// Per-sample values that the analysis writes in full as it goes: the
// allocator leaves them unset until then instead of zero-filling a list
// that is overwritten at once.
using SampleValues = std::vector<int64_t, PixelBufferAllocator<int64_t>>;

struct FrameAnalysis {
  GreyFit grey_fit;
  std::vector<int64_t> codes;  // the input codes
  SampleValues scaled;         // after the channel scale
  SampleValues sums;           // per sample, the 16-bit normalised sum
  SampleValues bins;           // per sample, its level bin
  SampleValues norm;           // three 16-bit normalised values per sample
  SampleValues chroma2;        // per sample, squared chroma of that normalisation
  std::vector<uint8_t> flags;    // flag_neutral, flag_seed, flag_base_coloured, flag_grown
  ChannelLuts lut;               // grey-balance tables
  std::vector<std::pair<int64_t, double>> pool;  // frames pooled for the cast: index, weight
  CastFeatures features;
  ChannelLuts tone_lut;  // slope-bounded tables
  int64_t columns = 0;
  int64_t rows = 0;
  int64_t n = 0;
  PercentileSet slot_a;  // all samples
  PercentileSet slot_b;  // without base-coloured samples
  PercentileSet slot_c;  // without base-coloured samples and provisional seeds
  PercentileSet slot_d;  // neutral samples after growing
  Int3 mean{};
  int64_t base_coloured = 0;
  int64_t seeds = 0;  // base_coloured plus the seeds
  int64_t coloured = 0;
  int64_t grey_count = 0;
  Int3 grey_sum{};
  Int3 sl{};  // Q10 slopes of the grey balance (the roll-average cast's unit slopes for reason 1)
  Int3 al{};  // offsets of the grey balance
  Int3 bounded_slope{};
  Int3 intercept{};
  Int3 mean_shift{};
  bool excluded = false;
  uint8_t exclusion = exclusion_none;
};

struct RollAnalysis {
  std::vector<FrameAnalysis> frames;
  Int3 scale{};        // the caller's scale (the roll's gains)
  Int3 caller_base{};  // the caller's base codes after scaling
  Int3 base_used{};
  int64_t slope_floor = 0;
  int64_t slope_ceiling = 0;
  int64_t count_factor = 0;
  int64_t hd_shift = 0;
  Int3 occupied_bins{};  // of the pair histograms R to G, G to B, B to R
  bool hd_enabled = false;
  std::optional<std::vector<int64_t>> hd_table;  // 4,096 entries
};

// The analysis of all frames of a roll: base = the roll's base codes (a G
// of 0 means the roll has no base), scale = per-channel Q10 multipliers of
// every code and of the base. Takes the grids' code lists over. Every
// grid must hold at least one sample and columns × rows code triples.
// Every frame of the result holds its samples and tables.
Result<RollAnalysis> analyse_roll_frames(std::vector<SampleGrid> frames, const Int3& base, const Int3& scale,
                                         const LegacyTables& tables);

// The frames of a roll for an analysis in passes: frame i's grid, made
// afresh each time it is asked for. Within one pass frames are asked for
// in roll order, 0 to count() − 1, and the next pass starts again at 0.
class RollGrids {
 public:
  virtual ~RollGrids() = default;
  [[nodiscard]] virtual size_t count() const = 0;
  virtual Result<SampleGrid> grid(size_t i) = 0;
};

// The same analysis as analyse_roll_frames in passes over the grids, each
// frame's samples made again for each pass that reads them (statistics;
// exclusion, grey worlds and pair histograms; cast features) and given up
// before the next frame's are made: what it holds between frames is the
// frames' summaries, so its memory does not grow with a frame's sample
// count times the roll's length. The frames of the result are summaries:
// no per-sample lists and no tables (restore_frame_samples gives them
// back, one frame at a time), and a pool list only with keep_pools (on a
// roll of alike frames each frame's lists most of the roll, so that they
// would grow with the square of its length).
Result<RollAnalysis> analyse_roll_in_passes(RollGrids& frames, const Int3& base, const Int3& scale,
                                            const LegacyTables& tables, bool keep_pools = false);

// Frame i of an analysis in passes with its samples and tables made again
// from its grid (the same grid it was analysed from): the record
// analyse_roll_frames gives. base and scale as the analysis had them.
Result<FrameAnalysis> restore_frame_samples(const RollAnalysis& analysis, size_t i, SampleGrid grid, const Int3& base,
                                            const LegacyTables& tables);

// Gives up a frame's per-sample lists and tables (codes to flags, lut,
// tone_lut), keeping its summary.
void release_frame_samples(FrameAnalysis& f);

// The pieces, for the steps that build on them and for tests.

// Per-channel percentiles of code triples; with a mask only the samples
// whose byte is 0 count. None when no sample counts.
std::optional<PercentileSet> channel_percentiles(std::span<const int64_t> codes,
                                                 std::optional<std::span<const uint8_t>> mask, int64_t pct_lo,
                                                 int64_t pct_hi);

struct NormalisedSamples {
  std::vector<int64_t> norm;     // three per sample
  std::vector<int64_t> chroma2;  // one per sample
  std::vector<int64_t> thr2;     // one per sample: the squared neutral threshold of its bin
};
// Every channel stretched to the green range of `set`, the squared chroma
// and the neutral threshold by level bin.
Result<NormalisedSamples> normalise_samples(std::span<const int64_t> codes, const PercentileSet& set,
                                            std::span<const int64_t> bins, const LegacyTables& tables);

// Three tables of 4,096 entries: entry i of channel c is
// clamp(al_c + trunc(i × sl_c / 1024), 0, 4095).
ChannelLuts build_channel_luts(const Int3& sl, const Int3& al);

// The blocked pairwise sum of the fit: plain below 8 values, eight lanes up
// to 128, halves (at a multiple of 8) above.
double pairwise_sum(std::span<const double> values);

// Whether each (a, b) point lies inside the hue wedge about `angle`.
std::vector<bool> hue_wedge_mask(double angle, std::span<const std::array<int64_t, 2>> points,
                                 const LegacyTables& tables);

struct WeightedMean {
  int64_t weight_sum = 0;
  Int3 mean{};
  int64_t count = 0;
};
// The weight-averaged triple of the samples at `indices` (triples: three
// codes per sample).
Result<WeightedMean> weighted_triple_mean(std::span<const int64_t> indices, std::span<const int64_t> triples,
                                          std::span<const int64_t> weights);

}  // namespace ostrel::legacy
