// The scan history column: a header with the library's summary and the
// Import / Export button, the panel's message line and the roll-open
// notice, then one card per roll of the library list with its preview,
// what its record says and its actions (put it on screen, delete its
// folder after a confirmation, trim its scan file). A card only fills
// slots while it is drawn; the slots are acted on after the last card.
#pragma once

#include "gui/history/history_state.h"
#include "gui/platform/textures.h"
#include "gui/previews/roll_preview_cache.h"
#include "gui/roll/listed_roll_recovery.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/scan/run/running_scans.h"
#include "gui/services/clock.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"
#include "library/roll_list.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// The refused opening's notice while fewer than 6 s have passed since it
// was posted; none after.
const std::string* roll_open_notice_text(const ScreenMessages& messages, const Clock& clock);

// What the column reads and changes: the library's list and its cards'
// pictures, the scans and open rolls that a delete spares or closes, the
// column's own state and the message slots (gui/app/state_parts.h gathers
// them).
struct HistoryParts {
  std::vector<library::RollListEntry>& library_rolls;
  RollPreviewCache& roll_previews;
  std::shared_ptr<TextureRegistry> textures;
  RunningScans& running;
  std::vector<RollSession>& rolls;
  std::optional<uint64_t>& current_roll;
  std::map<std::filesystem::path, KeptRollWork>& kept_roll_work;
  HistoryState& history;
  ScreenMessages& messages;
  const ListedRollRecovery* listed_recovery;  // the recovery of the library's killed rolls while it runs
  const Clock& clock;
  RepaintHandle repaint;
  // The roll on screen, which stands outside `rolls` while the screens draw.
  const RollSession* current = nullptr;
};

// What the cards ask of the roll actions, carried out at the frame's end.
struct HistoryRequests {
  std::optional<std::filesystem::path> close;  // a deleted roll: whatever of it is still open closes
  std::optional<std::filesystem::path> open;   // put this roll on screen
};

// The header; true when its Import / Export button was pressed.
bool draw_scan_history_header(const HistoryParts& state);

// The cards, given the folder of the roll on screen, and their actions.
HistoryRequests draw_scan_history(HistoryParts& state, const std::optional<std::filesystem::path>& shown_folder);

// The card's "Delete" in its confirmation row: the folder is removed when
// it is a real folder directly in the library's "scans" that nothing uses,
// its open roll is closed and its card leaves the list; the folder is
// returned, for the roll actions to close whatever of it is still open. A
// failure is logged, kept on the panel's message line, and the card stays.
std::optional<std::filesystem::path> delete_history_roll(const HistoryParts& state, size_t index);

}  // namespace ostrel::gui
