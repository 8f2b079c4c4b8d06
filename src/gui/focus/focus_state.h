// What the focus view keeps on the roll between interface frames: the render
// of the enlarged frame asked of the roll's frame processor and the one it
// shows, the healed preview at that render's level with the masks of each
// defect kind, and the healed tiles at full resolution. Every picture
// carries the key of what it was made from, so that a change of frame,
// level, turn, spots or defect switches asks for it again.
#pragma once

#include "gui/heal/frame_heal_job.h"
#include "gui/heal/frame_patchfill_job.h"
#include "gui/platform/textures.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

// A render of the focused frame: frame number, pyramid level, orientation code.
struct FocusRenderKey {
  uint32_t frame = 0;
  uint64_t level = 0;
  uint8_t orientation = 0;
  friend bool operator==(const FocusRenderKey&, const FocusRenderKey&) = default;
};

// The frame processor's render of the focused frame, turned as shown.
struct FocusImage {
  FocusRenderKey key;
  TextureHandle texture;
  int width = 0;
  int height = 0;
  bool gamma = false;  // 8-bit values through the display gamma (slide films)
};

// The heal job's pictures as textures. With no texture at all it is the
// "empty" preview of its key: nothing to lay over the frame.
struct FocusHealPreview {
  HealJobKey key;
  TextureHandle healed;
  std::array<TextureHandle, 3> masks;  // dust, scratches, infrared
  [[nodiscard]] bool empty() const { return !healed && !masks[0] && !masks[1] && !masks[2]; }
};

// One healed tile at full resolution: its rectangle in level-0 roll pixels
// (x1, y1 exclusive) and its picture, turned as the frame is shown.
struct FocusHealTile {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  TextureHandle texture;
};

struct FocusHealTiles {
  PatchJobKey key;
  std::vector<FocusHealTile> tiles;
};

}  // namespace ostrel::gui
