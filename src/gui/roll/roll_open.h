// Reading a roll of the library, moving between open rolls and closing one.
// Everything here runs on the interface thread. Opening a roll of the
// library on the whole state is gui/app/library_roll_open.h's.
#pragma once

#include "base/result.h"
#include "gui/library/roll_preview_cache.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"
#include "library/roll_list.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// The open roll with this id among the application's open rolls, if any.
RollSession* open_roll_by_id(std::vector<RollSession>& rolls, uint64_t id);

// A folder path as rolls are compared: component by component, without the
// trailing separator a typed path may carry.
std::filesystem::path comparable_folder(const std::filesystem::path& p);

// The one place a roll's "image.tiff" is opened for viewing.
Result<pipeline::ScanFile> open_roll_scan_file(const std::filesystem::path& folder);

// "{display name} - {scan name}" when the roll's record has a scan name
// (blanks trimmed), else the display name alone; read afresh from the folder.
std::string roll_label(const std::filesystem::path& folder);

// Everything opening a roll reads, without starting a thread: the scan file,
// the record (the defaults when it is missing or does not read; an
// unreadable file is kept aside), the scanned width and the roll's state
// from the record. Fails with the scan file's reason.
Result<RollSession> load_library_roll(const std::filesystem::path& folder, uint64_t id, const NewRollDefaults& defaults,
                                      const ExifDefaults& exif_defaults, const Clock& clock);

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
// into is spared by close_unscanned_roll (gui/scan/run/roll_scanning.h).
void close_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                        std::map<std::filesystem::path, KeptRollWork>& kept_roll_work, uint64_t id);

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
// the entry's card picture is made again in `previews`.
void share_saved_records(std::vector<RollSession>& rolls, std::vector<library::RollListEntry>& library_rolls,
                         RollPreviewCache& previews, const RepaintHandle& repaint);

}  // namespace ostrel::gui
