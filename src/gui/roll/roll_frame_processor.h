// Each open roll's frame processor, its background renderer: started when
// the roll opens and again for every roll that has a scan file and none
// yet, and closed at the end of the run. What it finishes is taken by the
// frame view (gui/frame_view/frame_pictures.h).
#pragma once

#include "gui/services/repaint.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct RollSession;

// Starts the roll's frame processor unless it has one, has no scan file or
// failed before; a failure is reported in `status`, the status line.
void start_frame_processor(RollSession& roll, const RepaintHandle& repaint, std::optional<std::string>& status);

// Starts the frame processor of every roll that has a scan file and none
// yet (the open rolls and the current one, kept apart while it is drawn);
// a processor that cannot start is reported in `status` and not tried
// again for that roll.
void keep_frame_processors(std::vector<RollSession>& rolls, RollSession* current, const RepaintHandle& repaint,
                           std::optional<std::string>& status);

// At the end of the run: closes every roll's request channel and waits at
// most `limit` for all the threads together. Those still working are left
// to themselves; returns how many.
size_t close_frame_processors(std::vector<RollSession>& rolls, std::chrono::milliseconds limit);

}  // namespace ostrel::gui
