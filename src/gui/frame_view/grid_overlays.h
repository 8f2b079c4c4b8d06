// The roll grid's defect overlays: the roll's three heat maps held open,
// and for each analysed frame one coloured mask texture per defect kind and
// one heal-patch texture carrying the repaired pixels. The grid view picks
// which of them a cell draws (the frame's "Show mask" and repair switches).
// Interface thread only; at most two frames are built per update, and an
// entry whose key still holds is not built again.
#pragma once

#include "gui/heal/heal_images.h"
#include "gui/platform/textures.h"
#include "gui/roll/roll_textures.h"
#include "gui/services/repaint.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel {
struct Spot;
}

namespace ostrel::gui {

struct RollSession;

// What an entry was built with: per kind its preset and repair switch, and
// the frame's spots hash. The "Show mask" switch is not part of it.
struct OverlayKey {
  std::array<uint8_t, 3> presets{};
  std::array<uint8_t, 3> removes{};
  uint64_t spots_hash = 0;
  friend bool operator==(const OverlayKey&, const OverlayKey&) = default;
};

struct OverlayEntry {
  std::array<TextureHandle, 3> masks;  // "{kind}_mask_{frame}", nearest filtering
  TextureHandle heal_patch;            // "dust_frame_{frame}", linear filtering
  OverlayKey key;
  bool has_spots = false;
};

inline constexpr size_t overlays_per_update = 2;

// Opens the roll's heat maps unless they are open: infrared always, dust
// and scratches only with the detection worker on (`linter`). Each failure
// is logged once ("[dust] opening …: …", "[dust] … has a bad header", "[dust]
// … is not used: …" for a map that describes more than the roll's scan; a
// missing map is no failure and says nothing) and
// leaves that kind without a reader. Empties the counts, the verdicts and
// the overlays built from the maps it closes.
void open_heat_maps(RollSession& roll, bool linter);

// Looks at the roll's infrared dust map files once a second (on the roll's
// clock) and reads how far the map reaches when they changed; a map file
// replaced (made again after a failure, by whatever made it) has the heat
// maps opened again. While the map leaves frames without dust removal and
// no scan still writes it, a repaint a second later keeps looking.
void follow_dust_map(RollSession& roll, const RepaintHandle& repaint);

// Rebuilds the overlays of at most two frames whose key changed; asks for
// another repaint when frames are left over. Returns how many entries were
// built or removed.
size_t build_grid_overlays(RollSession& roll, TextureRegistry& textures, const RepaintHandle& repaint);

// What a grid cell lays over the frame's picture, bottom first: the heal
// patch, then the mask of every kind whose "Show mask" is on.
std::vector<const TextureHandle*> shown_overlays(const RollSession& roll, uint32_t frame);

}  // namespace ostrel::gui
