// The library list's entries of rolls brought up to date: the record an
// open roll saved, or the size a finished scan left, with the entry's card
// picture made again. Runs on the interface thread.
#pragma once

#include "gui/previews/roll_preview_cache.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"
#include "library/roll_list.h"
#include "records/session.h"

#include <filesystem>
#include <vector>

namespace ostrel::gui {

// The roll's entry in the library's roll list (found by folder) as the
// folder holds it now: the folder's size walked again, and, when given, the
// record just written, with the entry's card picture made again. The scan
// file is cut back behind the last frame and the infrared dust map written
// only after the entry was first listed at the scan's end; both change the
// size the card shows. No entry for the folder: nothing.
void renew_listed_roll(std::vector<library::RollListEntry>& library_rolls, const std::filesystem::path& folder,
                       const SessionJson* record, RollPreviewCache& previews, const RepaintHandle& repaint);

// Once per frame, after the roll view: every open roll that wrote its
// "session.json" since hands a copy of its record to its entry in the
// library's roll list (found by folder), so the lists show what is saved;
// the entry's card picture is made again in `previews`. The Export tab's
// fields, written without marking the roll saved, reach the entry too. An
// entry whose roll's last save failed is marked unsaved, and takes the
// roll's record once a later write of it works; once that roll is left
// while unsaved, the entry's record is read again from the disk.
void share_saved_records(std::vector<RollSession>& rolls, std::vector<library::RollListEntry>& library_rolls,
                         RollPreviewCache& previews, const RepaintHandle& repaint);

}  // namespace ostrel::gui
