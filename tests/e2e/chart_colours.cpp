/*
 * Measures how closely a rendered picture reproduces a known colour chart, and how much of a
 * picture is burnt out. The chart path averages the linear light inside each patch and wedge
 * square, finds one exposure factor from the mid greys, applies it to the measured light, and only
 * then converts to L*a*b* to take CIEDE2000 differences and neutral chroma. The burnt-out measures
 * work on the raw 8-bit pixels, with no exposure match. A text report can be formatted from the
 * chart result.
 */
#include "chart_colours.h"

#include "scanners/emulated_roll_scenes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::e2e {
namespace {

namespace roll = scanners::emulated_roll;

// Takes a coded value on the 0 to 255 scale, fractions allowed. The straight segment covers codes
// up to about 10.3 (0.04045 × 255), the power curve the rest.
double srgb_to_linear(double s) {
  s /= 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Linear sRGB (D65) to L*a*b*.
Lab linear_to_lab(const std::array<double, 3>& rgb) {
  const double x = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
  const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  // Dividing by the D65 white puts equal R, G and B on the neutral axis: (1, 1, 1) gives L 100
  // with a and b close to 0.
  const double fx = f(x / 0.95047), fy = f(y / 1.0), fz = f(z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double luminance(const std::array<double, 3>& rgb) {
  return 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
}

double chroma(const Lab& c) { return std::hypot(c[1], c[2]); }

// The mean linear light of the middle half of a square of the frame.
std::array<double, 3> mean_light(const cv::Mat& picture, const roll::Square& s) {
  // Pixels are decoded before averaging, since the mean of coded values would not be the mean of
  // the light. A quarter is trimmed from each edge: a height of 40 reads rows 10 to 29. Both sides
  // must be at least 2 pixels, or n stays 0.
  std::array<double, 3> sum{0, 0, 0};
  double n = 0;
  const int row0 = s.v0 + static_cast<int>(roll::first_image_row);
  for (int y = row0 + s.height / 4; y < row0 + 3 * s.height / 4; ++y) {
    const auto* line = picture.ptr<cv::Vec3b>(y);
    for (int x = s.u0 + s.width / 4; x < s.u0 + 3 * s.width / 4; ++x) {
      // OpenCV stores the channels as BGR, so 2 - c puts red first in the sum.
      for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += srgb_to_linear(line[x][2 - c]);
      ++n;
    }
  }
  for (double& v : sum) v /= n;
  return sum;
}

std::array<double, 3> truth_light(const std::array<uint8_t, 3>& srgb) {
  return {srgb_to_linear(srgb[0]), srgb_to_linear(srgb[1]), srgb_to_linear(srgb[2])};
}

}  // namespace

// Exposure scales the decoded light, not the coded values, and nothing is clipped, so L can exceed
// 100.
Lab srgb_to_lab(const std::array<double, 3>& srgb, double exposure) {
  return linear_to_lab({srgb_to_linear(srgb[0]) * exposure, srgb_to_linear(srgb[1]) * exposure,
                        srgb_to_linear(srgb[2]) * exposure});
}

double ciede2000(const Lab& p, const Lab& q) {
  constexpr double pi = std::numbers::pi;
  auto deg = [](double rad) { return rad * 180.0 / pi; };
  auto rad = [](double d) { return d * pi / 180.0; };
  const double c_mean = (chroma(p) + chroma(q)) / 2.0;
  const double c7 = std::pow(c_mean, 7.0);
  // Stretches a* for colours near grey: g is 0.5 at zero chroma, about 0.15 at a mean chroma of
  // 25, and fades towards 0 for vivid colours.
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * p[1], a2 = (1.0 + g) * q[1];
  const double c1 = std::hypot(a1, p[2]), c2 = std::hypot(a2, q[2]);
  auto hue = [&](double a, double b) {
    if (a == 0.0 && b == 0.0) return 0.0;
    const double h = deg(std::atan2(b, a));
    return h < 0.0 ? h + 360.0 : h;
  };
  const double h1 = hue(a1, p[2]), h2 = hue(a2, q[2]);
  const double dl = q[0] - p[0], dc = c2 - c1;
  double dh = 0.0;
  if (c1 * c2 != 0.0) {
    // Takes the short way round the hue circle: from 350 to 10 the raw difference is -340, which
    // becomes 20.
    dh = h2 - h1;
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
  }
  const double dhh = 2.0 * std::sqrt(c1 * c2) * std::sin(rad(dh / 2.0));
  const double l_mean = (p[0] + q[0]) / 2.0, cc_mean = (c1 + c2) / 2.0;
  // If either colour has no chroma its hue is 0, so the plain sum is already the other colour's
  // hue and must not be halved.
  double h_mean = h1 + h2;
  if (c1 * c2 != 0.0) {
    if (std::abs(h1 - h2) <= 180.0) {
      h_mean /= 2.0;
    } else {
      // The hues lie on both sides of 0, so a plain average would point the opposite way. For 350
      // and 10 this gives 0, for 10 and 300 it gives 335.
      h_mean = h1 + h2 < 360.0 ? (h1 + h2 + 360.0) / 2.0 : (h1 + h2 - 360.0) / 2.0;
    }
  }
  const double t = 1.0 - 0.17 * std::cos(rad(h_mean - 30.0)) + 0.24 * std::cos(rad(2.0 * h_mean)) +
                   0.32 * std::cos(rad(3.0 * h_mean + 6.0)) - 0.20 * std::cos(rad(4.0 * h_mean - 63.0));
  const double d_theta = 30.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2.0));
  const double cc7 = std::pow(cc_mean, 7.0);
  const double rc = 2.0 * std::sqrt(cc7 / (cc7 + std::pow(25.0, 7.0)));
  const double l50 = (l_mean - 50.0) * (l_mean - 50.0);
  const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double sc = 1.0 + 0.045 * cc_mean;
  const double sh = 1.0 + 0.015 * cc_mean * t;
  // Couples the chroma and hue differences for saturated blues: d_theta peaks at 30 when the mean
  // hue is 275 and falls off quickly on both sides.
  const double rt = -std::sin(rad(2.0 * d_theta)) * rc;
  const double tl = dl / sl, tc = dc / sc, th = dhh / sh;
  return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

// Returns nullopt unless the picture is 8-bit, three-channel and large enough to hold the whole
// card at its fixed place. The squares are then read without further bounds checks.
std::optional<ChartColours> measure_chart(const cv::Mat& picture) {
  if (picture.type() != CV_8UC3 || picture.cols < roll::chart_u0 + roll::card_width ||
      picture.rows < static_cast<int>(roll::first_image_row) + roll::chart_v0 + roll::card_height)
    return std::nullopt;
  // Both colours stay in linear light here, because the exposure factor is known only after all
  // the squares have been read.
  struct Seen {
    std::string name;
    std::array<double, 3> truth, light;
  };
  std::vector<Seen> patches, neutrals;
  for (uint32_t k = 0; k < roll::chart_patches.size(); ++k) {
    const roll::Patch& p = roll::chart_patches[k];
    Seen s{std::string(p.name), truth_light(p.srgb), mean_light(picture, roll::patch_square(k))};
    patches.push_back(s);
    // A neutral patch goes into both lists, so it counts towards the colour difference and the
    // grey chroma. Wedge steps count only towards the latter.
    if (p.neutral) neutrals.push_back(s);
  }
  for (uint32_t k = 0; k < roll::wedge_steps; ++k) {
    const uint8_t level = roll::wedge_levels[k];
    neutrals.push_back({fmt::format("wedge step {}", k + 1), truth_light({level, level, level}),
                        mean_light(picture, roll::wedge_square(k))});
  }
  // The exposure match: one scale of the picture's light that brings its
  // greys, between the darkest and the lightest, to the chart's on average
  // (in the logarithm, as exposure works).
  double log_sum = 0.0;
  int used = 0;
  for (const Seen& n : neutrals) {
    const double want = luminance(n.truth), got = luminance(n.light);
    // The range is tested on the chart's own luminance, so the exposure of the picture doesn't
    // change which greys are eligible. A grey that came out fully black is skipped because its
    // ratio has no finite logarithm.
    if (want < 0.04 || want > 0.7 || got <= 0.0) continue;
    log_sum += std::log(want / got);
    ++used;
  }
  ChartColours out;
  // This is the geometric mean of the ratios: 2 and 0.5 balance to 1, where an arithmetic mean
  // would give 1.25. With no usable grey the light is left unscaled.
  out.exposure = used > 0 ? std::exp(log_sum / used) : 1.0;
  auto read = [&](const Seen& s) {
    const Lab truth = linear_to_lab(s.truth);
    const Lab seen = linear_to_lab({s.light[0] * out.exposure, s.light[1] * out.exposure, s.light[2] * out.exposure});
    return PatchReading{s.name, truth, seen, ciede2000(truth, seen)};
  };
  for (const Seen& s : patches) {
    out.patches.push_back(read(s));
    // Holds a running sum until it is divided by the patch count after the loop.
    out.mean_delta_e += out.patches.back().delta_e;
    out.max_delta_e = std::max(out.max_delta_e, out.patches.back().delta_e);
  }
  out.mean_delta_e /= static_cast<double>(out.patches.size());
  for (const Seen& s : neutrals) {
    out.neutrals.push_back(read(s));
    const double c = chroma(out.neutrals.back().seen);
    out.mean_neutral_chroma += c;
    out.max_neutral_chroma = std::max(out.max_neutral_chroma, c);
  }
  out.mean_neutral_chroma /= static_cast<double>(out.neutrals.size());
  return out;
}

namespace {

// The burnt-out pixels of row y.
uint64_t burnt_in_row(const cv::Mat& picture, int y) {
  // 99 % of 255 is 252.45: the 8-bit values 253 to 255.
  constexpr uint8_t burnt = 253;
  uint64_t count = 0;
  const auto* row = picture.ptr<cv::Vec3b>(y);
  // All three channels must reach the limit, so a saturated pure red is not counted.
  for (int x = 0; x < picture.cols; ++x)
    count += row[x][0] >= burnt && row[x][1] >= burnt && row[x][2] >= burnt ? 1 : 0;
  return count;
}

}  // namespace

double burnt_out_share(const cv::Mat& picture) {
  // An empty picture or another pixel type gives 0, the same answer as a picture with nothing
  // burnt out.
  if (picture.empty() || picture.type() != CV_8UC3) return 0.0;
  uint64_t count = 0;
  for (int y = 0; y < picture.rows; ++y) count += burnt_in_row(picture, y);
  return static_cast<double>(count) / static_cast<double>(picture.total());
}

// Finds a narrow burnt band that the overall share would hide: one full row in 1000 gives 1.0 here
// but only 0.001 there.
double worst_burnt_out_row(const cv::Mat& picture) {
  if (picture.empty() || picture.type() != CV_8UC3) return 0.0;
  uint64_t worst = 0;
  for (int y = 0; y < picture.rows; ++y) worst = std::max(worst, burnt_in_row(picture, y));
  return static_cast<double>(worst) / static_cast<double>(picture.cols);
}

std::string describe(const ChartColours& c, const std::string& look) {
  std::string s = fmt::format(
      "{}: CIEDE2000 mean {:.1f}, largest {:.1f} over the {} patches; neutral chroma mean {:.1f}, largest {:.1f} "
      "over {} greys; exposure matched by ×{:.2f}\n",
      look, c.mean_delta_e, c.max_delta_e, c.patches.size(), c.mean_neutral_chroma, c.max_neutral_chroma,
      c.neutrals.size(), c.exposure);
  // Neutral patches are printed twice, since they are in both lists.
  for (const auto* list : {&c.patches, &c.neutrals}) {
    for (const PatchReading& p : *list)
      s += fmt::format("  {:<16} chart L {:5.1f} a {:6.1f} b {:6.1f}   seen L {:5.1f} a {:6.1f} b {:6.1f}   dE00 {:4.1f}\n",
                       p.name, p.truth[0], p.truth[1], p.truth[2], p.seen[0], p.seen[1], p.seen[2], p.delta_e);
  }
  return s;
}

}  // namespace ostrel::e2e
