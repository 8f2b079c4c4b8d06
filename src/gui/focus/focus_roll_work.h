// The focus view's work on a roll's opened frame, kept on the roll between
// interface frames: the render asked of the roll's frame processor and the
// one shown, the healed preview with its job (whose running key is the
// one waited for), the healed full-resolution tiles with theirs, and the
// buffers the grid thumbnails' repairs borrow, given back with the jobs'
// while memory runs low.
#pragma once

#include "gui/focus/focus_state.h"
#include "gui/heal/heal_buffers.h"
#include "gui/heal/heal_job_slots.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_view_work.h"

#include <optional>

namespace ostrel::gui {

struct FocusWork final : RollViewWork {
  std::optional<FocusRenderKey> pending_focus_render;
  std::optional<FocusImage> opened_frame_image;
  std::optional<FocusHealPreview> focus_heal_preview;
  HealJobSlot focus_heal_job;
  std::optional<FocusHealTiles> focus_heal_cache;
  PatchJobSlot patchfill_job;
  HealBuffers grid_heal_buffers = HealBuffers::keeping(8);

  // Forgets the render, shown and asked for.
  void drop_render();
  // Forgets the render and the heals made of it; their buffers stay.
  void drop();
  void opened_frame_outdated() override { drop(); }
};

// The roll's focus work, made on first use, whether read or changed.
FocusWork& focus_work(RollSession& roll);
const FocusWork& focus_work(const RollSession& roll);

}  // namespace ostrel::gui
