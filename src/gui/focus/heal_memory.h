// The heal buffers the open rolls keep between heals, given back to the
// system while memory runs low: a kept frame is worth a few milliseconds
// of page clearing, far less than a scan paused for memory. Interface
// thread.
#pragma once

#include "gui/focus/focus_roll_work.h"
#include "gui/roll/roll_session.h"
#include "gui/services/memory_level.h"

#include <vector>

namespace ostrel::gui {

// Frees what the roll's heal, patch and grid jobs keep, now and as their
// borrowed buffers come back.
void release_heal_buffers(RollSession& roll);

// Each frame: every open roll's heal buffers released while the memory
// watch grades the host's memory low or critical.
void release_heal_buffers_on_low_memory(MemoryLevel level, std::vector<RollSession>& rolls);

}  // namespace ostrel::gui
