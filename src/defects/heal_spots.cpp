/*
 * Repairs user-placed spots by painting their discs into one mask the size of the picture and
 * running the patch fill once over it, so overlapping spots are filled together.
 */
#include "defects/heal_spots.h"

#include "base/log.h"
#include "base/num.h"
#include "defects/log_target.h"
#include "defects/patch_fill.h"

#include <algorithm>
#include <cmath>

namespace ostrel::defects {

void paint_spot_disc(std::span<uint8_t> mask, size_t width, size_t height, const HealSpot& spot) {
  // Dividing first keeps width * height from wrapping round and matching a mask that is too short.
  if (height != 0 && width > SIZE_MAX / height) return;
  if (mask.size() != width * height) {
    OSTREL_WARN(kLogTarget, "heal spot: a mask of {} bytes does not fit {} × {} pixels; no disc is painted.",
                mask.size(), width, height);
    return;
  }
  // A NaN centre lies nowhere, so it paints nothing.
  if (std::isnan(spot.x) || std::isnan(spot.y)) return;
  // 0.71 is just above √0.5, the farthest a point can lie from the nearest pixel centre, so a tiny
  // spot inside the picture still paints something. A spot at (3, 3) with radius 0 scans columns
  // and rows 2 to 3 and paints all four pixels, as 0.5041 ≥ 0.5.
  const float rho = std::isnan(spot.r) ? 0.71f : std::max(spot.r, 0.71f);
  const size_t i0 = sat_cast<size_t>(std::floor(spot.x - rho));
  const size_t i1 = std::min(sat_cast<size_t>(std::ceil(spot.x + rho)), width);
  const size_t j0 = sat_cast<size_t>(std::floor(spot.y - rho));
  const size_t j1 = std::min(sat_cast<size_t>(std::ceil(spot.y + rho)), height);
  for (size_t j = j0; j < j1; ++j) {
    const float ry = static_cast<float>(j) + 0.5f - spot.y;
    for (size_t i = i0; i < i1; ++i) {
      const float rx = static_cast<float>(i) + 0.5f - spot.x;
      if (rho * rho >= rx * rx + ry * ry) mask[j * width + i] = 255;
    }
  }
}

void heal_spots_by_patchfill(std::span<uint8_t> picture, size_t width, size_t height,
                             std::span<const HealSpot> spots) {
  if (spots.empty()) return;
  if (height != 0 && width > SIZE_MAX / height / 3) return;
  if (picture.size() != width * height * 3) {
    OSTREL_WARN(kLogTarget, "heal spots: a picture of {} bytes does not fit {} × {} RGB pixels; nothing is healed.",
                picture.size(), width, height);
    return;
  }
  std::vector<uint8_t> mask(width * height, 0);
  for (const HealSpot& spot : spots) paint_spot_disc(mask, width, height, spot);
  // Discs wholly outside the picture leave the mask empty, and the fill is skipped.
  if (std::none_of(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; })) return;
  (void)patchfill_defects(picture, width, height, mask);  // sizes are checked above
}

}  // namespace ostrel::defects
