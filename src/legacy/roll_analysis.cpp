#include "legacy/roll_analysis.h"

#include "base/num.h"
#include "legacy/brightness.h"
#include "legacy/density_code_table.h"
#include "legacy/fixed_point.h"
#include "legacy/frame_sampling.h"
#include "legacy/roll_smoothing.h"
#include "legacy/subject_step.h"
#include "legacy/tables/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::legacy {
namespace {

int32_t low32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
ChannelInts low32(const Int3& x) { return {low32(x[0]), low32(x[1]), low32(x[2])}; }
uint64_t low32u(int64_t x) { return static_cast<uint32_t>(static_cast<uint64_t>(x)); }

int64_t abs_saturated(int64_t x) {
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

// The prescan's density codes, one column after the other: all rows of a
// column, R, G, B each, as 12-bit codes in 16 bits.
class CodeColumns {
 public:
  virtual ~CodeColumns() = default;
  virtual void restart() = 0;
  // The next column's codes (height × 3 values).
  virtual Result<void> next(std::span<uint16_t> codes) = 0;
  // Every column's codes, column after column, when the source holds them
  // all: windows are then lent out of them rather than copied.
  [[nodiscard]] virtual std::optional<std::span<const uint16_t>> held() const { return std::nullopt; }
};

// Column x of a picture held in memory, its rows gathered into one column.
void gather_column(const LegacyPrescan& prescan, uint64_t x, std::span<double> samples) {
  for (uint64_t y = 0; y < prescan.height; ++y) std::copy_n(prescan.pixel(x, y), 3, samples.data() + y * 3);
}

// The codes of a prescan picture held in memory, each column's made again
// through the formula every time a pass reads it: the plain form, kept to
// check the stored codes against.
class FormulaColumns final : public CodeColumns {
 public:
  FormulaColumns(const LegacyPrescan& prescan, const std::array<double, 3>& reference,
                 const std::array<int64_t, 3>& default_base)
      : prescan_(prescan), reference_(reference), default_base_(default_base), samples_(prescan.height * 3) {}
  void restart() override { x_ = 0; }
  Result<void> next(std::span<uint16_t> codes) override {
    if (x_ >= prescan_.width) return fail_fmt("the prescan has no column {}", x_);
    gather_column(prescan_, x_, samples_);
    ++x_;
    const std::vector<int64_t> coded = legacy_density_codes(samples_, reference_, default_base_);
    std::copy(coded.begin(), coded.end(), codes.begin());
    return {};
  }

 private:
  const LegacyPrescan& prescan_;
  std::array<double, 3> reference_;
  std::array<int64_t, 3> default_base_;
  std::vector<double> samples_;
  uint64_t x_ = 0;
};

// The codes of a whole prescan made once, column by column, for every pass
// to read (a quarter of the picture's size, so that the picture may go).
class StoredColumns final : public CodeColumns {
 public:
  StoredColumns(const LegacyPrescan& prescan, const DensityCodeTable& table) : StoredColumns(prescan) {
    // Row by row through the picture, each pixel's codes to its column.
    for (uint64_t y = 0; y < prescan.height; ++y) {
      const double* row = prescan.pixel(0, y);
      uint16_t* to = codes_.data() + y * 3;
      for (uint64_t x = 0; x < prescan.width; ++x, row += 3, to += column_values_)
        for (size_t c = 0; c < 3; ++c) to[c] = table.code(c, row[c]);
    }
  }
  // Laid straight from the stream's bands of rows as the picture is made,
  // side by side on the pool: no picture is held.
  // The code table is made on the pool beside the first tile columns' reading.
  static Result<std::vector<uint16_t>> laid(const PrescanStream& stream, const std::array<double, 3>& reference,
                                            const Int3& default_base) {
    const LegacyPrescan& shape = stream.shape();
    const size_t column_values = shape.height * 3;
    std::vector<uint16_t> codes(shape.width * column_values);
    std::optional<DensityCodeTable> table;
    OSTREL_TRY(stream.lay_picture(
        [&](uint64_t x, uint64_t y0, std::span<const double> values) {
          // A column's rows lie together, so a band's rows are one run.
          table->codes(values, std::span(codes).subspan(x * column_values + y0 * 3, values.size()));
        },
        [&] { table.emplace(DensityCodeTable::made_on_pool(reference, default_base)); }));
    return codes;
  }
  // Codes made before, column after column.
  StoredColumns(const LegacyPrescan& shape, std::vector<uint16_t>&& codes)
      : column_values_(shape.height * 3), codes_(std::move(codes)) {}
  void restart() override { x_ = 0; }
  Result<void> next(std::span<uint16_t> codes) override {
    const size_t n = column_values_;
    if ((x_ + 1) * n > codes_.size()) return fail_fmt("the prescan has no column {}", x_);
    std::copy_n(codes_.begin() + static_cast<std::ptrdiff_t>(x_ * n), n, codes.begin());
    ++x_;
    return {};
  }
  [[nodiscard]] std::optional<std::span<const uint16_t>> held() const override { return codes_; }

 private:
  explicit StoredColumns(const LegacyPrescan& shape)
      : column_values_(shape.height * 3), codes_(shape.width * column_values_) {}

  size_t column_values_;
  std::vector<uint16_t> codes_;
  uint64_t x_ = 0;
};

// The codes of the prescan as its stream makes it from the scan file.
class StreamColumns final : public CodeColumns {
 public:
  StreamColumns(PrescanStream& stream, const DensityCodeTable& table)
      : stream_(stream), table_(table), samples_(stream.shape().height * 3) {}
  void restart() override { stream_.restart(); }
  Result<void> next(std::span<uint16_t> codes) override {
    OSTREL_TRY(stream_.next(samples_));
    table_.codes(samples_, codes);
    return {};
  }

 private:
  PrescanStream& stream_;
  const DensityCodeTable& table_;
  std::vector<double> samples_;
};

// A window of consecutive prescan columns over the code columns: the
// columns asked for, and none before them. Windows asked for in column
// order read the prescan once; a window that starts before the last one
// (the next pass over the roll) begins it again.
class ColumnWindow {
 public:
  ColumnWindow(CodeColumns& source, uint64_t height) : source_(source), column_values_(height * 3) {}

  // Columns lo .. hi − 1, column by column (height × 3 codes each).
  Result<std::span<const uint16_t>> columns(uint64_t lo, uint64_t hi) {
    const size_t n = column_values_;
    if (const auto all = source_.held()) {
      const uint64_t width = n == 0 ? 0 : all->size() / n;
      if (hi > width) return fail_fmt("the prescan has no column {}", width);
      return all->subspan(lo * n, (hi - lo) * n);
    }
    if (lo < first_) {
      source_.restart();
      first_ = made_ = 0;
      codes_.clear();
    }
    const uint64_t drop = std::min(lo, made_) - first_;
    codes_.erase(codes_.begin(), codes_.begin() + static_cast<std::ptrdiff_t>(drop * n));
    first_ += drop;
    for (std::vector<uint16_t> skipped(n); made_ < lo; ++made_) OSTREL_TRY(source_.next(skipped));
    first_ = std::max(first_, lo);
    for (; made_ < hi; ++made_) {
      codes_.resize(codes_.size() + n);
      OSTREL_TRY(source_.next(std::span<uint16_t>(codes_).last(n)));
    }
    return std::span<const uint16_t>(codes_).subspan((lo - first_) * n, (hi - lo) * n);
  }

 private:
  CodeColumns& source_;
  size_t column_values_;
  std::vector<uint16_t> codes_;  // columns first_ .. made_ − 1
  uint64_t first_ = 0;
  uint64_t made_ = 0;
};

// The prescan columns a frame's analysis reads: its own, and those its
// grid samples (the same unless the margins are negative).
struct FrameWindow {
  uint64_t lo = 0;
  uint64_t hi = 0;
};
FrameWindow frame_window(const PrescanFrame& frame, const SampleGeometry& g) {
  return {std::min(frame.x0, grid_first_column(frame, g)), std::max(frame.x1, grid_last_column(frame, g) + 1)};
}

// Frame i's grid from its window of the prescan.
SampleGrid grid_in_window(const PrescanFrame& frame, const SampleGeometry& g, const FrameWindow& w,
                          std::span<const uint16_t> codes, uint64_t height) {
  return sample_frame_grid(frame, g, [&](uint64_t x, uint64_t y, size_t c) {
    return static_cast<int64_t>(codes[((x - w.lo) * height + y) * 3 + c]);
  });
}

// The frames' grids for the analysis in passes, each made from the
// prescan's columns as the pass reaches them.
class WindowGrids final : public RollGrids {
 public:
  WindowGrids(ColumnWindow& window, const LegacyPrescan& shape, const std::vector<SampleGeometry>& geometry)
      : window_(window), shape_(shape), geometry_(geometry) {}
  [[nodiscard]] size_t count() const override { return geometry_.size(); }
  Result<SampleGrid> grid(size_t i) override {
    const PrescanFrame& frame = shape_.frames[i];
    const FrameWindow w = frame_window(frame, geometry_[i]);
    const std::span<const uint16_t> codes = OSTREL_TRY(window_.columns(w.lo, w.hi));
    return grid_in_window(frame, geometry_[i], w, codes, shape_.height);
  }

 private:
  ColumnWindow& window_;
  const LegacyPrescan& shape_;
  const std::vector<SampleGeometry>& geometry_;
};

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
    const int64_t dir = hl.a == 0 ? trunc_to_i64(k.dir_ramp[3]) : abs_saturated(trunc_to_i64(hl.b / hl.a + 0.5));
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

std::array<int64_t, 3> default_base_of(const LegacyTables& tables) {
  const Params& p = tables.params;
  return {p.default_base[0], p.default_base[1], p.default_base[2]};
}

// The film base from the gap columns' middle rows: one pass over the prescan.
Result<GapBase> gap_base(ColumnWindow& window, const LegacyPrescan& shape, const std::array<int64_t, 3>& default_base) {
  GapBaseCount count(shape.width, shape.gaps);
  const uint64_t q = shape.height / 4;
  if (count.gap_columns() > 0)
    for (uint64_t x = 0; x < shape.width; ++x) {
      if (!count.in_gap(x)) continue;
      const std::span<const uint16_t> column = OSTREL_TRY(window.columns(x, x + 1));
      // The middle half of the rows, away from the film's edges.
      for (uint64_t y = q; y + q < shape.height; ++y)
        for (size_t c = 0; c < 3; ++c) count.add(c, column[y * 3 + c]);
    }
  return count.result(default_base);
}

// The whole analysis over the prescan of `shape` (its size, frames and
// gaps) whose density codes `source` gives column by column.
Result<RollDecisions> analyse_roll(const LegacyPrescan& shape, CodeColumns& source,
                                   const std::array<double, 3>& reference, const Int3& gains,
                                   const LegacyTables& tables) {
  const Int3 default_base = default_base_of(tables);

  // 2.–3. The base in the gaps and where each frame's grid sits. Only a
  // window of the prescan's columns is held at a time: a frame's, or one
  // gap column.
  ColumnWindow window(source, shape.height);
  const GapBase gap = OSTREL_TRY(gap_base(window, shape, default_base));
  const Int3& conditioned = gap.base_conditioned;
  std::vector<SampleGeometry> geometry;
  geometry.reserve(shape.frames.size());
  for (const PrescanFrame& frame : shape.frames)
    geometry.push_back(OSTREL_TRY(frame_geometry(frame, shape.width, shape.height, tables)));

  // 4.–5. The frame analysis, in passes over the frames that each make a
  // frame's grid again from its columns.
  WindowGrids grids(window, shape, geometry);
  const RollAnalysis roll = OSTREL_TRY(analyse_roll_in_passes(grids, conditioned, gains, tables));
  const size_t count = std::min(roll.frames.size(), geometry.size());

  int64_t widest = 0;
  for (const PrescanFrame& f : shape.frames) widest = std::max(widest, static_cast<int64_t>(f.x1 - f.x0));
  std::optional<std::span<const int64_t>> hd;
  if (roll.hd_table) hd = std::span<const int64_t>(*roll.hd_table);

  // 6., 7. Frame by frame: tone, cast, subject, brightness, each frame's
  // samples and tables made again from its columns, and gone before the
  // next frame's are made.
  std::vector<FrameCast> casts;
  std::vector<FrameBrightness> brightness(count);
  std::vector<SubjectStepResult> subjects;  // the frame's, until its record is made
  std::vector<FrameDiag> diags;
  // 8. The roll pass, frame by frame as soon as the frames it reads are
  // decided; a frame's histograms go once no frame left to smooth reads
  // them. A failure of the roll pass is told after every frame is decided,
  // as a failed decision comes first.
  std::vector<SmoothedBrightness> smoothed;
  smoothed.reserve(count);
  const size_t reach = smoothing_reach(tables);
  std::optional<Error> smoothing_failed;
  auto smooth_decided = [&](size_t decided) {
    while (!smoothing_failed && smoothed.size() < decided && (decided == count || smoothed.size() + reach < decided)) {
      const size_t f = smoothed.size();
      auto s = smooth_frame_brightness(brightness, f, tables);
      if (!s.ok()) {
        smoothing_failed = std::move(s).error();
        return;
      }
      smoothed.push_back(*s);
      if (f >= reach) brightness[f - reach].channel_hist = std::vector<CodeHistogram>();
    }
  };
  for (size_t i = 0; i < count; ++i) {
    const PrescanFrame& frame = shape.frames[i];
    const FrameWindow w = frame_window(frame, geometry[i]);
    const std::span<const uint16_t> codes = OSTREL_TRY(window.columns(w.lo, w.hi));
    const FrameAnalysis f = OSTREL_TRY(restore_frame_samples(
        roll, i, grid_in_window(frame, geometry[i], w, codes, shape.height), conditioned, tables));
    const std::array<std::span<const int64_t>, 3> curves{f.tone_lut[0], f.tone_lut[1], f.tone_lut[2]};
    const auto toned = OSTREL_TRY(tone_convert(f.codes, {.scale = gains, .curves = curves, .hd = hd}));
    casts.push_back(OSTREL_TRY(frame_colour_cast(f, toned, tables)));

    // The codes of every prescan pixel of the frame, column by column:
    // what the subject step sees as its image turned across the strip.
    const size_t column_values = shape.height * 3;
    const auto own = codes.subspan((frame.x0 - w.lo) * column_values, (frame.x1 - frame.x0) * column_values);
    const std::vector<int64_t> pixels(own.begin(), own.end());
    SubjectStepInput input;
    input.codes = pixels;
    input.w = static_cast<int64_t>(shape.height);
    input.h = static_cast<int64_t>(frame.x1 - frame.x0);
    input.gains = gains;
    input.tone_lut = curves;
    input.v = casts.back().v;
    input.wide = widest;
    subjects.push_back(run_subject_step(input, tables));

    const FrameBrightnessInputs frame_inputs{.analysis = f,
                                             .frame_codes = f.codes,
                                             .gains = gains,
                                             .v = casts.back().v,
                                             .hd_table = hd,
                                             .roll_base = gap.base,
                                             .roll_base_conditioned = conditioned,
                                             .subject = subjects.back(),
                                             .geometry = geometry[i]};
    brightness[i] = OSTREL_TRY(decide_frame_brightness(frame_inputs, tables));
    // The frame's record of what it was decided on, so that its subject's
    // mask goes with the frame; g_raw is its contrast before the roll pass.
    diags.push_back(
        frame_diag(roll.frames[i], casts.back(), brightness[i], brightness[i].g, std::move(subjects.back())));
    subjects.pop_back();
    smooth_decided(i + 1);
  }
  if (smoothing_failed) return fail(std::move(*smoothing_failed));
  // The records.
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
    d.index = shape.frames[i].number;
    d.x0 = shape.frames[i].x0;
    d.x1 = shape.frames[i].x1;
    d.exclusion = f.exclusion;
    d.slope = low32(f.bounded_slope);
    d.offset = low32(f.intercept);
    d.v = low32(casts[i].v);
    d.a0 = low32(smoothed[i].a0);
    d.g = low32(smoothed[i].g);
    d.aim = low32(b.aim);
    d.latd = low32(b.latd);
    d.corr = low32(b.corr);
    d.diag = std::move(diags[i]);
    out.frames.push_back(std::move(d));
  }
  return out;
}

// Whether the picture holds every pixel its size says.
Result<void> check_picture(const LegacyPrescan& prescan) {
  if (prescan.samples.size() < prescan.width * prescan.height * 3)
    return fail_fmt("the prescan has {} density codes for {} x {} pixels", prescan.samples.size(), prescan.width,
                    prescan.height);
  return {};
}

}  // namespace

Result<RollDecisions> analyse_legacy_roll(const LegacyPrescan& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables) {
  const std::array<double, 3> reference = OSTREL_TRY(legacy_reference(roll_base, zero_anchor));
  OSTREL_TRY(check_picture(prescan));
  const DensityCodeTable table(reference, default_base_of(tables));
  StoredColumns columns(prescan, table);
  return analyse_roll(prescan, columns, reference, gains, tables);
}

Result<RollDecisions> analyse_legacy_roll(LegacyPrescan&& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables) {
  const std::array<double, 3> reference = OSTREL_TRY(legacy_reference(roll_base, zero_anchor));
  OSTREL_TRY(check_picture(prescan));
  const DensityCodeTable table(reference, default_base_of(tables));
  StoredColumns columns(prescan, table);
  // `= {}` would keep the buffer.
  std::vector<double>().swap(prescan.samples);
  return analyse_roll(prescan, columns, reference, gains, tables);
}

Result<RollDecisions> analyse_legacy_roll(PrescanStream& prescan, const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables) {
  const std::array<double, 3> reference = OSTREL_TRY(legacy_reference(roll_base, zero_anchor));
  const DensityCodeTable table(reference, default_base_of(tables));
  StreamColumns columns(prescan, table);
  return analyse_roll(prescan.shape(), columns, reference, gains, tables);
}

Result<RollDecisions> analyse_legacy_roll_read_once(const PrescanStream& prescan,
                                                    const std::optional<std::array<double, 3>>& roll_base,
                                                    const std::optional<double>& zero_anchor, const Int3& gains,
                                                    const LegacyTables& tables) {
  PrescanCodes codes = OSTREL_TRY(legacy_prescan_codes(prescan, roll_base, zero_anchor, tables));
  return analyse_legacy_roll(std::move(codes), gains, tables);
}

Result<PrescanCodes> legacy_prescan_codes(const PrescanStream& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const LegacyTables& tables) {
  PrescanCodes out;
  out.reference = OSTREL_TRY(legacy_reference(roll_base, zero_anchor));
  out.codes = OSTREL_TRY(StoredColumns::laid(prescan, out.reference, default_base_of(tables)));
  out.shape = prescan.shape();
  return out;
}

Result<RollDecisions> analyse_legacy_roll(PrescanCodes&& codes, const Int3& gains, const LegacyTables& tables) {
  if (codes.codes.size() != codes.shape.width * codes.shape.height * 3)
    return fail_fmt("the prescan has {} density codes for {} x {} pixels", codes.codes.size(), codes.shape.width,
                    codes.shape.height);
  StoredColumns columns(codes.shape, std::move(codes.codes));
  return analyse_roll(codes.shape, columns, codes.reference, gains, tables);
}

Result<RollDecisions> analyse_legacy_roll_by_formula(const LegacyPrescan& prescan,
                                                     const std::optional<std::array<double, 3>>& roll_base,
                                                     const std::optional<double>& zero_anchor, const Int3& gains,
                                                     const LegacyTables& tables) {
  const std::array<double, 3> reference = OSTREL_TRY(legacy_reference(roll_base, zero_anchor));
  OSTREL_TRY(check_picture(prescan));
  FormulaColumns columns(prescan, reference, default_base_of(tables));
  return analyse_roll(prescan, columns, reference, gains, tables);
}

}  // namespace ostrel::legacy
