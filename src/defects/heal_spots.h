// Heal spots: discs the user places on a frame, painted into a mask and
// repaired with the patch fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::defects {

// A heal spot in pixels of the picture being repaired. `dx` and `dy` travel
// along without effect on the fill.
struct HealSpot {
  float x = 0.0f;  // centre of the disc
  float y = 0.0f;
  float r = 0.0f;  // radius
  float dx = 0.0f;
  float dy = 0.0f;
};

// Sets to 255 every mask pixel whose centre lies in the disc of radius
// max(r, 0.71). A NaN centre paints nothing; a NaN radius counts as 0.71.
// A mask of the wrong length is left untouched (with a WARN).
void paint_spot_disc(std::span<uint8_t> mask, size_t width, size_t height, const HealSpot& spot);

// Paints every spot into a mask and fills the picture (8-bit RGB) there.
// A picture of the wrong length or an empty list leaves it untouched;
// spots wholly outside the picture paint nothing.
void heal_spots_by_patchfill(std::span<uint8_t> picture, size_t width, size_t height,
                             std::span<const HealSpot> spots);

}  // namespace ostrel::defects
