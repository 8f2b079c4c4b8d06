// Moving between open rolls and closing one: the current roll alone has a
// tile viewer, so making a roll current opens its viewer where it was left
// and suspending or closing one drops it. Everything here runs on the
// interface thread.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace ostrel::gui {

// Makes the roll current: the roll that was current is suspended, the new
// one gets its viewer back at its saved position and zoom (a viewer that
// cannot open says so in `messages.status`). Clears `messages.text`, also
// when no roll has that id.
void activate_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll, uint64_t id,
                           const RepaintHandle& repaint, ScreenMessages& messages);

// For a roll that stops being current: writes what its record holds
// unwritten (commit_roll_record), keeps its view's position and zoom (once
// the view was fitted) and drops its viewer, whose loaders end; its open
// frame and heal mode stay.
void suspend_roll_session(RollSession& roll);

// Closes the roll once its record stands on disk as it is in memory,
// keeping its work for its next opening (`kept_roll_work`, by folder).
// Closing the current roll leaves no roll current. A roll a scan writes
// into is spared by close_unscanned_roll.
void close_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                        std::map<std::filesystem::path, KeptRollWork>& kept_roll_work, uint64_t id);

// Closes the roll with this id (close_roll_session) unless some scan of
// `scans` still captures into it: such a roll stays open.
void close_unscanned_roll(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                          std::map<std::filesystem::path, KeptRollWork>& kept_roll_work,
                          const std::vector<ScanSlot>& scans, uint64_t id);

}  // namespace ostrel::gui
