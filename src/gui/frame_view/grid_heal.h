// The repair of a grid thumbnail under its defect masks and heal spots,
// run beside the window: finding a source for every speck searches the
// picture around it, which for a dusty frame takes seconds, and the grid
// must not stall for it. The overlay keeps a transparent stand-in under the
// heal patch's name until the repaired patch comes, and the patch is taken
// only while the overlay that asked for it is still the frame's.
#pragma once

#include "defects/heal_spots.h"
#include "gui/heal/heal_buffers.h"
#include "gui/platform/textures.h"
#include "gui/services/repaint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct RollSession;

// What the repair of one thumbnail works from: its RGB copy, the cells the
// masks of the kinds to remove mark (255) and the frame's spots on it.
struct HealInputs {
  std::vector<uint8_t> rgb;
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> repair;  // width × height
  bool repair_due = false;      // whether a kind to remove gave a mask
  std::vector<defects::HealSpot> spots;
  HealBuffers buffers;  // where the repair is borrowed from (the roll's shelf)
};

// The heal patch of a thumbnail: the masked cells inpainted (when a repair
// is due), the spots healed by patch fill and painted into the repair
// mask, then (R, G, B, 255) of the repaired pixels wherever the repair mask
// is set and the picture's (R, G, B, 0) elsewhere; none when nothing was
// repaired.
std::optional<RgbaImage> heal_patch_image(HealInputs inputs);

// Starts the repair on a thread of its own at nice 10 and returns the
// stand-in uploaded under `name` (a transparent picture of the thumbnail's
// size). When no thread can start, the repair is done here and its patch
// is returned instead.
TextureHandle start_grid_heal(TextureRegistry& textures, const std::string& name, HealInputs inputs,
                              const RepaintHandle& repaint);

// Puts the patches that have come in place of their stand-ins in the
// roll's overlays (an empty repair drops the stand-in); whether repairs of
// the roll's overlays are still under way.
bool take_heal_patches(RollSession& roll, TextureRegistry& textures);

}  // namespace ostrel::gui
