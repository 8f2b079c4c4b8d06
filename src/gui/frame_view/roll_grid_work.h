// The frame grid's work on a roll, kept on the roll between interface
// frames: what each frame's last grid request carried, so that a frame is
// asked for again only when that changed, and the defect overlays drawn
// over its cells, rebuilt when their key changes.
#pragma once

#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_view_work.h"

#include <cstdint>
#include <map>

namespace ostrel::gui {

struct GridWork final : RollViewWork {
  std::map<uint32_t, LastRenderInputs> last_render_inputs;
  std::map<uint32_t, OverlayEntry> overlay_cache;

  void overlays_outdated(uint32_t frame) override { overlay_cache.erase(frame); }
};

// The roll's grid work, made on first use, whether read or changed.
GridWork& grid_work(RollSession& roll);
const GridWork& grid_work(const RollSession& roll);

}  // namespace ostrel::gui
