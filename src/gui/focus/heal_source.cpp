/*
 * Finds the offset from a heal spot to a nearby patch that resembles its surroundings. The search
 * picks a coarser scan level for larger spots, reads a window around the spot, reduces it to
 * brightness and scores 48 candidate places. Spots and offsets are in level-0 units, while the
 * search itself works in pixels of the chosen level. An offset of {0, 0} means that no source was
 * found.
 */
#include "gui/focus/heal_source.h"

#include "pipeline/scan_file/scan_readers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ostrel::gui {
namespace {

struct Offset {
  int64_t i = 0;  // columns
  int64_t j = 0;  // rows
};

// What may be read at each window pixel: inside and not under a spot.
std::vector<uint8_t> usable_pixels(const BrightnessWindow& w, float scale, std::span<const Spot> spots) {
  std::vector<uint8_t> usable(static_cast<size_t>(w.width * w.height), 1);
  for (const Spot& s : spots) {
    const float cx = s.x / scale - static_cast<float>(w.x0);
    const float cy = s.y / scale - static_cast<float>(w.y0);
    const float r = s.r / scale;
    // The radius test is written so that NaN fails it too. Non-finite centres must go before the
    // casts below, as converting them to an integer is undefined.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !(r > 0.0f)) continue;
    // The box is one pixel wider than the circle and clamped to the window; a spot wholly outside
    // gives an empty range.
    const auto c0 = static_cast<int64_t>(std::max(0.0f, std::floor(cx - r - 1.0f)));
    const auto c1 = static_cast<int64_t>(std::clamp(std::ceil(cx + r + 1.0f), 0.0f, static_cast<float>(w.width)));
    const auto r0 = static_cast<int64_t>(std::max(0.0f, std::floor(cy - r - 1.0f)));
    const auto r1 = static_cast<int64_t>(std::clamp(std::ceil(cy + r + 1.0f), 0.0f, static_cast<float>(w.height)));
    for (int64_t row = r0; row < r1; ++row)
      for (int64_t col = c0; col < c1; ++col) {
        const float dx = static_cast<float>(col) + 0.5f - cx;
        const float dy = static_cast<float>(row) + 0.5f - cy;
        if (dx * dx + dy * dy <= r * r) usable[static_cast<size_t>(row * w.width + col)] = 0;
      }
  }
  return usable;
}

}  // namespace

HealSourceArea heal_source_area(float x, float y, float r, float frame_left, float frame_right, float scan_height,
                                uint32_t top_level) {
  HealSourceArea a;
  // Each doubling of the radius beyond 6 goes up one level, which keeps the radius between 6 and
  // 12 pixels until top_level caps it. A radius of 30 gives log2(5) = 2.3, so level 2, a scale of
  // 4 and rho = 7.5.
  const float steps = std::floor(std::log2(r / 6.0f));
  a.level = std::isfinite(steps) && steps > 0.0f ? std::min(static_cast<uint32_t>(steps), top_level) : 0;
  const auto s = static_cast<float>(1u << a.level);
  const float rho = r / s;
  const float ring = std::max(2.0f, rho / 2.0f);
  // The farthest candidate lies 4.6 rho away and its disc adds one more, hence 5.6; the ring and
  // two pixels for rounding come on top. For rho = 7.5 that is (42 + 3.75 + 2) * 4 = 191. A larger
  // factor in best_heal_source needs a larger margin here, or its candidates fall outside the
  // window and are skipped.
  const float margin = (5.6f * rho + ring + 2.0f) * s;
  const auto at = [](float v) { return std::isfinite(v) ? static_cast<int64_t>(v) : int64_t{0}; };
  // Rounded inwards on both sides, so the window holds only pixels lying wholly within the frame
  // and the scan; x1 and y1 are exclusive.
  a.x0 = at(std::ceil(std::max(x - margin, frame_left) / s));
  a.x1 = at(std::floor(std::min(x + margin, frame_right) / s));
  a.y0 = at(std::ceil(std::max(y - margin, 0.0f) / s));
  a.y1 = at(std::floor(std::min(y + margin, scan_height) / s));
  if (a.x0 < 0) a.x0 = 0;
  if (a.y0 < 0) a.y0 = 0;
  return a;
}

std::array<float, 2> best_heal_source(const BrightnessWindow& w, uint32_t level, float x, float y, float r,
                                      std::span<const Spot> spots) {
  const auto s = static_cast<float>(1u << level);
  const float rho = r / s;
  const float ring_width = std::max(2.0f, rho / 2.0f);
  if (!(rho > 0.0f) || w.width <= 0 || w.height <= 0 || !std::isfinite(x) || !std::isfinite(y)) return {0.0f, 0.0f};
  const std::vector<uint8_t> usable = usable_pixels(w, s, spots);
  const auto ok = [&](int64_t col, int64_t row) {
    return col >= 0 && row >= 0 && col < w.width && row < w.height && usable[static_cast<size_t>(row * w.width + col)];
  };
  const auto value = [&](int64_t col, int64_t row) { return w.values[static_cast<size_t>(row * w.width + col)]; };
  const auto tx = static_cast<int64_t>(std::floor(x / s - static_cast<float>(w.x0)));
  const auto ty = static_cast<int64_t>(std::floor(y / s - static_cast<float>(w.y0)));

  const auto reach = static_cast<int64_t>(std::ceil(rho + ring_width));
  std::vector<Offset> disc, ring;
  for (int64_t j = -reach; j <= reach; ++j)
    for (int64_t i = -reach; i <= reach; ++i) {
      // The ring starts more than one pixel outside the disc, which keeps the spot's own edge out
      // of the comparison. With rho = 6 the disc reaches 6 and the ring covers distances above 7
      // up to 9.
      const float d = std::sqrt(static_cast<float>(i * i + j * j));
      if (d <= rho) disc.push_back({i, j});
      else if (rho + 1.0f < d && d <= rho + ring_width) ring.push_back({i, j});
    }

  // The ring around the spot is the same for every candidate, so it is read once.
  std::vector<uint8_t> target_ok(ring.size());
  std::vector<float> target(ring.size());
  for (size_t k = 0; k < ring.size(); ++k) {
    target_ok[k] = ok(tx + ring[k].i, ty + ring[k].j) ? 1 : 0;
    if (target_ok[k]) target[k] = value(tx + ring[k].i, ty + ring[k].j);
  }

  std::array<float, 2> best{0.0f, 0.0f};
  double best_score = std::numeric_limits<double>::infinity();
  std::vector<float> disc_values(disc.size());
  std::vector<std::pair<float, float>> pairs;
  pairs.reserve(ring.size());
  // Sixteen directions at three distances; for rho = 7.5 these are 19.5, 25.5 and 34.5 pixels.
  for (const float factor : {2.6f, 3.4f, 4.6f}) {
    for (int k = 0; k < 16; ++k) {
      const double angle = k * 2.0 * std::numbers::pi / 16.0;
      const double distance = static_cast<double>(factor) * rho;
      const auto ci = static_cast<int64_t>(std::round(std::cos(angle) * distance));
      const auto cj = static_cast<int64_t>(std::round(std::sin(angle) * distance));
      const int64_t sx = tx + ci;
      const int64_t sy = ty + cj;
      bool whole = true;
      // One pixel outside the window or under a spot rules the candidate out, since the whole disc
      // serves as the source.
      for (size_t d = 0; d < disc.size() && whole; ++d) {
        whole = ok(sx + disc[d].i, sy + disc[d].j);
        if (whole) disc_values[d] = value(sx + disc[d].i, sy + disc[d].j);
      }
      if (!whole) continue;
      pairs.clear();
      for (size_t q = 0; q < ring.size(); ++q) {
        if (!target_ok[q] || !ok(sx + ring[q].i, sy + ring[q].j)) continue;
        pairs.emplace_back(target[q], value(sx + ring[q].i, sy + ring[q].j));
      }
      // At least half the ring must be readable at both places: of 100 pixels, 50 pass and 49 do
      // not. The empty test also prevents a division by zero when the ring itself is empty.
      if (pairs.empty() || 2 * pairs.size() < ring.size()) continue;
      double t_mean = 0.0, u_mean = 0.0;
      for (const auto& [t, u] : pairs) {
        t_mean += t;
        u_mean += u;
      }
      const auto n = static_cast<double>(pairs.size());
      t_mean /= n;
      u_mean /= n;
      double mismatch = 0.0, ring_spread = 0.0, disc_spread = 0.0;
      for (const auto& [t, u] : pairs) {
        // Both means are removed, so a patch that is evenly brighter or darker is not penalised:
        // 0.5, 0.6 against 0.2, 0.3 gives no mismatch.
        const double e = (t - t_mean) - (u - u_mean);
        mismatch += e * e;
        ring_spread += (u - u_mean) * (u - u_mean);
      }
      // Measured about the ring's mean, not the disc's own, so a disc that stands out from its
      // surroundings scores worse.
      for (const float v : disc_values) disc_spread += (v - u_mean) * (v - u_mean);
      // A disc calmer than its ring earns no bonus; the difference stops at zero and the mismatch
      // decides.
      const double score =
          std::max(0.0, disc_spread / static_cast<double>(disc.size()) - ring_spread / n) + mismatch / n;
      // Strictly less, so on a tie the earlier and therefore nearer candidate stays.
      if (score < best_score) {
        best_score = score;
        best = {static_cast<float>(ci) * s, static_cast<float>(cj) * s};
      }
    }
  }
  return best;
}

HealWindowReader scan_window_reader(const pipeline::ScanFile& scan) {
  // The scan is captured by reference and must outlive the returned reader.
  return [&scan](uint32_t level, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return pipeline::read_scan_rect_rgb16(scan, level, x, y, width, height);
  };
}

std::array<float, 2> find_heal_source(const HealSourceQuery& q, std::span<const Spot> spots,
                                      const HealWindowReader& read) {
  const HealSourceArea area = heal_source_area(q.x, q.y, q.r, q.frame_left, q.frame_right, q.scan_height, q.top_level);
  if (area.empty() || !read) return {0.0f, 0.0f};
  const auto width = static_cast<uint32_t>(std::min<int64_t>(area.x1 - area.x0, UINT32_MAX));
  const auto height = static_cast<uint32_t>(std::min<int64_t>(area.y1 - area.y0, UINT32_MAX));
  auto pixels = read(area.level, static_cast<uint32_t>(area.x0), static_cast<uint32_t>(area.y0), width, height);
  // The size check protects the indexing below from a short read.
  if (!pixels.ok() || pixels.value().size() != size_t{width} * height * 3) return {0.0f, 0.0f};
  BrightnessWindow w;
  w.width = width;
  w.height = height;
  w.x0 = area.x0;
  w.y0 = area.y0;
  w.values.resize(size_t{width} * height);
  const std::vector<uint16_t>& rgb = pixels.value();
  // The divisor is 3 * 65535, so brightness runs from 0 to 1.
  for (size_t p = 0; p < w.values.size(); ++p)
    w.values[p] = static_cast<float>(uint32_t{rgb[p * 3]} + rgb[p * 3 + 1] + rgb[p * 3 + 2]) / 196605.0f;
  return best_heal_source(w, area.level, q.x, q.y, q.r, spots);
}

}  // namespace ostrel::gui
