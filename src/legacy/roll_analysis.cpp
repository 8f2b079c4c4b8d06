#include "legacy/roll_analysis.h"

#include "base/num.h"
#include "legacy/brightness.h"
#include "legacy/fixed_point.h"
#include "legacy/frame_sampling.h"
#include "legacy/roll_smoothing.h"
#include "legacy/subject_step.h"
#include "legacy/tables/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace ostrel::legacy {
namespace {

int32_t low32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
ChannelInts low32(const Int3& x) { return {low32(x[0]), low32(x[1]), low32(x[2])}; }
uint64_t low32u(int64_t x) { return static_cast<uint32_t>(static_cast<uint64_t>(x)); }

int64_t abs_sat(int64_t x) {
  return x == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : std::llabs(x);
}

// The hue plane of a triple of code differences: a along red–green, b
// along blue against the other two.
struct Hue {
  double a = 0, b = 0;
};
Hue hue_of(double r, double g, double bl, const KTone& k) {
  return {k.cos30 * r - k.cos30 * g, bl - k.half * r - k.half * g};
}
double radius(const Hue& h, const KTone& k) {
  const double r = std::sqrt(h.a * h.a + h.b * h.b);
  return r == 0 ? k.min_r : r;
}

// The weight of a cast surface at radius r and concentration c.
double surface_weight(const KToneSurface& w, int64_t r, int64_t c) {
  if (r < w.r0 || c < w.c0) return 0;
  return std::min(1.0, (static_cast<double>(r - w.r0) * w.kr + static_cast<double>(c - w.c0) * w.kc) * w.half);
}

// The codes of every prescan pixel of a frame, column by column: what the
// subject step sees as its image turned across the strip. Codes fit 12
// bits, so each frame's are kept in 16: a quarter of the prescan's own
// size, which lets the prescan go before the frames are analysed.
std::vector<uint16_t> frame_columns(const LegacyPrescan& prescan, std::span<const int64_t> codes,
                                    const PrescanFrame& frame) {
  std::vector<uint16_t> out((frame.x1 - frame.x0) * prescan.height * 3);
  uint16_t* o = out.data();
  for (uint64_t x = frame.x0; x < frame.x1; ++x)
    for (uint64_t y = 0; y < prescan.height; ++y, o += 3) {
      const int64_t* in = codes.data() + (y * prescan.width + x) * 3;
      for (size_t c = 0; c < 3; ++c) o[c] = static_cast<uint16_t>(in[c]);
    }
  return out;
}

// Gives up what x holds. `x = {}` would not: on a vector it assigns an
// empty list, which keeps the buffer.
template <class T>
void free_all(T& x) {
  x = T();
}

// A frame's samples and tables once its decisions are made: nothing after
// that reads them (the records take the frame's measures), and keeping
// them for every frame of a long roll would cost more than the roll's
// prescan.
void release_frame_samples(FrameAnalysis& f) {
  free_all(f.codes);
  free_all(f.scaled);
  free_all(f.sums);
  free_all(f.bins);
  free_all(f.norm);
  free_all(f.chroma2);
  free_all(f.flags);
  free_all(f.lut);
  free_all(f.tone_lut);
}

FrameDiag frame_diag(const FrameAnalysis& f, const FrameCast& cast, const FrameBrightness& b, int64_t g_raw,
                     SubjectStepResult subject) {
  FrameDiag d;
  d.w = low32u(f.rows);
  d.h = low32u(f.columns);
  d.n = low32u(f.n);
  d.slot_a_lo = low32(f.slot_a.lo);
  d.slot_a_hi = low32(f.slot_a.hi);
  d.slot_d_lo = low32(f.slot_d.lo);
  d.slot_d_hi = low32(f.slot_d.hi);
  d.mean = low32(f.mean);
  d.base_coloured = low32u(f.base_coloured);
  d.seeds = low32u(f.seeds);
  d.coloured = low32u(f.coloured);
  d.window = low32u(f.grey_count);
  d.raw_slope = low32(f.sl);
  d.raw_offset = low32(f.al);
  d.cast = low32(f.features.pooled_cast);
  d.al = low32(cast.own);
  d.sl = low32(cast.reference);
  for (size_t k = 0; k < brightness_feature_count; ++k) d.features[k] = low32(b.features[k]);
  d.corr_raw = low32(b.corr);
  d.g_raw = low32(g_raw);
  SubjectDiag& s = d.subject;
  s.info = std::move(subject.info);
  s.count = subject.count;
  s.records = std::move(subject.records);
  s.score_source = std::move(subject.score_source);
  s.mask_pixels =
      static_cast<uint64_t>(std::count_if(subject.mask.begin(), subject.mask.end(), [](uint8_t m) { return m != 0; }));
  s.print_w = low32(subject.frame_w);
  s.print_h = low32(subject.frame_h);
  s.cx = low32(subject.cx);
  s.cy = low32(subject.cy);
  s.face = b.face;
  return d;
}

}  // namespace

Result<FrameCast> frame_colour_cast(const FrameAnalysis& f, std::span<const int64_t> toned,
                                    const LegacyTables& tables) {
  const KTone& k = tables.constants.tone;
  const Params& p = tables.params;
  const int64_t n = std::min({f.n, static_cast<int64_t>(toned.size() / 3), static_cast<int64_t>(f.bins.size()),
                              static_cast<int64_t>(f.chroma2.size()), static_cast<int64_t>(f.sums.size())});
  const int64_t lo = f.slot_a.lo[1];
  const int64_t range_g = f.slot_a.range[1];
  const auto t2_last = static_cast<int64_t>(p.chroma_t2.size()) - 1;
  if (t2_last < 0) return fail("chroma_t2 is empty");
  auto t = [&](int64_t i, size_t c) { return toned[static_cast<size_t>(i) * 3 + c]; };

  // 1. Neutral samples and their mean codes.
  std::vector<uint8_t> neutral(static_cast<size_t>(std::max<int64_t>(n, 0)), 0);
  Int3 sum{};
  int64_t m = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t idx = std::clamp<int64_t>(f.bins[static_cast<size_t>(i)], 0, t2_last);
    const int64_t limit = p.chroma_t2[static_cast<size_t>(idx)];
    if (limit * limit > f.chroma2[static_cast<size_t>(i)]) {
      neutral[static_cast<size_t>(i)] = 1;
      ++m;
      for (size_t c = 0; c < 3; ++c) sum[c] += t(i, c);
    }
  }
  Int3 mean{};
  if (m > 0)
    for (size_t c = 0; c < 3; ++c) mean[c] = OSTREL_TRY(cdiv(sum[c], m));

  // 2. Levels scaled to the green range: flat frames are stretched more.
  int64_t pct;
  if (range_g >= p.one_d) pct = k.sig_full;
  else if (range_g < OSTREL_TRY(cdiv(p.one_d, 2))) pct = k.sig_flat;
  else pct = OSTREL_TRY(cdiv(100 * p.one_d, range_g));
  std::vector<int64_t> level(neutral.size());
  for (int64_t i = 0; i < n; ++i)
    level[static_cast<size_t>(i)] = OSTREL_TRY(cdiv(f.sums[static_cast<size_t>(i)] * pct, 100));

  FrameCast out;
  // 3. The brightest neutral samples, up to the highlight quota.
  const int64_t quota = OSTREL_TRY(cdiv(p.tone_cap * n, 100));
  int64_t taken = 0;
  Int3 dsum{};
  for (int64_t i = 0; i < n && quota > 0 && taken < quota; ++i) {
    if (!neutral[static_cast<size_t>(i)] || level[static_cast<size_t>(i)] <= k.hl_level) continue;
    ++taken;
    for (size_t c = 0; c < 3; ++c) dsum[c] += t(i, c) - lo;
  }

  if (taken > 0) {
    // 4. The highlights' hue.
    Int3 d{};
    for (size_t c = 0; c < 3; ++c) d[c] = OSTREL_TRY(cdiv(dsum[c], taken));
    const Hue hl = hue_of(static_cast<double>(d[0]), static_cast<double>(d[1]), static_cast<double>(d[2]), k);
    const double rho = radius(hl, k);

    // 5. How concentrated the brighter samples are about that hue.
    const int64_t bins = std::max<int64_t>(k.cos_bins, 1);
    std::vector<int64_t> counters(static_cast<size_t>(bins), 0);
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (level[static_cast<size_t>(i)] <= k.test_level) continue;
      const Hue s = hue_of(static_cast<double>(t(i, 0) - lo), static_cast<double>(t(i, 1) - lo),
                           static_cast<double>(t(i, 2) - lo), k);
      const double rho_k = radius(s, k);
      const int64_t cosine = trunc_to_i64(((hl.a * s.a + hl.b * s.b) / rho) * k.cos_scale / rho_k + 0.5);
      const int64_t index = std::clamp<int64_t>(sat_add<int64_t>(cosine, 100), 0, bins - 1);
      ++counters[static_cast<size_t>(index)];
      ++total;
    }
    const int64_t cut = OSTREL_TRY(cdiv(total * k.cos_pct, 100));
    int64_t conc = 0, running = 0;
    for (int64_t b = 0; b < bins; ++b) {
      running += counters[static_cast<size_t>(b)];
      if (running >= cut) {
        conc = b;
        break;
      }
    }
    conc = std::min(conc, k.c_max);
    const int64_t r = std::min(std::max<int64_t>(trunc_to_i64(rho + 0.5), 0), k.r_max);

    // 6. Weights: the cast surfaces, the highlight count, blue and direction.
    const double w1 = surface_weight(k.w1, r, conc), w2 = surface_weight(k.w2, r, conc);
    const auto h = static_cast<double>(taken);
    double ramp = 1;
    if (h < k.count_ramp[0]) ramp = 0;
    else if (h < k.count_ramp[1]) ramp = (h - (k.count_ramp[0] - 1)) * k.count_ramp[2];
    double blue;
    if (hl.b >= k.blue_ramp[0]) blue = 0;
    else if (hl.b < 0) blue = 1;
    else blue = 1 - hl.b * k.blue_ramp[1];
    const int64_t dir = hl.a == 0 ? trunc_to_i64(k.dir_ramp[3]) : abs_sat(trunc_to_i64(hl.b / hl.a + 0.5));
    double p1 = 0.5, p2 = 0.5;
    const auto dd = static_cast<double>(dir);
    if (dd < k.dir_ramp[0]) {
      p1 = hl.a < 0 ? 0 : 1;
      p2 = hl.a < 0 ? 1 : 0;
    } else if (dd < k.dir_ramp[1]) {
      const double x = 1 - (dd - (k.dir_ramp[0] - 1)) * k.dir_ramp[2];
      p1 = hl.a < 0 ? 1 - x : x;
      p2 = hl.a < 0 ? x : 1 - x;
    }
    const double s = ramp * (w1 * p1 * blue + w2 * 0.5 * blue * p2);

    // 7. The own estimate, held to the cap.
    const double a_est = static_cast<double>(mean[0] + mean[1]) * s;
    const double b_est = static_cast<double>(mean[2] + mean[1]) * s;
    const double measure =
        std::sqrt((b_est - k.half * a_est) * (b_est - k.half * a_est) + (k.cos30 * a_est) * (k.cos30 * a_est));
    const double scale = measure >= k.cap[0] ? k.cap[0] / measure : 1;
    out.own = {round_half_up(a_est * scale), 0, round_half_up(b_est * scale)};
  }

  // 8., 9. Blended with the pooled cast as far as that is the stronger.
  out.reference = f.excluded ? Int3{} : f.features.pooled_cast;
  const Int3& own = out.own;
  const Int3& ref = out.reference;
  const double q = static_cast<double>(own[0] * own[0] + own[2] * own[2]);
  double weight = 1;
  if (q != 0) {
    const double ratio = std::sqrt(static_cast<double>(ref[0] * ref[0] + ref[2] * ref[2])) / std::sqrt(q);
    const auto& blend = k.blend;
    weight = ratio <= blend[0] ? 0 : ratio <= blend[1] ? ratio - blend[0] : 1;
  }
  out.v = {round_half_up(static_cast<double>(own[0]) * (1 - weight) + static_cast<double>(ref[0]) * weight), 0,
           round_half_up(static_cast<double>(own[2]) * (1 - weight) + static_cast<double>(ref[2]) * weight)};
  return out;
}

namespace {

// The whole analysis; `release`, when given, is the prescan's own picture,
// emptied as soon as its density codes are made.
Result<RollDecisions> analyse_roll(const LegacyPrescan& prescan, std::vector<double>* release,
                                   const std::optional<std::array<double, 3>>& roll_base,
                                   const std::optional<double>& zero_anchor, const Int3& gains,
                                   const LegacyTables& tables) {
  const Params& p = tables.params;
  const Int3 default_base{p.default_base[0], p.default_base[1], p.default_base[2]};

  // 1.–4. Reference, codes, the base in the gaps, the frames' grids. The
  // roll's codes are dropped once the grids and each frame's columns hold
  // theirs.
  const std::array<double, 3> reference = OSTREL_TRY(legacy_reference(roll_base, zero_anchor));
  GapBase gap;
  std::vector<FrameSamples> sampled;
  std::vector<std::vector<uint16_t>> columns;
  {
    const std::vector<int64_t> codes = legacy_density_codes(prescan.samples, reference, default_base);
    if (release != nullptr) free_all(*release);
    gap = measure_gap_base(prescan, codes, default_base);
    sampled = OSTREL_TRY(sample_prescan_frames(prescan, codes, tables));
    columns.reserve(sampled.size());
    for (size_t i = 0; i < sampled.size(); ++i) columns.push_back(frame_columns(prescan, codes, prescan.frames[i]));
  }
  const Int3& conditioned = gap.base_conditioned;

  // 5. All frames analysed at once.
  std::vector<SampleGrid> grids;
  grids.reserve(sampled.size());
  for (FrameSamples& s : sampled) grids.push_back(std::move(s.grid));
  RollAnalysis roll = OSTREL_TRY(analyse_roll_frames(std::move(grids), conditioned, gains, tables));
  const size_t count = std::min(roll.frames.size(), sampled.size());

  int64_t widest = 0;
  for (const PrescanFrame& f : prescan.frames) widest = std::max(widest, static_cast<int64_t>(f.x1 - f.x0));
  std::optional<std::span<const int64_t>> hd;
  if (roll.hd_table) hd = std::span<const int64_t>(*roll.hd_table);

  // 6., 7. Frame by frame: tone, cast, subject, brightness.
  std::vector<FrameCast> casts;
  std::vector<FrameBrightness> brightness;
  std::vector<SubjectStepResult> subjects;
  for (size_t i = 0; i < count; ++i) {
    FrameAnalysis& f = roll.frames[i];
    const std::array<std::span<const int64_t>, 3> curves{f.tone_lut[0], f.tone_lut[1], f.tone_lut[2]};
    const auto toned = OSTREL_TRY(tone_convert(f.codes, {.scale = gains, .curves = curves, .hd = hd}));
    casts.push_back(OSTREL_TRY(frame_colour_cast(f, toned, tables)));

    const PrescanFrame& frame = prescan.frames[i];
    const std::vector<int64_t> pixels(columns[i].begin(), columns[i].end());
    free_all(columns[i]);
    SubjectStepInput input;
    input.codes = pixels;
    input.w = static_cast<int64_t>(prescan.height);
    input.h = static_cast<int64_t>(frame.x1 - frame.x0);
    input.gains = gains;
    input.tone_lut = curves;
    input.v = casts.back().v;
    input.wide = widest;
    subjects.push_back(run_subject_step(input, tables));

    // The frame's own grid codes, which the analysis keeps.
    const FrameBrightnessInputs frame_inputs{.analysis = f,
                                             .frame_codes = f.codes,
                                             .gains = gains,
                                             .v = casts.back().v,
                                             .hd_table = hd,
                                             .roll_base = gap.base,
                                             .roll_base_conditioned = conditioned,
                                             .subject = subjects.back(),
                                             .geometry = sampled[i].geometry};
    brightness.push_back(OSTREL_TRY(decide_frame_brightness(frame_inputs, tables)));
    release_frame_samples(f);
  }
  std::vector<int64_t> g_raw;
  for (const FrameBrightness& b : brightness) g_raw.push_back(b.g);

  // 8. The roll pass, then the records.
  const auto smoothed = OSTREL_TRY(smooth_roll_brightness(brightness, tables));
  RollDecisions out;
  out.schema = std::string(legacy_decisions_schema);
  out.reference = reference;
  out.mapping_offset = low32(default_base);
  out.base = low32(gap.base);
  out.base_path = gap.path;
  out.base_conditioned = low32(conditioned);
  out.gains = low32(roll.scale);
  out.slope_min = low32(roll.slope_floor);
  out.slope_max = low32(roll.slope_ceiling);
  out.frame_count_factor = low32(roll.count_factor);
  out.hd_enabled = roll.hd_enabled;
  out.hd_shift = low32(roll.hd_shift);
  for (size_t i = 0; i < count; ++i) {
    const FrameAnalysis& f = roll.frames[i];
    const FrameBrightness& b = brightness[i];
    FrameDecisions d;
    d.index = prescan.frames[i].number;
    d.x0 = prescan.frames[i].x0;
    d.x1 = prescan.frames[i].x1;
    d.exclusion = f.exclusion;
    d.slope = low32(f.bounded_slope);
    d.offset = low32(f.intercept);
    d.v = low32(casts[i].v);
    d.a0 = low32(smoothed[i].a0);
    d.g = low32(smoothed[i].g);
    d.aim = low32(b.aim);
    d.latd = low32(b.latd);
    d.corr = low32(b.corr);
    d.diag = frame_diag(f, casts[i], b, g_raw[i], std::move(subjects[i]));
    out.frames.push_back(std::move(d));
  }
  return out;
}

}  // namespace

Result<RollDecisions> analyse_legacy_roll(const LegacyPrescan& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables) {
  return analyse_roll(prescan, nullptr, roll_base, zero_anchor, gains, tables);
}

Result<RollDecisions> analyse_legacy_roll(LegacyPrescan&& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables) {
  return analyse_roll(prescan, &prescan.samples, roll_base, zero_anchor, gains, tables);
}

}  // namespace ostrel::legacy
