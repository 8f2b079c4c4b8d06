/*
 * Measures how close the Legacy chain comes to the known colours of a test scene. A roll's scan is
 * prescanned and analysed once, which yields the decisions for its frames; each frame is then read
 * at a reduced level, rendered with its own decisions and compared patch by patch with the scene's
 * Lab values. Patches are averaged in linear light before the step to Lab, because a mean of
 * display-encoded values would not match the mean light. Figures and decisions are paired by
 * position, so both lists must keep the same order.
 */
#include "fidelity_measure.h"

#include "legacy/frame_render.h"
#include "legacy/prescan.h"
#include "legacy/render_params.h"
#include "legacy/roll_analysis.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::testing {
namespace {

constexpr uint32_t render_level = 3;  // the level the "__legacy" mode renders
constexpr double zero_level = 230.0 / 255.0;

// Undoes the sRGB curve for a value from 0 to 1; 0.5 becomes about 0.214.
double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double srgb_to_linear255(int v) { return srgb_decode(v / 255.0); }

double luminance(const std::array<double, 3>& rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

// The distance from the neutral axis: 0 for a pure grey, whatever its lightness.
double chroma(const Lab& lab) { return std::hypot(lab[1], lab[2]); }

// The mean linear value of the rendered picture (blue, green, red, 16 bits,
// display-encoded) over a part of the scene.
std::array<double, 3> mean_linear(const cv::Mat& image, uint32_t frame_width, uint32_t height, const SceneRect& r) {
  std::array<double, 3> sum{};
  double count = 0;
  // One rendered pixel spans 1 << 3 = 8 scan pixels, and its centre decides where it belongs: row
  // 10 lies at 10 * 8 + 4 = 84 scan pixels, divided by the height. The bounds are half-open, so
  // parts that share an edge do not share pixels.
  const uint32_t step = 1u << render_level;
  for (int i = 0; i < image.rows; ++i) {
    const double w = (static_cast<double>(i) * step + step / 2.0) / height;
    if (w < r.w0 || w >= r.w1) continue;
    const auto* row = image.ptr<uint16_t>(i);
    for (int j = 0; j < image.cols; ++j) {
      const double u = (static_cast<double>(j) * step + step / 2.0) / frame_width;
      if (u < r.u0 || u >= r.u1) continue;
      // The picture stores blue first, so 2 - c puts red into sum[0], the order that luminance and
      // lab_of_linear expect.
      for (size_t c = 0; c < 3; ++c) sum[c] += srgb_decode(row[j * 3 + (2 - static_cast<int>(c))] / 65535.0);
      ++count;
    }
  }
  // A part that contains no pixel centre gives black instead of a division by zero.
  for (double& s : sum) s /= std::max(count, 1.0);
  return sum;
}

// Takes the nearest rank without interpolating: for 24 values ceil(22.8) = 23, the second largest.
// It needs at least one value, and sorts its own copy.
double percentile95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

FrameFidelity measure_frame(const cv::Mat& image, uint32_t frame_width, uint32_t height) {
  FrameFidelity f;
  const auto grey = mean_linear(image, frame_width, height, fidelity_grey18());
  f.grey18_l = lab_of_linear(grey)[0];
  for (size_t k = 0; k < fidelity_wedge_steps; ++k) {
    f.wedge[k] = lab_of_linear(mean_linear(image, frame_width, height, fidelity_wedge_step(k)));
    f.worst_wedge_chroma = std::max(f.worst_wedge_chroma, chroma(f.wedge[k]));
  }
  // Exposure matching: one factor on the linear values that brings the
  // 18 % patch to the scene's luminance.
  const double match = 0.18 / std::max(luminance(grey), 1e-9);
  std::vector<double> de, de_matched;
  for (size_t k = 0; k < fidelity_patch_count; ++k) {
    const Lab truth = fidelity_patch_lab(k);
    auto got = mean_linear(image, frame_width, height, fidelity_patch(k));
    f.patches[k] = lab_of_linear(got);
    de.push_back(delta_e2000(f.patches[k], truth));
    // Scales got in place, so the unmatched difference has to be taken before this. If the grey
    // patch came out at luminance 0.09, match is 2 and each patch is doubled.
    for (double& v : got) v *= match;
    de_matched.push_back(delta_e2000(lab_of_linear(got), truth));
  }
  f.mean_de = mean_of(de);
  f.p95_de = percentile95(de);
  f.mean_de_matched = mean_of(de_matched);
  f.p95_de_matched = percentile95(de_matched);
  double black = 0, white = 0;
  for (int i = 0; i < image.rows; ++i) {
    const auto* row = image.ptr<uint16_t>(i);
    for (int j = 0; j < image.cols; ++j) {
      const uint16_t* p = row + j * 3;
      // One channel at the end of its range is enough, and a pixel with both a 0 and a 65535
      // counts as black and as white.
      if (std::min({p[0], p[1], p[2]}) == 0) ++black;
      if (std::max({p[0], p[1], p[2]}) == 65535) ++white;
    }
  }
  const double pixels = std::max(1.0, static_cast<double>(image.total()));
  f.black_clipped = black / pixels;
  f.white_clipped = white / pixels;
  return f;
}

}  // namespace

// Takes linear sRGB and scales by the D65 white, so (1, 1, 1) gives L* 100 with a* and b* at about
// 0, and an even grey of 0.18 gives L* of about 49.5.
Lab lab_of_linear(const std::array<double, 3>& rgb) {
  const double x = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
  const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
  auto f = [](double t) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    // The straight part near black avoids the cube root's endless slope at 0; t = 0 gives 16 /
    // 116, which makes L* exactly 0.
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
  };
  const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The reference goes through the same decoding and matrix as the rendered patches, so the
// conversion itself adds no difference.
Lab fidelity_patch_lab(size_t k) {
  const auto s = fidelity_patch_srgb(k);
  return lab_of_linear({srgb_to_linear255(s[0]), srgb_to_linear255(s[1]), srgb_to_linear255(s[2])});
}

double delta_e2000(const Lab& p, const Lab& q) {
  constexpr double deg = std::numbers::pi / 180.0;
  const double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]);
  const double cm = (c1 + c2) / 2.0;
  const double cm7 = std::pow(cm, 7.0);
  // Stretches a* for colours near grey: g is 0.5 at zero chroma and falls towards 0 as chroma
  // grows.
  const double g = 0.5 * (1.0 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * p[1], a2 = (1.0 + g) * q[1];
  const double c1p = std::hypot(a1, p[2]), c2p = std::hypot(a2, q[2]);
  auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = std::atan2(b, a) / (std::numbers::pi / 180.0);
    return h < 0 ? h + 360.0 : h;
  };
  const double h1 = hue(p[2], a1), h2 = hue(q[2], a2);
  const double dl = q[0] - p[0], dc = c2p - c1p;
  double dh = 0;
  // Hue means nothing when either colour is grey, so dh stays 0 then. Otherwise the shorter way
  // round is taken: from 350 to 10 degrees the raw -340 becomes 20.
  if (c1p * c2p != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
  }
  const double dhh = 2.0 * std::sqrt(c1p * c2p) * std::sin(dh / 2.0 * deg);
  const double lm = (p[0] + q[0]) / 2.0, cmp = (c1p + c2p) / 2.0;
  // With a grey colour, whose hue is set to 0, the sum is simply the other one's hue. Otherwise
  // the mean must lie on the shorter arc: 350 and 10 give (360 - 360) / 2 = 0, not 180.
  double hm = h1 + h2;
  if (c1p * c2p != 0) {
    if (std::fabs(h1 - h2) <= 180) hm = (h1 + h2) / 2.0;
    else hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2.0 : (h1 + h2 - 360) / 2.0;
  }
  const double t = 1 - 0.17 * std::cos((hm - 30) * deg) + 0.24 * std::cos(2 * hm * deg) +
                   0.32 * std::cos((3 * hm + 6) * deg) - 0.20 * std::cos((4 * hm - 63) * deg);
  const double dtheta = 30 * std::exp(-((hm - 275) / 25) * ((hm - 275) / 25));
  const double cmp7 = std::pow(cmp, 7.0);
  const double rc = 2 * std::sqrt(cmp7 / (cmp7 + std::pow(25.0, 7.0)));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cmp, sh = 1 + 0.015 * cmp * t;
  // Couples the chroma and hue differences, most strongly around a mean hue of 275 degrees, where
  // dtheta peaks at 30.
  const double rt = -std::sin(2 * dtheta * deg) * rc;
  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

Result<RollFidelity> measure_fidelity(const TestRoll& roll, const legacy::LegacyTables& tables) {
  const auto scan = OSTREL_TRY(pipeline::open_scan_file(roll.folder / "image.tiff"));
  const ScanMeta& meta = roll.session.scan;
  std::vector<pipeline::FrameSpan> spans;
  for (const auto& f : roll.session.frames) spans.push_back({f.center_x, f.x_start, f.x_end, 0, false});
  legacy::LegacyPrescan prescan = OSTREL_TRY(legacy::legacy_prescan_roll(scan, meta.frontier_px, spans));
  std::optional<std::array<double, 3>> roll_base;
  if (meta.roll_base) {
    roll_base.emplace();
    // 65535 / 255 is 257, so a base value of 200 becomes 51400. Without a roll base the optional
    // stays empty and is passed on that way.
    for (size_t c = 0; c < 3; ++c) (*roll_base)[c] = static_cast<double>((*meta.roll_base)[c]) * 65535.0 / 255.0;
  }
  // A pedestal of 0 gives 230 * 257 = 59110. The clamp keeps the anchor between 2 and 254 on the
  // 8-bit scale, away from both ends.
  const double anchor =
      std::clamp((zero_level - static_cast<double>(meta.pedestal)) * 255.0, 2.0, 254.0) * 65535.0 / 255.0;
  const legacy::Int3 gains{tables.velket_gains[0], tables.velket_gains[1], tables.velket_gains[2]};

  RollFidelity out;
  out.decisions = OSTREL_TRY(legacy::analyse_legacy_roll(std::move(prescan), roll_base, anchor, gains, tables));
  // The first frame's width is used for all frames, both for reading the columns and for placing
  // the patches, so the roll needs at least one frame and frames of equal width.
  const auto frame_width = static_cast<uint32_t>(roll.frames.front().x_end - roll.frames.front().x_start);
  for (size_t i = 0; i < roll.session.frames.size() && i < out.decisions.frames.size(); ++i) {
    const FrameSnap& frame = roll.session.frames[i];
    legacy::PreviewParams params;
    params.legacy = legacy::legacy_render_params(out.decisions, &out.decisions.frames[i], Correction{}, &tables);
    const auto image = OSTREL_TRY(pipeline::read_frame_columns_rgb16(scan, meta.frontier_px, render_level,
                                                                     frame.center_x, static_cast<float>(frame_width)));
    const cv::Mat rendered =
        OSTREL_TRY(legacy::render_frame_image(image.pixels, image.width, image.height, params, false));
    out.frames.push_back(measure_frame(rendered, frame_width, roll.height));
  }
  return out;
}

std::string fidelity_report(const RollFidelity& figures) {
  std::string text;
  // Reads the decisions at the same index without a check of its own. This holds for figures from
  // measure_fidelity, which stops at the shorter of the session's and the decisions' frame lists.
  for (size_t i = 0; i < figures.frames.size(); ++i) {
    const FrameFidelity& f = figures.frames[i];
    const FrameDecisions& d = figures.decisions.frames[i];
    text += fmt::format(
        "frame {}: 18% L* {:.1f}; worst wedge C* {:.1f}; patches dE2000 mean {:.2f} p95 {:.2f}, exposure-matched "
        "mean {:.2f} p95 {:.2f}; clipped black {:.2f} % white {:.2f} %\n",
        d.index, f.grey18_l, f.worst_wedge_chroma, f.mean_de, f.p95_de, f.mean_de_matched, f.p95_de_matched,
        100.0 * f.black_clipped, 100.0 * f.white_clipped);
    text +=
        fmt::format("  decisions: slope {} {} {} offset {} {} {} v {} {} a0 {} g {} aim {}\n", d.slope[0], d.slope[1],
                    d.slope[2], d.offset[0], d.offset[1], d.offset[2], d.v[0], d.v[2], d.a0, d.g, d.aim);
    text += fmt::format("  brightness: latd {} corr {} (raw {}) g {} (raw {}) features {}\n", d.latd, d.corr,
                        d.diag.corr_raw, d.g, d.diag.g_raw, fmt::join(d.diag.features, " "));
    text += "  wedge L* a* b*:";
    for (const Lab& s : f.wedge) text += fmt::format(" ({:.0f} {:+.1f} {:+.1f})", s[0], s[1], s[2]);
    text += "\n";
  }
  return text;
}

}  // namespace ostrel::testing
